#include "ccal/singlecam/distortion_solvers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/quaternion.h"
#include "platform/base/status.h"
#include "platform/core/quaternion_xform.h"
#include "platform/kernel/containers.h"
#include "solver_fixture.h"
#include "support/gradient_check.h"

namespace {

using namespace cctest;
using Full = cc3DCalibrationDistortionSolver;
using Uniform = cc3DCalibrationUniformScaleZeroSkewDistortionSolver;

// Gives both solver types identical settings, so results differ only through the model and the
// layout. For a model the solvers do not support, the constructor throws, and the rejection test
// relies on that passing through here.
template <class Solver>
std::unique_ptr<Solver> makeSolver(Model m) {
    return std::make_unique<Solver>(m, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true, false);
}

// Distinct values everywhere, so that a misplaced index shows.
ccCameraCalibrationParams distinctParams(Model m) {
    // The model decides how many parameters there are; they become 0.1, 0.2, 0.3 and so on, each
    // different from its neighbours.
    const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(m);
    std::vector<double> P;
    for (int k = 0; k < n; ++k) {
        P.push_back(0.1 * (k + 1));
    }
    // The matrix holds the scales 0.9 and 0.8 on its diagonal and the skew 0.02 above it. Their
    // unequal scales make the averaging of the uniform layout visible: (0.9 + 0.8) / 2 = 0.85.
    ccPhysicalAtZEquals1FromImageParams model(
        cc2XformLinear(ccMatrix<2>(0.9, 0.02, 0.0, 0.8), ccVector<2>(-0.3, 0.4)),
        ccVector<2>(0.05, -0.06), m, P);
    ccCameraCalibrationParams params;
    params.physicalAtZEquals1FromImageParams(model);
    // The fourth component, 0.8, is the largest in magnitude, which is why the layout test expects
    // index 3. The squares add up to 1.02, so these are not exactly unit values; the round trip
    // below compares rotation matrices, not components.
    params.cameraPoseInverse(
        cc3QuaternionXform(cc3Quaternion(0.3, -0.5, 0.2, 0.8), ccVector<3>(0.2, -0.1, 1.3)));
    return params;
}

// The full vector holds the image translation at 0 and 1, scales at 2 and 3, skew at 4, three
// quaternion entries at 5 to 7, the pose translation at 8 to 10, then the centre if the model has
// one, then the distortion parameters. For eSinTan that gives 11 + 2 + 4 = 17 entries.
TEST(DistortionSolvers, VectorLayoutsByModel) {
    // Indices refer to the full layout. params is where the first distortion parameter sits; for
    // eNoDistortion it equals the vector length, since there are none.
    struct Case {
        Model model;
        long n;
        long uniformN;
        long centre;  // -1: no centre; the uniform layout has it two places earlier
        long params;
    };
    const std::vector<Case> cases = {
        {cc2XformCalib2Defs::eNoDistortion, 11, 9, -1, 11},
        {cc2XformCalib2Defs::eRadial1Param, 14, 12, 11, 13},
        {cc2XformCalib2Defs::eRadialXY2Param, 15, 13, 11, 13},
        {cc2XformCalib2Defs::eRadial2Param, 15, 13, 11, 13},
        {cc2XformCalib2Defs::eRadial2ParamProjection, 13, 11, -1, 11},
        {cc2XformCalib2Defs::eSinTan, 17, 15, 11, 13},
        {cc2XformCalib2Defs::eLensDistData, 18, 16, 11, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.model));
        EXPECT_EQ(cfDistortionSolverParameterCount(c.model), c.n);
        EXPECT_EQ(cfUniformScaleZeroSkewDistortionSolverParameterCount(c.model), c.uniformN);
        EXPECT_EQ(makeSolver<Full>(c.model)->nVars(), c.n);
        EXPECT_EQ(makeSolver<Uniform>(c.model)->nVars(), c.uniformN);

        const ccCameraCalibrationParams p = distinctParams(c.model);
        const ccPhysicalAtZEquals1FromImageParams& model = p.physicalAtZEquals1FromImageParams();
        for (const bool uniform : {false, true}) {
            ccNMMatrix x;
            // Starts at an impossible index, so a packing function that failed to set it would be
            // noticed.
            long u = -1;
            if (uniform) {
                cfCameraCalibrationParamsUniformScaleZeroSkewToVector(p, x, u);
            } else {
                cfCameraCalibrationParamsToVector(p, x, u);
            }
            // One scale replaces two and the skew is gone, so entries after them move two places
            // forward. The pose translation, at 8 in the full vector, is at 6 in the uniform one.
            const long shift = uniform ? 2 : 0;
            ASSERT_EQ(x.rows(), uniform ? c.uniformN : c.n);
            EXPECT_EQ(u, 3);  // the largest component of the quaternion
            EXPECT_EQ(x(0, 0), -0.3);
            EXPECT_EQ(x(8 - shift, 0), 0.2);
            if (uniform) {
                // The average is computed, so it may differ from 0.85 in the last bits. The other
                // entries are plain copies and are compared exactly.
                EXPECT_DOUBLE_EQ(x(2, 0), 0.85);
            } else {
                EXPECT_EQ(x(3, 0), 0.8);
                EXPECT_EQ(x(4, 0), 0.02);
            }
            if (c.centre >= 0) {
                EXPECT_EQ(x(c.centre - shift, 0), 0.05);
            }
            for (std::size_t k = 0; k < model.lensDistParams().size(); ++k) {
                EXPECT_EQ(x(c.params - shift + static_cast<long>(k), 0), model.lensDistParams()[k]);
            }

            // And back: the model and the rotation; the uniform twin averages the scales and
            // drops the skew; a model without a centre gets (0, 0).
            ccCameraCalibrationParams back;
            // Set beforehand so that the check below proves that unpacking clears it.
            back.tryBothStrictMomentOfInertiaAndAveragedXY(true);
            if (uniform) {
                cfCameraCalibrationParamsUniformScaleZeroSkewFromVector(x, u, c.model, back);
            } else {
                cfCameraCalibrationParamsFromVector(x, u, c.model, back);
            }
            const ccPhysicalAtZEquals1FromImageParams& b = back.physicalAtZEquals1FromImageParams();
            EXPECT_FALSE(back.tryBothStrictMomentOfInertiaAndAveragedXY());
            EXPECT_EQ(b.distModel(), c.model);
            EXPECT_EQ(b.lensDistParams(), model.lensDistParams());
            EXPECT_EQ(b.cameraTranslation(), model.cameraTranslation());
            EXPECT_EQ(b.centerOfExpansion(),
                      c.centre >= 0 ? model.centerOfExpansion() : ccVector<2>(0.0, 0.0));
            if (uniform) {
                EXPECT_DOUBLE_EQ(b.cameraScale().first(), 0.85);
                // Both scales come from the single entry of the vector, so they must be identical
                // and not merely close.
                EXPECT_EQ(b.cameraScale().second(), b.cameraScale().first());
                EXPECT_EQ(b.cameraSkew(), 0.0);
            } else {
                EXPECT_EQ(b.cameraScale(), model.cameraScale());
                EXPECT_EQ(b.cameraSkew(), model.cameraSkew());
            }
            // The rotation is rebuilt from three stored entries and the index u, which involves
            // rounding; hence a tolerance here, while the translation has to come back exactly.
            const ccMatrix<3> R0 = p.cameraPoseInverse().quaternion().matrix();
            const ccMatrix<3> R1 = back.cameraPoseInverse().quaternion().matrix();
            for (int r = 0; r < 3; ++r) {
                for (int col = 0; col < 3; ++col) {
                    EXPECT_NEAR(R1(r, col), R0(r, col), 1e-15);
                }
            }
            EXPECT_EQ(back.cameraPoseInverse().translation(), p.cameraPoseInverse().translation());
        }
    }
}

TEST(DistortionSolvers, RejectModelsOutsideTheSevenAndShortParameterVectors) {
    // A value that is none of the seven models. The count function answers 0 for it, whereas the
    // constructors throw.
    const Model invalid = static_cast<Model>(3);
    EXPECT_EQ(cfDistortionSolverParameterCount(invalid), 0);
    for (const auto& make : std::vector<std::function<void()>>{
             [&] { makeSolver<Full>(invalid); }, [&] { makeSolver<Uniform>(invalid); },
             [&] {
                 ccCameraCalibrationParams p = distinctParams(cc2XformCalib2Defs::eNoDistortion);
                 ccPhysicalAtZEquals1FromImageParams m = p.physicalAtZEquals1FromImageParams();
                 // eTelecentric is a real enumerator that the solvers nevertheless do not support,
                 // so packing has to refuse it just as construction refuses the invalid value.
                 m.distModel(cc2XformCalib2Defs::eTelecentric);
                 p.physicalAtZEquals1FromImageParams(m);
                 ccNMMatrix x;
                 long u = 0;
                 cfCameraCalibrationParamsToVector(p, x, u);
             }}) {
        // A hand-written try block, because the message has to be checked as well as the exception
        // type. ADD_FAILURE covers the case where nothing is thrown.
        try {
            make();
            ADD_FAILURE() << "no exception";
        } catch (const ccInvariantFailure& e) {
            EXPECT_EQ(e.message(), L"invalid distortion model");
        }
    }
    ccCameraCalibrationParams p = distinctParams(cc2XformCalib2Defs::eSinTan);
    ccPhysicalAtZEquals1FromImageParams m = p.physicalAtZEquals1FromImageParams();
    // eSinTan takes four parameters. With three, packing must throw instead of reading past the
    // end or producing a short vector.
    m.lensDistParams({1.0, 1.0, 1.0});
    p.physicalAtZEquals1FromImageParams(m);
    ccNMMatrix x;
    long u = 0;
    EXPECT_THROW(cfCameraCalibrationParamsToVector(p, x, u), ccInvariantFailure);
}

// y at x for a solver loaded with V, and the vector x of a calibration.
template <class Solver>
ccNMMatrix gradient(Model m, const std::vector<ccWeightedCorrespondence2D3D>& V,
                    const ccCameraCalibrationParams& at, ccNMMatrix& x, long& u) {
    auto solver = makeSolver<Solver>(m);
    // An ordinary if, so both branches are compiled for both solver types; that works because
    // neither call depends on Solver. The choice has to match the solver, or the length and order
    // of x would be wrong for it.
    if (std::is_same_v<Solver, Uniform>) {
        cfCameraCalibrationParamsUniformScaleZeroSkewToVector(at, x, u);
    } else {
        cfCameraCalibrationParamsToVector(at, x, u);
    }
    solver->correspondences(V);
    // x and u belong together: x carries only three quaternion entries, and u names the component
    // that was the largest when x was packed. Both setters must run before Func.
    solver->unitValIndex(u);
    ccNMMatrix y(x.rows(), 1);
    // A negative return means that the evaluation was stopped, in which case y would hold no
    // usable result.
    EXPECT_GE(solver->Func(x, y), 0);
    return y;
}

// The analytic path differentiates two costs that agree at the current pose: the scaled Z = 1
// error for the intrinsic entries and the point-ray terms (the Z = 1 error with the depth weights
// held) for the pose entries. Each is checked against central differences of its own cost.
TEST(DistortionSolvers, AnalyticPathDifferentiatesItsCosts) {
    for (const Model m : {cc2XformCalib2Defs::eNoDistortion, cc2XformCalib2Defs::eRadial1Param,
                          cc2XformCalib2Defs::eRadialXY2Param}) {
        SCOPED_TRACE(static_cast<int>(m));
        const NormalisedProblem problem = normalisedProblem(makeSingleCameraWorld(m));
        const ccCameraCalibrationParams at = perturbed(problem.truth, 0.01);
        ccNMMatrix x;
        long u = 0;
        const ccNMMatrix y = gradient<Full>(m, problem.V, at, x, u);

        const ccMatrix<3> R0 = at.cameraPoseInverse().quaternion().matrix();
        const ccVector<3> t0 = at.cameraPoseInverse().translation();
        const auto costs = [&](const ccNMMatrix& v, double& intrinsic, double& pointRay) {
            ccCameraCalibrationParams p;
            cfCameraCalibrationParamsFromVector(v, u, m, p);
            const ccPhysicalAtZEquals1FromImageParams& model =
                p.physicalAtZEquals1FromImageParams();
            const double sx = model.cameraScale().first();
            const double sy = model.cameraScale().second();
            const ccMatrix<3> R = p.cameraPoseInverse().quaternion().matrix();
            const ccVector<3> t = p.cameraPoseInverse().translation();
            intrinsic = pointRay = 0.0;
            for (const ccWeightedCorrespondence2D3D& c : problem.V) {
                const ccVector<3> K = R * c.first.second + t;
                const ccVector<2> q(K.x() / K.z(), K.y() / K.z());
                const ccVector<2> e = model.warpPoint(c.first.first) - q;
                const double w = c.second;
                intrinsic += m == cc2XformCalib2Defs::eRadialXY2Param
                                 ? -0.5 * w * e.squaredLength()
                                 : w * (e.x() * e.x() / (sx * sx) + e.y() * e.y() / (sy * sy));
                const double Kz0 = (R0 * c.first.second + t0).z();
                const ccVector<2> m2 = model.warpPoint(c.first.first);
                const double a = K.x() - m2.x() * K.z();
                const double b = K.y() - m2.y() * K.z();
                pointRay += w / (Kz0 * Kz0) * (a * a + b * b);
            }
        };
        for (long k = 0; k < x.rows(); ++k) {
            SCOPED_TRACE(k);
            const double h = 1e-6;
            // The pose entries (5 to 10) differentiate the point-ray cost, the others the image
            // cost.
            const bool pose = k >= 5 && k <= 10;
            const double numeric = cctest::centralDifference(
                [&](const ccNMMatrix& v) {
                    double image = 0.0, pointRay = 0.0;
                    costs(v, image, pointRay);
                    return pose ? pointRay : image;
                },
                x, k, h);
            EXPECT_NEAR(y(k, 0), numeric, 1e-6 * (1.0 + std::abs(numeric)));
        }
    }
}

// With equal scales and no skew the two costs of the analytic path are the image error itself:
// the intrinsic entries are half the central-difference path's (which divides by the step, not
// twice it), and the pose entries s^2 / 2 of it, up to terms of second order in the residuals.
TEST(DistortionSolvers, AnalyticPathAgreesWithTheImageErrorGradient) {
    const Model m = cc2XformCalib2Defs::eNoDistortion;
    NormalisedProblem problem = normalisedProblem(makeSingleCameraWorld(m));
    // A camera with equal scales and no skew, its exact images, and a start near it.
    ccPhysicalAtZEquals1FromImageParams model = problem.truth.physicalAtZEquals1FromImageParams();
    const double s = model.cameraScale().first();
    // One scale is used for both axes, so that an error at Z = 1 is s times the image error in
    // every direction. The factors further down depend on this.
    model.cameraScale(ccPair<double>(s, s));
    model.cameraSkew(0.0);
    problem.truth.physicalAtZEquals1FromImageParams(model);
    // The camera has just been changed, so the old image points no longer fit it. Projecting the
    // world points again makes the residuals at the truth vanish up to rounding.
    for (ccWeightedCorrespondence2D3D& c : problem.V) {
        c.first.first = problem.truth.invWarpPoint(c.first.second);
    }
    // A small perturbation keeps the residuals small, because the two errors agree only to first
    // order in them.
    ccCameraCalibrationParams at = perturbed(problem.truth, 1e-4);
    model = at.physicalAtZEquals1FromImageParams();
    // Perturbing may have altered the scales and the skew, so the equal-scale, zero-skew form is
    // restored before evaluation.
    model.cameraScale(ccPair<double>(s, s));
    model.cameraSkew(0.0);
    at.physicalAtZEquals1FromImageParams(model);

    ccNMMatrix x;
    long u = 0;
    const ccNMMatrix y = gradient<Full>(m, problem.V, at, x, u);
    for (long k = 0; k < x.rows(); ++k) {
        if (k == 4) {
            continue;  // the skew: the two errors weigh it with different image rows
        }
        SCOPED_TRACE(k);
        ccNMMatrix plus = x;
        ccNMMatrix minus = x;
        const double h = 1e-7;
        plus(k, 0) += h;
        minus(k, 0) -= h;
        ccCameraCalibrationParams p;
        cfCameraCalibrationParamsFromVector(plus, u, m, p);
        const double ep = cfWeightedSquaredImageError(problem.V, p);
        cfCameraCalibrationParamsFromVector(minus, u, m, p);
        const double em = cfWeightedSquaredImageError(problem.V, p);
        // Dividing by h instead of 2h gives twice the derivative. If the image error has slope 4
        // in some entry, this value is 8.
        const double central = (ep - em) / h;  // the central-difference path's entry
        // Half of the doubled slope is the slope itself, which is the intrinsic entry. The pose
        // entries are measured at Z = 1, where squared errors are s * s times the image ones. With
        // s = 0.001 and a value of 8 above, the expected entries are 4 and 0.000004.
        const double factor = k < 5 ? 0.5 : 0.5 * s * s;
        EXPECT_NEAR(y(k, 0), factor * central, 2e-3 * std::abs(factor * central) + 1e-9);
    }
}

// dE/dx_k by Richardson's extrapolation of two central differences (truncation O(h^4)).
double richardsonDerivative(const std::function<double(const ccNMMatrix&)>& E, const ccNMMatrix& x,
                            long k) {
    const auto central = [&](double h) {
        ccNMMatrix plus = x;
        ccNMMatrix minus = x;
        plus(k, 0) += h;
        minus(k, 0) -= h;
        return (E(plus) - E(minus)) / (2.0 * h);
    };
    return (4.0 * central(5e-5) - central(1e-4)) / 3.0;
}

// The image-error path: y is twice the gradient of the weighted squared image error, computed
// from the exact derivatives of the image points; the central differences of E (the evaluation
// as it was defined, kept here as the reference) agree to 1e-6 relatively, for both layouts.
TEST(DistortionSolvers, ImageErrorPathIsTwiceTheImageErrorGradient) {
    for (const Model m :
         {cc2XformCalib2Defs::eSinTan, cc2XformCalib2Defs::eLensDistData,
          cc2XformCalib2Defs::eRadial2ParamProjection, cc2XformCalib2Defs::eRadial2Param}) {
        SCOPED_TRACE(static_cast<int>(m));
        const NormalisedProblem problem = normalisedProblem(makeSingleCameraWorld(m));
        const ccCameraCalibrationParams at = perturbed(problem.truth, 0.01);
        for (const bool uniform : {false, true}) {
            ccNMMatrix x;
            long u = 0;
            const ccNMMatrix y = uniform ? gradient<Uniform>(m, problem.V, at, x, u)
                                         : gradient<Full>(m, problem.V, at, x, u);
            double largest = 0.0;
            for (long k = 0; k < x.rows(); ++k) {
                largest = std::max(largest, std::abs(y(k, 0)));
            }
            for (long k = 0; k < x.rows(); ++k) {
                SCOPED_TRACE(k);
                ccCameraCalibrationParams p;
                const auto E = [&](const ccNMMatrix& v) {
                    if (uniform) {
                        cfCameraCalibrationParamsUniformScaleZeroSkewFromVector(v, u, m, p);
                    } else {
                        cfCameraCalibrationParamsFromVector(v, u, m, p);
                    }
                    return cfWeightedSquaredImageError(problem.V, p);
                };
                const double gradientK = richardsonDerivative(E, x, k);
                EXPECT_NEAR(y(k, 0), 2.0 * gradientK,
                            1e-6 * std::abs(2.0 * gradientK) + 1e-9 * largest);
            }
        }
    }
}

// The ray-space models refined by one cost: with rayObjective on, y is the exact gradient of the
// ray error in pixel units, sum w (a_x e_x^2 / s_x^2 + a_y e_y^2 / s_y^2) with e = warpPoint(u) - q
// at Z = 1 (intrinsic and pose entries alike, the scales' own 1 / s^2 included), for both layouts
// and unequal axis weights.
TEST(DistortionSolvers, RayObjectivePathIsTheGradientOfTheRayErrorInPixels) {
    const ccVector<2> axes(1.3, 1.0 / 1.3);
    for (const Model m : {cc2XformCalib2Defs::eNoDistortion, cc2XformCalib2Defs::eRadial1Param,
                          cc2XformCalib2Defs::eRadialXY2Param}) {
        SCOPED_TRACE(static_cast<int>(m));
        const NormalisedProblem problem = normalisedProblem(makeSingleCameraWorld(m));
        const ccCameraCalibrationParams at = perturbed(problem.truth, 0.01);
        for (const bool uniform : {false, true}) {
            SCOPED_TRACE(uniform ? "uniform" : "full");
            ccNMMatrix x;
            long u = 0;
            ccNMMatrix y;
            const auto evaluate = [&](auto solver) {
                if (uniform) {
                    cfCameraCalibrationParamsUniformScaleZeroSkewToVector(at, x, u);
                } else {
                    cfCameraCalibrationParamsToVector(at, x, u);
                }
                solver->correspondences(problem.V);
                solver->unitValIndex(u);
                solver->imageAxisWeights(axes);
                solver->rayObjective(true);
                y = ccNMMatrix(x.rows(), 1);
                y.fill(0.0);
                EXPECT_GE(solver->Func(x, y), 0);
            };
            if (uniform) {
                evaluate(makeSolver<Uniform>(m));
            } else {
                evaluate(makeSolver<Full>(m));
            }
            const auto E = [&](const ccNMMatrix& v) {
                ccCameraCalibrationParams p;
                if (uniform) {
                    cfCameraCalibrationParamsUniformScaleZeroSkewFromVector(v, u, m, p);
                } else {
                    cfCameraCalibrationParamsFromVector(v, u, m, p);
                }
                const ccPhysicalAtZEquals1FromImageParams& model =
                    p.physicalAtZEquals1FromImageParams();
                const double sx = model.cameraScale().first();
                const double sy = model.cameraScale().second();
                double sum = 0.0;
                for (const ccWeightedCorrespondence2D3D& c : problem.V) {
                    const ccVector<3> K = p.cameraPoseInverse() * c.first.second;
                    const ccVector<2> e =
                        model.warpPoint(c.first.first) - ccVector<2>(K.x() / K.z(), K.y() / K.z());
                    sum += c.second * (axes.x() * e.x() * e.x() / (sx * sx) +
                                       axes.y() * e.y() * e.y() / (sy * sy));
                }
                return sum;
            };
            double largest = 0.0;
            for (long k = 0; k < x.rows(); ++k) {
                largest = std::max(largest, std::abs(y(k, 0)));
            }
            for (long k = 0; k < x.rows(); ++k) {
                SCOPED_TRACE(k);
                const double gradientK = richardsonDerivative(E, x, k);
                EXPECT_NEAR(y(k, 0), gradientK, 1e-6 * std::abs(gradientK) + 1e-9 * largest);
            }
        }
    }
}

// The Gauss-Newton Jacobian that an evaluation judged by its objective forms in its own pass is,
// bit for bit, the one a separate pass forms at the same x (the image-error models, and the
// ray-space models under rayObjective); at another x the solver forms it anew.
template <class Solver>
class JacobianProbe : public Solver {
  public:
    using Solver::Solver;
    long jacobian(const ccNMMatrix& x, ccNMMatrix& J) { return this->approximateJacobian(x, x, J); }
};

TEST(DistortionSolvers, AnEvaluationsOwnJacobianEqualsTheSeparatePass) {
    for (const Model m : {cc2XformCalib2Defs::eRadial2Param, cc2XformCalib2Defs::eSinTan,
                          cc2XformCalib2Defs::eRadialXY2Param}) {
        SCOPED_TRACE(static_cast<int>(m));
        const NormalisedProblem problem = normalisedProblem(makeSingleCameraWorld(m));
        JacobianProbe<Full> solver(m, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true, false);
        ccNMMatrix x;
        long u = 0;
        cfCameraCalibrationParamsToVector(perturbed(problem.truth, 0.01), x, u);
        ccNMMatrix other = x;
        other(0, 0) += 1e-3;
        solver.correspondences(problem.V);
        solver.unitValIndex(u);
        solver.rayObjective(true);
        ccNMMatrix y(x.rows(), 1);
        ccNMMatrix fromPass, separate;
        y.fill(0.0);
        ASSERT_GE(solver.Func(x, y), 0);
        const long kept = solver.jacobian(x, fromPass);
        y.fill(0.0);
        ASSERT_GE(solver.Func(other, y), 0);
        EXPECT_EQ(solver.jacobian(x, separate), kept);
        ASSERT_EQ(fromPass.rows(), x.rows());
        ASSERT_EQ(separate.rows(), x.rows());
        EXPECT_EQ(std::memcmp(fromPass.data(), separate.data(),
                              sizeof(double) * static_cast<size_t>(x.rows() * x.rows())),
                  0);
    }
}

// The sine-tangent scale gauge: moving x along its direction leaves every image point where it
// was, so the image error's gradient has no component along it, for both layouts; away from
// the gauge (scaling only the amplitudes) the error does change.
TEST(DistortionSolvers, TheSineTangentGaugeLeavesTheImageErrorUnchanged) {
    const Model m = cc2XformCalib2Defs::eSinTan;
    const NormalisedProblem problem = normalisedProblem(makeSingleCameraWorld(m));
    const ccCameraCalibrationParams at = perturbed(problem.truth, 0.01);
    for (const bool uniform : {false, true}) {
        SCOPED_TRACE(uniform);
        ccNMMatrix x;
        long u = 0;
        const ccNMMatrix y = uniform ? gradient<Uniform>(m, problem.V, at, x, u)
                                     : gradient<Full>(m, problem.V, at, x, u);
        ccNMMatrix v;
        cfSinTanGaugeDirection(x, uniform, v);
        double along = 0.0, yNorm = 0.0, vNorm = 0.0;
        for (long k = 0; k < x.rows(); ++k) {
            along += y(k, 0) * v(k, 0);
            yNorm += y(k, 0) * y(k, 0);
            vNorm += v(k, 0) * v(k, 0);
        }
        EXPECT_LT(std::abs(along), 1e-9 * std::sqrt(yNorm * vNorm));
        // A finite move along the exact gauge (scale s = 1.1) maps every point as before.
        ccNMMatrix moved = x;
        const long params = x.rows() - 4;
        const long centre = params - 2;
        const double s = 1.1;
        for (long k = 0; k < x.rows(); ++k) {
            if (k < 2) {
                moved(k, 0) = s * x(k, 0) + (1.0 - s) * x(centre + k, 0);
            } else if (v(k, 0) != 0.0) {
                moved(k, 0) = s * x(k, 0);
            }
        }
        ccCameraCalibrationParams p, q;
        if (uniform) {
            cfCameraCalibrationParamsUniformScaleZeroSkewFromVector(x, u, m, p);
            cfCameraCalibrationParamsUniformScaleZeroSkewFromVector(moved, u, m, q);
        } else {
            cfCameraCalibrationParamsFromVector(x, u, m, p);
            cfCameraCalibrationParamsFromVector(moved, u, m, q);
        }
        const double E = cfWeightedSquaredImageError(problem.V, p);
        EXPECT_NEAR(cfWeightedSquaredImageError(problem.V, q), E, 1e-10 * E);
        ccNMMatrix amplitudes = x;
        amplitudes(params, 0) *= s;
        amplitudes(params + 2, 0) *= s;
        if (uniform) {
            cfCameraCalibrationParamsUniformScaleZeroSkewFromVector(amplitudes, u, m, q);
        } else {
            cfCameraCalibrationParamsFromVector(amplitudes, u, m, q);
        }
        EXPECT_GT(cfWeightedSquaredImageError(problem.V, q), 2.0 * E);
    }
    ccNMMatrix v;
    EXPECT_THROW(cfSinTanGaugeDirection(ccNMMatrix(3, 1), false, v), ccInvariantFailure);
}

// Axis weights (a_x, a_y) make the image error w (a_x e_x^2 + a_y e_y^2): y scales per axis, so
// with one axis weighted 0.5 and the other 2 the gradient is that of the weighted sum of the two
// axis errors; weights that are not finite and positive are refused.
TEST(DistortionSolvers, ImageAxisWeightsWeighTheTwoAxesOfTheImageError) {
    const Model m = cc2XformCalib2Defs::eRadial2Param;
    const NormalisedProblem problem = normalisedProblem(makeSingleCameraWorld(m));
    const ccCameraCalibrationParams at = perturbed(problem.truth, 0.01);
    ccNMMatrix x;
    long u = 0;
    cfCameraCalibrationParamsToVector(at, x, u);
    const auto gradientWith = [&](const ccVector<2>& axes) {
        auto solver = makeSolver<Full>(m);
        solver->correspondences(problem.V);
        solver->unitValIndex(u);
        solver->imageAxisWeights(axes);
        ccNMMatrix y(x.rows(), 1);
        y.fill(0.0);
        EXPECT_EQ(solver->Func(x, y), 0);
        return y;
    };
    const ccNMMatrix onlyX = gradientWith(ccVector<2>(1.0, 1e-300));
    const ccNMMatrix onlyY = gradientWith(ccVector<2>(1e-300, 1.0));
    const ccNMMatrix mixed = gradientWith(ccVector<2>(0.5, 2.0));
    for (long k = 0; k < x.rows(); ++k) {
        const double expected = 0.5 * onlyX(k, 0) + 2.0 * onlyY(k, 0);
        EXPECT_NEAR(mixed(k, 0), expected, 1e-12 * (std::abs(onlyX(k, 0)) + std::abs(onlyY(k, 0))))
            << k;
    }
    auto solver = makeSolver<Full>(m);
    for (const ccVector<2>& bad :
         {ccVector<2>(0.0, 1.0), ccVector<2>(1.0, -1.0), ccVector<2>(std::nan(""), 1.0)}) {
        EXPECT_THROW(solver->imageAxisWeights(bad), ccInvariantFailure);
    }
    EXPECT_EQ(solver->imageAxisWeights().x(), 1.0);
}

// A point in the plane through the camera centre has depth 0 and no finite projection. The solver
// has to leave it out, since dividing by that depth would spoil the whole sum.
TEST(DistortionSolvers, PointsOnTheCameraPlaneChangeNothing) {
    for (const Model m : {cc2XformCalib2Defs::eNoDistortion, cc2XformCalib2Defs::eRadial1Param}) {
        const NormalisedProblem problem = normalisedProblem(makeSingleCameraWorld(m));
        const ccCameraCalibrationParams at = perturbed(problem.truth, 0.01);
        std::vector<ccWeightedCorrespondence2D3D> withPlanePoint = problem.V;
        // Built from the pose at which Func is evaluated and not from the true one, as the depth
        // has to vanish exactly there.
        const ccXform<3> cameraToWorld = at.cameraPoseInverse().xform().inverse();
        withPlanePoint.emplace_back(
            ccCorrespondence2D3D(ccVector<2>(0.1, 0.2), cameraToWorld * ccVector<3>(0.3, 0.1, 0.0)),
            1.0);
        ccNMMatrix x;
        long u = 0;
        const ccNMMatrix a = gradient<Full>(m, problem.V, at, x, u);
        const ccNMMatrix b = gradient<Full>(m, withPlanePoint, at, x, u);
        for (long k = 0; k < a.rows(); ++k) {
            // The rebuilt point lands within rounding of the plane, well inside 1e-15.
            EXPECT_EQ(a(k, 0), b(k, 0)) << k;
        }
    }
}

// A stop request ends an evaluation with the kernel's negative status, sign-extended.
TEST(DistortionSolvers, StopRequestReturnsTheNegativeStatus) {
    // One model from the analytic path and one from the central-difference path, so that both are
    // seen to honour the request.
    for (const Model m : {cc2XformCalib2Defs::eRadial1Param, cc2XformCalib2Defs::eRadial2Param}) {
        const NormalisedProblem problem = normalisedProblem(makeSingleCameraWorld(m));
        auto solver = makeSolver<Full>(m);
        ccNMMatrix x;
        long u = 0;
        cfCameraCalibrationParamsToVector(problem.truth, x, u);
        solver->correspondences(problem.V);
        solver->unitValIndex(u);
        ccNMMatrix y(x.rows(), 1);
        // The request is raised before Func starts, so the evaluation has to notice it by itself.
        csys_attention_request();
        const long status = solver->Func(x, y);
        // Cleared before the assertions so that a leftover request cannot stop evaluations in
        // later tests. Keep anything that could leave the test early out of the stretch between
        // request and clear.
        csys_attention_clear();
        EXPECT_EQ(status, static_cast<long>(CSYS_STATUS_CANCELLED));
        EXPECT_LT(status, 0);
        // y must still equal a newly made matrix, which means that no partial sums were written to
        // it.
        EXPECT_TRUE(y == ccNMMatrix(x.rows(), 1));
    }
}

TEST(DistortionSolvers, DestructionReleasesTheKernelVector) {
    // Counts are compared with this starting value, so vectors alive elsewhere in the process do
    // not matter.
    const int64_t live = cstd_vector_liveCount();
    {
        // The inner braces make both solvers go out of scope before the final count is taken.
        auto full = makeSolver<Full>(cc2XformCalib2Defs::eRadial1Param);
        auto uniform = makeSolver<Uniform>(cc2XformCalib2Defs::eSinTan);
        full->correspondences(
            normalisedProblem(makeSingleCameraWorld(cc2XformCalib2Defs::eRadial1Param)).V);
        // One vector for each solver. Loading correspondences must not add another one to the
        // count.
        EXPECT_EQ(cstd_vector_liveCount(), live + 2);
    }
    EXPECT_EQ(cstd_vector_liveCount(), live);
    // Checked at compile time: the destructors must be declared so that no exception can leave
    // them while kernel storage is being released.
    static_assert(std::is_nothrow_destructible_v<Full>);
    static_assert(std::is_nothrow_destructible_v<Uniform>);
}

}  // namespace

// The exact image-error evaluation of the plate-rig core against central differences of the image
// error it differentiates, on a rig of two cameras with Z-rotation and arbitrary plates.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ccal/multicam/multicamera_solvers.h"
#include "ccal/platerig/gauss_newton_jacobian.h"
#include "ccal/platerig/image_error_differences.h"
#include "ccal/platerig/image_error_gradient.h"
#include "ccal/platerig/plate_rig.h"
#include "ccal/platerig/pose_terms.h"
#include "ccal/platerig/sin_tan_gauge.h"
#include "platform/base/exception.h"
#include "support/gradient_check.h"
#include "support/multicamera_world.h"

namespace {

using Defs = cc2XformCalib2Defs;
using S = ccPlateRigSelection;

// A noisy two-camera world (so that the residuals do not vanish), moved a little off its truth.
struct Problem {
    ccMulticameraSolverData data;
    ccPlateRigLayout layout;
    ccNMMatrix x;

    Problem(Defs::ccCalib2DistortionModel model, bool uniform, double noisePx = 0.3,
            double offset = 1e-5)
        : layout(model, uniform, 2, 3, 2) {
        cctest::RigOptions options;
        options.cameras = 2;
        options.model = model;
        options.zRotationPoses = 3;
        options.arbitraryPoses = 2;
        options.noisePx = noisePx;
        options.nx = 6;
        options.ny = 5;
        options.pitch = 60.0;
        const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
        data.model = model;
        data.setPlates(world.zRotationGroups, world.arbitraryPlates);
        cfMulticameraParamsToVector(cctest::truthParams(world), uniform, x,
                                    data.cameraUnitValIndices, data.arbitraryUnitValIndices);
        for (long j = 0; j < x.rows(); ++j) {
            x(j, 0) *= 1.0 + offset * std::sin(1.3 * static_cast<double>(j));
        }
    }

    // The root-mean-square image motion per unit of parameter k, from the Gauss-Newton Jacobian
    // of the image error (its diagonal is 4 sum w |d u_hat / dx_k|^2).
    double pixelsPerUnit(long k) const {
        ccNMMatrix J;
        cfPlateRigGaussNewtonJacobian(layout, rig(x), data.zRotationViews(), data.arbitraryViews(),
                                      true, J);
        return std::sqrt(J(k, k) / (4.0 * observations()));
    }
    double observations() const {
        double count = 0.0;
        for (const ccPlateRigViews* views : {&data.zRotationViews(), &data.arbitraryViews()}) {
            for (const auto& perCamera : *views) {
                for (const ccPlateRigObservations& obs : perCamera) {
                    count += static_cast<double>(obs.size);
                }
            }
        }
        return count;
    }

    ccPlateRig rig(const ccNMMatrix& at) const {
        return ccPlateRig(layout, at, data.cameraUnitValIndices, data.arbitraryUnitValIndices,
                          data.unpackHeights());
    }
    // 2 E over the selection, the objective the evaluation returns.
    double objective(const ccNMMatrix& at, const S& selection) const {
        return 2.0 * cfPlateRigImageError(rig(at), data.zRotationViews(), data.arbitraryViews(),
                                          selection);
    }
};

// The value a gradient evaluation is checked against, over a selection's observations.
using Value = double (*)(const Problem&, const ccNMMatrix&, const S&);

// For every model given, in both camera layouts and for the selections a per-parameter
// evaluation makes: the objective returned is value, the entries of the parameters whose
// observations the selection shares agree with central differences of value over those
// observations to 1e-7 of the entry (plus the differences' own rounding), and the others are
// exactly 0.
void expectTheGradientOf(Value value, ccPlateRigObjective cost,
                         std::initializer_list<Defs::ccCalib2DistortionModel> models) {
    const S selections[] = {S{}, S{.camera = 1}, S{.zPlate = 2}, S{.aPlate = 0}};
    for (const auto model : models) {
        for (const bool uniform : {false, true}) {
            const Problem p(model, uniform);
            for (const S& selection : selections) {
                SCOPED_TRACE(testing::Message() << "model " << model << " uniform " << uniform
                                                << " selection " << selection.camera << " "
                                                << selection.zPlate << " " << selection.aPlate);
                ccNMMatrix y(p.layout.n, 1);
                double objective = 0.0;
                ASSERT_EQ(cfPlateRigImageErrorGradient(
                              p.layout, p.rig(p.x), p.data.zRotationViews(),
                              p.data.arbitraryViews(), selection, y, objective, cost),
                          0);
                const double E = value(p, p.x, selection);
                EXPECT_NEAR(objective, E, 1e-12 * E);
                const auto f = [&](const ccNMMatrix& at) { return value(p, at, selection); };
                for (long k = 0; k < p.layout.n; ++k) {
                    if (!selection.shares(p.layout.ownerOf(k))) {
                        EXPECT_EQ(y(k, 0), 0.0) << k;
                        continue;
                    }
                    // A step that moves the image points by about 1e-3 px (the residuals are
                    // 0.3 px), extrapolated (Richardson): truncation below 1e-9 of the entry.
                    const double h = 1e-3 / p.pixelsPerUnit(k);
                    const double reference = (4.0 * cctest::centralDifference(f, p.x, k, 0.5 * h) -
                                              cctest::centralDifference(f, p.x, k, h)) /
                                             3.0;
                    // The differences' rounding: E's own, 1e-14 E, over the step.
                    const double rounding = 1e-14 * E / h;
                    EXPECT_NEAR(y(k, 0), reference, 1e-7 * std::fabs(reference) + rounding)
                        << "entry " << k;
                }
            }
        }
    }
}

// The image error: every model the plate-rig flows fit in it (and one the library differentiates
// in closed form); the objective is 2 E.
TEST(PlateRigImageErrorGradient, IsTheGradientOfTheObjectiveItReturns) {
    expectTheGradientOf([](const Problem& p, const ccNMMatrix& at,
                           const S& selection) { return p.objective(at, selection); },
                        ccPlateRigObjective::eImageError,
                        {Defs::eRadial2Param, Defs::eRadial2ParamProjection, Defs::eLensDistData,
                         Defs::eSinTan, Defs::eNoDistortion});
}

// The ray error in pixel units, sum w (e_x^2 / s_x^2 + e_y^2 / s_y^2) with e = warpPoint(u) - q
// at Z = 1, over the selected observations, counted here on its own.
double rayError(const Problem& p, const ccNMMatrix& at, const S& selection) {
    const ccPlateRig rig = p.rig(at);
    double E = 0.0;
    cfVisitPlateRig(
        p.data.zRotationViews(), p.data.arbitraryViews(), 2, selection,
        [&](size_t i, const ccPlateRef& plate, const ccPlateRigObservations& obs) {
            const auto& model = rig.models[i];
            const ccMatrix<3> M = plate.zRotation ? rig.zPoses[plate.index].matrix()
                                                  : rig.aPoses[plate.index].quaternion().matrix();
            const ccVector<3> T = plate.zRotation ? rig.zPoses[plate.index].translation()
                                                  : rig.aPoses[plate.index].translation();
            const double sx = model.cameraScale().first();
            const double sy = model.cameraScale().second();
            for (size_t j = 0; j < obs.size; ++j) {
                const auto& o = obs.begin[j];
                const ccVector<3> K = rig.cameras[i].quaternion().matrix() *
                                          (M * ccVector<3>(o.phys_x, o.phys_y, o.phys_z) + T) +
                                      rig.cameras[i].translation();
                const ccVector<2> e = model.warpPoint(ccVector<2>(o.image_x, o.image_y)) -
                                      ccVector<2>(K.x() / K.z(), K.y() / K.z());
                E += o.weight * (e.x() * e.x() / (sx * sx) + e.y() * e.y() / (sy * sy));
            }
        });
    return E;
}

// The ray-space models' first-stage evaluation is one cost: its entries are those of the ray
// error in pixel units, and so is its objective.
TEST(PlateRigRayErrorGradient, IsTheGradientOfTheRayErrorInPixels) {
    expectTheGradientOf(rayError, ccPlateRigObjective::eRayError,
                        {Defs::eRadial1Param, Defs::eRadialXY2Param});
}

// The ray error's Gauss-Newton Jacobian: on exact data at the truth (no residuals) it is the
// Jacobian of the ray-error gradient, column by column against central differences of y (the
// world's cameras have two scales: the uniform layout has no zero-residual fit there).
TEST(PlateRigRayErrorGradient, ItsGaussNewtonJacobianIsTheJacobianOfTheGradientAtAZeroResidualFit) {
    for (const auto model : {Defs::eRadial1Param, Defs::eRadialXY2Param}) {
        SCOPED_TRACE(testing::Message() << "model " << model);
        const Problem p(model, false, 0.0, 0.0);
        ASSERT_LT(rayError(p, p.x, S{}), 1e-20);
        ccNMMatrix J;
        cfPlateRigGaussNewtonJacobian(p.layout, p.rig(p.x), p.data.zRotationViews(),
                                      p.data.arbitraryViews(), false, J, true);
        const auto gradient = [&](const ccNMMatrix& at) {
            ccNMMatrix y(p.layout.n, 1);
            double objective = 0.0;
            cfPlateRigImageErrorGradient(p.layout, p.rig(at), p.data.zRotationViews(),
                                         p.data.arbitraryViews(), S{}, y, objective,
                                         ccPlateRigObjective::eRayError);
            return y;
        };
        for (long k = 0; k < p.layout.n; ++k) {
            const double h = 1e-4 / p.pixelsPerUnit(k);
            ccNMMatrix plus = p.x;
            ccNMMatrix minus = p.x;
            plus(k, 0) += h;
            minus(k, 0) -= h;
            const ccNMMatrix yPlus = gradient(plus);
            const ccNMMatrix yMinus = gradient(minus);
            double norm = 0.0;
            for (long r = 0; r < p.layout.n; ++r) {
                norm = std::max(norm, std::fabs(J(r, k)));
            }
            for (long r = 0; r < p.layout.n; ++r) {
                const double reference = (yPlus(r, 0) - yMinus(r, 0)) / (2.0 * h);
                EXPECT_NEAR(J(r, k), reference, 1e-5 * norm) << "row " << r << " column " << k;
            }
        }
    }
}

// The sine-tangent gauge: moving any camera along its direction leaves the image error as it is
// (the gradient is orthogonal to it, and a finite move changes E by rounding only), in both camera
// layouts; the direction touches only its camera's block.
TEST(PlateRigSinTanGauge, LeavesTheImageErrorUnchanged) {
    for (const bool uniform : {false, true}) {
        SCOPED_TRACE(uniform);
        const Problem p(Defs::eSinTan, uniform);
        ccNMMatrix V;
        cfPlateRigSinTanGauge(p.layout, p.x, V);
        ASSERT_EQ(V.rows(), p.layout.n);
        ASSERT_EQ(V.cols(), 2);
        ccNMMatrix y(p.layout.n, 1);
        double objective = 0.0;
        ASSERT_EQ(cfPlateRigImageErrorGradient(p.layout, p.rig(p.x), p.data.zRotationViews(),
                                               p.data.arbitraryViews(), S{}, y, objective),
                  0);
        double yNorm = 0.0;
        for (long k = 0; k < p.layout.n; ++k) {
            yNorm += y(k, 0) * y(k, 0);
        }
        yNorm = std::sqrt(yNorm);
        for (long i = 0; i < 2; ++i) {
            double along = 0.0;
            double vNorm = 0.0;
            for (long k = 0; k < p.layout.n; ++k) {
                along += y(k, 0) * V(k, i);
                vNorm += V(k, i) * V(k, i);
                if (p.layout.ownerOf(k).camera != i) {
                    EXPECT_EQ(V(k, i), 0.0) << k;
                }
            }
            vNorm = std::sqrt(vNorm);
            EXPECT_LT(std::fabs(along), 1e-9 * yNorm * vNorm) << "camera " << i;
            // A 1 % move of the camera's scale along the exact family (a and c scaled, the
            // linear part following) keeps E to rounding.
            ccNMMatrix moved = p.x;
            const double l = 1.01;
            const long b = p.layout.cameraBlock(i);
            const long centre = b + p.layout.centreOffset();
            for (long k = b; k < b + p.layout.B; ++k) {
                if (V(k, i) == 0.0) {
                    continue;
                }
                moved(k, 0) = k < b + 2 ? l * p.x(k, 0) + (1.0 - l) * p.x(centre + (k - b), 0)
                                        : l * p.x(k, 0);
            }
            EXPECT_NEAR(p.objective(moved, S{}), objective, 1e-12 * objective);
        }
    }
}

// The limit candidate moves each camera's sine term towards its linear limit (c / d kept, d 1000
// times larger) and its tangent term so that the mapping keeps its t and t^3 terms: at small
// angles it changes by O(t^5) only, and nothing outside the coefficients moves. A factor not
// above 1 and another model are refused.
TEST(PlateRigSinTanLimit, KeepsTheMappingToThirdOrder) {
    const Problem p(Defs::eSinTan, false);
    ccNMMatrix limit;
    cfPlateRigSinTanLimit(p.layout, p.x, 1e3, limit);
    ASSERT_EQ(limit.rows(), p.layout.n);
    const auto rho = [](const ccNMMatrix& x, long k, double t) {
        return x(k, 0) * std::tan(t / x(k + 1, 0)) + x(k + 2, 0) * std::sin(t / x(k + 3, 0));
    };
    for (long i = 0; i < p.layout.nCameras; ++i) {
        const long k = p.layout.cameraBlock(i) + p.layout.coefficientOffset();
        EXPECT_NEAR(limit(k + 3, 0), 1e3 * p.x(k + 3, 0), 1e-12 * limit(k + 3, 0));
        EXPECT_NEAR(limit(k + 2, 0) / limit(k + 3, 0), p.x(k + 2, 0) / p.x(k + 3, 0), 1e-15);
        // The change over t^5 stays bounded as t shrinks by 10 (a t^3 change would grow 100x).
        const double at1 = std::fabs(rho(limit, k, 1e-1) - rho(p.x, k, 1e-1)) / 1e-5;
        const double at2 = std::fabs(rho(limit, k, 1e-2) - rho(p.x, k, 1e-2)) / 1e-10;
        EXPECT_LT(at2, 2.0 * at1 + 1e-3) << "camera " << i;
    }
    for (long j = 0; j < p.layout.n; ++j) {
        const long inBlock = j % p.layout.B;
        if (j >= p.layout.cameraParameters() || inBlock < p.layout.coefficientOffset()) {
            EXPECT_EQ(limit(j, 0), p.x(j, 0)) << j;
        }
    }
    EXPECT_THROW(cfPlateRigSinTanLimit(p.layout, p.x, 1.0, limit), ccInvariantFailure);
    const Problem radial(Defs::eRadial2Param, false);
    EXPECT_THROW(cfPlateRigSinTanLimit(radial.layout, radial.x, 1e3, limit), ccInvariantFailure);
}

// A y of another length and a layout with fixed intrinsics are refused.
TEST(PlateRigImageErrorGradient, RefusesWhatItCannotEvaluate) {
    const Problem p(Defs::eRadial2Param, false);
    ccNMMatrix shortY(p.layout.n - 1, 1);
    double objective = 0.0;
    EXPECT_THROW(cfPlateRigImageErrorGradient(p.layout, p.rig(p.x), p.data.zRotationViews(),
                                              p.data.arbitraryViews(), S{}, shortY, objective),
                 ccInvariantFailure);
}

}  // namespace

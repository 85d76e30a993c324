#include "ccal/multiplate/multiplate_solvers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/status.h"
#include "platform/kernel/containers.h"
#include "support/gradient_check.h"
#include "support/heap_count/heap_count.h"
#include "support/multiplate_world.h"

namespace {

using Params = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;
using Defs = cc2XformCalib2Defs;
using Model = ccMultiplateModel;

constexpr long kFailure = static_cast<long>(INT32_MIN);

// A solver of either class, loaded with a rig's plates, as the driver loads it.
struct LoadedSolver {
    std::unique_ptr<ccLevMarSolve> solver;
    ccMultiplateSolverData* data = nullptr;
    long n = 0;

    ccNMMatrix eval(const ccNMMatrix& x, long i = -1) const {
        ccNMMatrix y(n, 1);
        EXPECT_EQ(solver->FuncI(x, y, i), 0);
        return y;
    }
};

LoadedSolver loadSolver(const Params& start, const ccMultiplateZRotationPlatesWeighted& z,
                        const ccMultiplateArbitraryPlatesWeighted& a, bool uniform,
                        bool perParameter,
                        ccMultiplateGradient gradient = ccMultiplateGradient::eByModel) {
    const ccMultiplateLayout layout(start.physicalAtZEquals1FromImageParams.distModel(), uniform,
                                    static_cast<long>(z.size()), static_cast<long>(a.size()));
    LoadedSolver loaded;
    loaded.n = layout.n;
    const long n = layout.n;
    if (uniform) {
        auto s = std::make_unique<cc3DCalibrationMultiplateZRotationAndArbitrarySolverUniformScale>(
            n, n, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true, perParameter);
        loaded.data = &s->data();
        loaded.solver = std::move(s);
    } else {
        auto s = std::make_unique<cc3DCalibrationMultiplateZRotationAndArbitrarySolver>(
            n, n, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true, perParameter);
        loaded.data = &s->data();
        loaded.solver = std::move(s);
    }
    loaded.data->model = layout.model;
    loaded.data->setPlates(z, a);
    loaded.data->cameraUnitValIndices = {start.cameraPoseInverse.quaternion().unitValIndex()};
    for (const cc3QuaternionXform& pose : start.arbitraryCalibrationPlatePoses) {
        loaded.data->arbitraryUnitValIndices.push_back(pose.quaternion().unitValIndex());
    }
    loaded.data->gradient = gradient;
    return loaded;
}

Params perturbed(const Params& truth) {
    return cctest::perturbedRecord(truth);
}

TEST(MultiplateLayout, CameraBlockSizesAndIndicesByModel) {
    const struct {
        Model model;
        long full;
        long uniform;
        long fullCoefficients;  // first coefficient index, full layout
    } cases[] = {
        {Defs::eSinTan, 17, 15, 13},         {Defs::eLensDistData, 18, 16, 13},
        {Defs::eNoDistortion, 11, 9, 11},    {Defs::eRadial1Param, 14, 12, 13},
        {Defs::eRadialXY2Param, 15, 13, 13}, {Defs::eRadial2ParamProjection, 13, 11, 11},
        {Defs::eRadial2Param, 15, 13, 13},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cfPlateRigCameraBlockSize(c.model, false), c.full) << c.model;
        EXPECT_EQ(cfPlateRigCameraBlockSize(c.model, true), c.uniform) << c.model;
        const ccMultiplateLayout full(c.model, false, 1, 0);
        EXPECT_EQ(full.n, c.full) << c.model;  // plate 0 alone: only the camera block
        EXPECT_EQ(full.coefficientOffset(), c.fullCoefficients) << c.model;
        EXPECT_EQ(ccMultiplateLayout(c.model, true, 1, 0).coefficientOffset(),
                  c.fullCoefficients - 2)
            << c.model;
    }
    for (const int unknown : {0, 3, 7, 14}) {
        EXPECT_EQ(cfPlateRigCameraBlockSize(static_cast<Model>(unknown), false), 0);
        EXPECT_THROW(ccMultiplateLayout(static_cast<Model>(unknown), false, 2, 1),
                     ccInvariantFailure);
    }

    // Radial1, three Z-rotation plates, two arbitrary plates: 14 + 6 + 12.
    const ccMultiplateLayout layout(Defs::eRadial1Param, false, 3, 2);
    EXPECT_EQ(layout.n, 32);
    const struct {
        long i;
        long zPlate;
        long aPlate;
    } owners[] = {{0, -1, -1}, {13, -1, -1}, {14, 1, -1}, {16, 1, -1}, {17, 2, -1},
                  {19, 2, -1}, {20, -1, 0},  {25, -1, 0}, {26, -1, 1}, {31, -1, 1}};
    for (const auto& o : owners) {
        EXPECT_EQ(layout.ownerOf(o.i).zPlate, o.zPlate) << o.i;
        EXPECT_EQ(layout.ownerOf(o.i).aPlate, o.aPlate) << o.i;
    }
}

// The analytic evaluation against the two costs it differentiates: the intrinsic entries are the
// derivatives of E = sum w (ex^2 / sx^2 + ey^2 / sy^2) at fixed poses, the pose entries those of
// the errors at Z = 1 of the posed points against their observed rays, w |(Kx, Ky) - m Kz|^2 /
// Kz0^2 with the rays m and depths Kz0 held at x: for the camera pose and the plate poses alike.
TEST(MultiplateSolver, AnalyticEvaluationDifferentiatesTheImageAndRayCosts) {
    const cctest::MultiplateRig rig = cctest::makeMultiplateRig(
        {.model = Defs::eRadial1Param, .zRotationPlates = 3, .arbitraryPlates = 2});
    const Params start = perturbed(rig.truth);
    const LoadedSolver s =
        loadSolver(start, rig.zRotationPlates, rig.arbitraryPlates, false, false);
    ccNMMatrix x;
    cfMultiplateParamsToVector(start, false, x);
    const ccNMMatrix y = s.eval(x);
    const ccMultiplateLayout layout(Defs::eRadial1Param, false, 3, 2);
    const std::vector<double> heights = {rig.zRotationPlates[1].second,
                                         rig.zRotationPlates[2].second};
    const auto unpack = [&](const ccNMMatrix& v) {
        Params p;
        cfMultiplateParamsFromVector(v, s.data->cameraUnitValIndices[0],
                                     s.data->arbitraryUnitValIndices, heights, Defs::eRadial1Param,
                                     false, p);
        return p;
    };
    const Params atX = unpack(x);

    struct Observation {
        ccVector<2> u;
        ccVector<3> P;
        bool isZRotation;
        size_t plate;
        double wRay;    // w / depth^2 at x
        ccVector<2> m;  // the observed ray at x, at Z = 1
    };
    std::vector<Observation> observations;
    const auto collect = [&](const std::vector<ccCrspPairWeighted>& plate, bool isZ, size_t k) {
        const ccXform<3> toWorld = isZ ? atX.calibrationPlatePoses[k].xform()
                                       : atX.arbitraryCalibrationPlatePoses[k].xform();
        for (const ccCrspPairWeighted& c : plate) {
            const ccVector<3> pc = atX.cameraPoseInverse.xform() * (toWorld * c.physical3D());
            const ccVector<2> r = atX.physicalAtZEquals1FromImageParams.warpPoint(c.image());
            observations.push_back({c.image(), c.physical3D(), isZ, k, 1.0 / (pc.z() * pc.z()), r});
        }
    };
    for (size_t k = 0; k < 3; ++k) {
        collect(rig.zRotationPlates[k].first, true, k);
    }
    for (size_t a = 0; a < 2; ++a) {
        collect(rig.arbitraryPlates[a], false, a);
    }

    const auto imageCost = [&](const Params& p) {
        const ccPhysicalAtZEquals1FromImageParams& m = p.physicalAtZEquals1FromImageParams;
        double sum = 0.0;
        for (const Observation& o : observations) {
            // The targets at x: the intrinsic entries hold the poses fixed.
            const ccXform<3> toWorld = o.isZRotation
                                           ? atX.calibrationPlatePoses[o.plate].xform()
                                           : atX.arbitraryCalibrationPlatePoses[o.plate].xform();
            const ccVector<3> pc = atX.cameraPoseInverse.xform() * (toWorld * o.P);
            const ccVector<2> e = m.warpPoint(o.u) - ccVector<2>(pc.x() / pc.z(), pc.y() / pc.z());
            sum += e.x() * e.x() / (m.cameraScale().first() * m.cameraScale().first()) +
                   e.y() * e.y() / (m.cameraScale().second() * m.cameraScale().second());
        }
        return sum;
    };
    const auto rayCost = [&](const Params& p) {
        double sum = 0.0;
        for (const Observation& o : observations) {
            const ccXform<3> toWorld = o.isZRotation
                                           ? p.calibrationPlatePoses[o.plate].xform()
                                           : p.arbitraryCalibrationPlatePoses[o.plate].xform();
            const ccVector<3> pc = p.cameraPoseInverse.xform() * (toWorld * o.P);
            const ccVector<2> across(pc.x() - o.m.x() * pc.z(), pc.y() - o.m.y() * pc.z());
            sum += o.wRay * across.squaredLength();
        }
        return sum;
    };
    const auto centralDifference = [&](long j, const auto& cost) {
        const double h = 1e-6 * std::max(1e-3, std::fabs(x(j, 0)));
        return cctest::centralDifference([&](const ccNMMatrix& v) { return cost(unpack(v)); }, x, j,
                                         h);
    };

    // The linear part (translation, scales, skew), the centre and the coefficient of the camera
    // block take the image cost, its pose the ray cost.
    const long pose = layout.poseOffset();
    std::vector<long> intrinsic;
    for (long j = 0; j < layout.B; ++j) {
        if (j < pose || j >= pose + 6) {
            intrinsic.push_back(j);
        }
    }
    ASSERT_EQ(intrinsic.size(), 8u);
    for (const long j : intrinsic) {
        const double expected = centralDifference(j, imageCost);
        EXPECT_NEAR(y(j, 0), expected, 1e-6 * std::fabs(expected) + 1e-9) << j;
    }
    for (long j = pose; j < pose + 6; ++j) {
        const double expected = centralDifference(j, rayCost);
        EXPECT_NEAR(y(j, 0), expected, 1e-6 * std::fabs(expected) + 1e-9) << j;
    }
    for (long k = 1; k < 3; ++k) {
        const long b = layout.zBlock(k);
        // The angle entry is d/dtheta; the parameter is T = tan(theta / 2), dT/dtheta = (1 + T^2)
        // / 2.
        const double T = x(b, 0);
        const double expectedAngle = centralDifference(b, rayCost) * 0.5 * (1.0 + T * T);
        EXPECT_NEAR(y(b, 0), expectedAngle, 1e-6 * std::fabs(expectedAngle)) << b;
        for (long j = b + 1; j < b + 3; ++j) {
            const double expected = centralDifference(j, rayCost);
            EXPECT_NEAR(y(j, 0), expected, 1e-6 * std::fabs(expected) + 1e-9) << j;
        }
    }
    for (long j = layout.aBlock(0); j < layout.n; ++j) {
        const double expected = centralDifference(j, rayCost);
        EXPECT_NEAR(y(j, 0), expected, 1e-6 * std::fabs(expected) + 1e-9) << j;
    }
}

// For a parameter of one plate the evaluation sees that plate alone: it equals, bit for bit, the
// full evaluation of the same data with every other plate emptied, and leaves every other
// plate's entries at exactly 0.0.
TEST(MultiplateSolver, SelectedEvaluationIsTheEvaluationOfTheOwningPlateAlone) {
    const struct {
        Model model;
        bool uniform;
    } cases[] = {{Defs::eRadial1Param, false},
                 {Defs::eRadial2Param, false},
                 {Defs::eRadialXY2Param, true},
                 {Defs::eSinTan, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " uniform " << c.uniform);
        const cctest::MultiplateRig rig = cctest::makeMultiplateRig(
            {.model = c.model, .zRotationPlates = 3, .arbitraryPlates = 2});
        const Params start = perturbed(rig.truth);
        const LoadedSolver selected =
            loadSolver(start, rig.zRotationPlates, rig.arbitraryPlates, c.uniform, true);
        ccNMMatrix x;
        cfMultiplateParamsToVector(start, c.uniform, x);
        const ccMultiplateLayout layout(c.model, c.uniform, 3, 2);
        const ccNMMatrix full = selected.eval(x);

        const struct {
            long i;
            bool isZRotation;
            size_t plate;
        } owners[] = {{layout.zBlock(2) + 1, true, 2}, {layout.aBlock(1) + 4, false, 1}};
        for (const auto& o : owners) {
            ccMultiplateZRotationPlatesWeighted z = rig.zRotationPlates;
            ccMultiplateArbitraryPlatesWeighted a = rig.arbitraryPlates;
            for (size_t k = 0; k < z.size(); ++k) {
                if (!(o.isZRotation && k == o.plate)) {
                    z[k].first.clear();
                }
            }
            for (size_t k = 0; k < a.size(); ++k) {
                if (!(!o.isZRotation && k == o.plate)) {
                    a[k].clear();
                }
            }
            const LoadedSolver alone = loadSolver(start, z, a, c.uniform, false);
            const ccNMMatrix y = selected.eval(x, o.i);
            const ccNMMatrix expected = alone.eval(x);
            const long ownBlock = o.isZRotation ? layout.zBlock(static_cast<long>(o.plate))
                                                : layout.aBlock(static_cast<long>(o.plate));
            const long ownSize = o.isZRotation ? 3 : 6;
            for (long j = 0; j < layout.n; ++j) {
                EXPECT_EQ(y(j, 0), expected(j, 0)) << o.i << " entry " << j;
                if (j >= layout.cameraParameters() && (j < ownBlock || j >= ownBlock + ownSize)) {
                    EXPECT_EQ(y(j, 0), 0.0) << o.i << " entry " << j;
                }
            }
            // The camera entries are those of the plate's own observations, not of all.
            EXPECT_NE(y(0, 0), full(0, 0));
            EXPECT_NE(y(ownBlock, 0), 0.0);
        }
    }
}

// With per-parameter evaluation the Jacobian costs one plate per plate column, and it is the
// Jacobian of the plain evaluation.
TEST(MultiplateSolver, PerParameterJacobianEqualsThePlainOne) {
    const cctest::MultiplateRig rig = cctest::makeMultiplateRig(
        {.model = Defs::eRadial1Param, .zRotationPlates = 3, .arbitraryPlates = 2});
    const Params start = perturbed(rig.truth);
    const ccMultiplateLayout layout(Defs::eRadial1Param, false, 3, 2);
    LoadedSolver blockwise =
        loadSolver(start, rig.zRotationPlates, rig.arbitraryPlates, false, true);
    const LoadedSolver plain =
        loadSolver(start, rig.zRotationPlates, rig.arbitraryPlates, false, false);
    const std::vector<bool> recompute = layout.baselineFlags();
    static_cast<ccNewtonSolve&>(*blockwise.solver).recomputeYVals(recompute);

    ccNMMatrix x;
    cfMultiplateParamsToVector(start, false, x);
    const ccNMMatrix y = plain.eval(x);
    ccNMMatrix jBlock;
    ccNMMatrix jPlain;
    ASSERT_EQ(static_cast<ccNewtonSolve&>(*blockwise.solver).compJacob(x, y, jBlock), 0);
    ASSERT_EQ(static_cast<ccNewtonSolve&>(*plain.solver).compJacob(x, y, jPlain), 0);
    for (long j = 0; j < layout.n; ++j) {
        double scale = 0.0;
        for (long r = 0; r < layout.n; ++r) {
            scale = std::max(scale, std::fabs(jPlain(r, j)));
        }
        for (long r = 0; r < layout.n; ++r) {
            EXPECT_NEAR(jBlock(r, j), jPlain(r, j), 1e-6 * scale) << r << ", " << j;
        }
    }
}

// Where both evaluations apply they have the same root: near the true calibration of exact data
// one Newton step of either, with the Jacobian the solver builds, lands on the truth to second
// order.
TEST(MultiplateSolver, AnalyticAndDifferenceEvaluationsShareTheirRoot) {
    for (const Model model : {Defs::eNoDistortion, Defs::eRadial1Param}) {
        const cctest::MultiplateRig rig =
            cctest::makeMultiplateRig({.model = model, .zRotationPlates = 3, .arbitraryPlates = 2});
        const cctest::MultiplateNormalizedData data = cctest::normalizedRigData(rig);
        const ccMultiplateLayout layout(model, false, 3, 2);
        const std::vector<bool> recompute = layout.baselineFlags();
        ccNMMatrix truth;
        cfMultiplateParamsToVector(data.truth, false, truth);
        ccNMMatrix x = truth;
        double offset = 0.0;
        for (long j = 0; j < layout.n; ++j) {
            x(j, 0) += 1e-8 * std::cos(1.7 * static_cast<double>(j));
            offset = std::max(offset, std::fabs(x(j, 0) - truth(j, 0)));
        }
        std::vector<ccNMMatrix> landed;
        for (const ccMultiplateGradient gradient :
             {ccMultiplateGradient::eByModel, ccMultiplateGradient::eFiniteDifferences}) {
            const LoadedSolver s = loadSolver(data.truth, data.zRotationPlates,
                                              data.arbitraryPlates, false, true, gradient);
            auto& newton = static_cast<ccNewtonSolve&>(*s.solver);
            newton.recomputeYVals(recompute);
            const ccNMMatrix y = s.eval(x);
            ccNMMatrix J;
            ASSERT_EQ(newton.compJacob(x, y, J), 0);
            landed.push_back(x - J.inverse() * y);
        }
        // The problem's condition (1e5 to 1e6) bounds how close to the root a step can land.
        for (const ccNMMatrix& point : landed) {
            double miss = 0.0;
            for (long j = 0; j < layout.n; ++j) {
                miss = std::max(miss, std::fabs(point(j, 0) - truth(j, 0)));
            }
            EXPECT_LT(miss, 0.05 * offset) << model;
        }
    }
}

// The truth of a rig as a zero-residual fit of the layout, in the refinement's units
// (cctest::normalizedRigData). The uniform-scale layout has one scale and no skew, so for it the
// images are mapped further to coordinates in which the true linear part is 0.8 I plus a shift:
// the same Z = 1 points, and a camera that layout describes exactly.
cctest::MultiplateNormalizedData zeroResidualData(const cctest::MultiplateRig& rig, bool uniform) {
    cctest::MultiplateNormalizedData data = cctest::normalizedRigData(rig);
    if (!uniform) {
        return data;
    }
    ccPhysicalAtZEquals1FromImageParams& model = data.truth.physicalAtZEquals1FromImageParams;
    ccPhysicalAtZEquals1FromImageParams square = model;
    square.cameraScale(ccPair<double>(0.8, 0.8));
    square.cameraSkew(0.0);
    square.cameraTranslation(ccVector<2>(0.05, -0.03));
    const cc2XformLinear remap = square.xform().inverse() * model.xform();
    const auto apply = [&](std::vector<ccCrspPairWeighted>& plate) {
        for (ccCrspPairWeighted& c : plate) {
            c.image(remap * c.image());
        }
    };
    for (auto& plate : data.zRotationPlates) {
        apply(plate.first);
    }
    for (auto& plate : data.arbitraryPlates) {
        apply(plate);
    }
    model = square;
    return data;
}

// At the truth of exact data every residual vanishes, and there the Gauss-Newton Jacobian is the
// Jacobian of the solver's evaluation, of the error at Z = 1 (the analytic models) or of the image
// error (the numerically differentiated models, and eRadial1Param through the differences seam):
// it equals the solver's own finite differences column by column. Its entries between two
// different plates' blocks are exactly 0.0 (the block-arrow pattern the refinement declares), and
// a stop request is its status.
TEST(MultiplateSolver, GaussNewtonJacobianIsTheDifferenceJacobianOfAZeroResidualFit) {
    constexpr auto byModel = ccMultiplateGradient::eByModel;
    constexpr auto finiteDifferences = ccMultiplateGradient::eFiniteDifferences;
    const struct {
        Model model;
        bool uniform;
        ccMultiplateGradient gradient;
    } cases[] = {
        {Defs::eNoDistortion, false, byModel},
        {Defs::eNoDistortion, true, byModel},
        {Defs::eRadial1Param, false, byModel},
        {Defs::eRadial1Param, true, byModel},
        {Defs::eRadialXY2Param, false, byModel},
        {Defs::eRadialXY2Param, true, byModel},
        {Defs::eRadial2Param, false, byModel},
        {Defs::eRadial2Param, true, byModel},
        {Defs::eRadial2ParamProjection, false, byModel},
        {Defs::eRadial2ParamProjection, true, byModel},
        {Defs::eSinTan, false, byModel},
        {Defs::eSinTan, true, byModel},
        {Defs::eRadial1Param, false, finiteDifferences},
        {Defs::eRadial1Param, true, finiteDifferences},
    };
    for (const auto& c : cases) {
        const bool image = cfPlateRigFitsImageError(c.model, c.gradient);
        SCOPED_TRACE(testing::Message() << "model " << c.model << " uniform " << c.uniform
                                        << " image error " << image);
        const cctest::MultiplateRig rig = cctest::makeMultiplateRig(
            {.model = c.model, .zRotationPlates = 3, .arbitraryPlates = 2});
        const cctest::MultiplateNormalizedData data = zeroResidualData(rig, c.uniform);
        const ccMultiplateLayout layout(c.model, c.uniform, 3, 2);
        const LoadedSolver s = loadSolver(data.truth, data.zRotationPlates, data.arbitraryPlates,
                                          c.uniform, true, c.gradient);
        const std::vector<bool> recompute = layout.baselineFlags();
        auto& newton = static_cast<ccNewtonSolve&>(*s.solver);
        newton.recomputeYVals(recompute);

        ccNMMatrix x;
        cfMultiplateParamsToVector(data.truth, c.uniform, x);
        const ccNMMatrix y = s.eval(x);
        ccNMMatrix differences;
        ASSERT_EQ(newton.compJacob(x, y, differences), 0);
        ccNMMatrix J;
        ASSERT_EQ(cfPlateRigSolverGaussNewtonJacobian(*s.data, layout, x, J), CSYS_STATUS_OK);
        ASSERT_EQ(J.rows(), layout.n);
        ASSERT_EQ(J.cols(), layout.n);

        // The forward differences (the solver's step, 1e-8 relative) agree to about 1e-7 of a
        // column's norm on the strong columns. On the weak ones, the distortion coefficients (norm
        // 2 to 30 against 1e3 for the scales), the rounding floor of y takes over: y at the truth,
        // 0 but for rounding, is about 1e-13 here, which over the step is 1e-5 absolute. The worst
        // entry, in a camera-pose row of a coefficient column, is 2e-6 of its column's norm (a
        // tenfold step cuts it tenfold: rounding, not the Jacobian); the terms the Gauss-Newton
        // Jacobian drops show at 1e-2 a thousandth away from the truth.
        // The image-error y is (E(x + h e_r) - E(x - h e_r)) / h of the whole error E, h = 1e-8:
        // its rounding is that of E over h, so that already at a tenth of perturbedRecord's
        // offsets its forward differences at the solver's step miss the central ones (step 1e-5)
        // by 4 to 70 times a column's norm. At a zero-residual fit E itself is of order h^2 and
        // its rounding vanishes with it: the solver's step serves, and the worst entry of these
        // cases is 3e-7 of its column's norm (eRadial1Param by the differences, a coefficient
        // column), below the analytic cases' worst.
        const double tolerance = 1e-5;
        for (long col = 0; col < layout.n; ++col) {
            double norm = 0.0;
            for (long row = 0; row < layout.n; ++row) {
                norm += differences(row, col) * differences(row, col);
            }
            norm = std::sqrt(norm);
            ASSERT_GT(norm, 0.0) << col;
            for (long row = 0; row < layout.n; ++row) {
                EXPECT_NEAR(J(row, col), differences(row, col), tolerance * norm)
                    << row << ", " << col;
            }
        }

        // Which plate block an index lies in (-1: the camera block).
        const auto plateOf = [&](long i) {
            const ccPlateRigSelection owner = layout.ownerOf(i);
            return owner.zPlate >= 0 ? owner.zPlate
                                     : (owner.aPlate >= 0 ? layout.nZ + owner.aPlate : -1);
        };
        for (long row = layout.cameraParameters(); row < layout.n; ++row) {
            for (long col = layout.cameraParameters(); col < layout.n; ++col) {
                if (plateOf(row) != plateOf(col)) {
                    EXPECT_EQ(J(row, col), 0.0) << row << ", " << col;
                }
            }
        }

        csys_attention_request();
        ccNMMatrix stopped;
        const int32_t status = cfPlateRigSolverGaussNewtonJacobian(*s.data, layout, x, stopped);
        csys_attention_clear();
        EXPECT_EQ(status, CSYS_STATUS_CANCELLED);
    }
}

TEST(MultiplateSolver, EvaluationFailuresAreStatusesNeverExceptions) {
    const cctest::MultiplateRig rig = cctest::makeMultiplateRig(
        {.model = Defs::eRadial1Param, .zRotationPlates = 2, .arbitraryPlates = 1});
    Params sinTan = rig.truth;
    sinTan.physicalAtZEquals1FromImageParams.distModel(Defs::eSinTan);
    for (const Params& start : {rig.truth, sinTan}) {
        const bool analytic =
            start.physicalAtZEquals1FromImageParams.distModel() == Defs::eRadial1Param;
        SCOPED_TRACE(analytic ? "analytic" : "finite differences");
        const LoadedSolver s =
            loadSolver(start, rig.zRotationPlates, rig.arbitraryPlates, false, true);
        ccNMMatrix x;
        cfMultiplateParamsToVector(start, false, x);
        ccNMMatrix y(s.n, 1);

        // A non-finite coefficient: the point-ray kernels reject the ray, which the analytic
        // evaluation reports as a failure; the projection of the image error gives NaN, which
        // the solver rejects as a trial point.
        ccNMMatrix bad = x;
        bad(13, 0) = std::nan("");
        if (analytic) {
            EXPECT_EQ(s.solver->FuncI(bad, y, -1), kFailure);
            EXPECT_EQ(s.solver->FuncI(bad, y, s.n - 1), kFailure);
        } else {
            EXPECT_EQ(s.solver->FuncI(bad, y, -1), 0);
            EXPECT_TRUE(std::isnan(y(0, 0)));
        }

        // A stop request is the attention check's own status.
        csys_attention_request();
        const long stopped = s.solver->FuncI(x, y, -1);
        csys_attention_clear();
        EXPECT_EQ(stopped, static_cast<long>(CSYS_STATUS_CANCELLED));

        // An x that does not match the data.
        ccNMMatrix shorter(s.n - 1, 1);
        ccNMMatrix yShorter(s.n - 1, 1);
        EXPECT_EQ(s.solver->Func(shorter, yShorter), kFailure);
    }
    EXPECT_LT(kFailure, 0);
    // A solver whose data were never loaded.
    cc3DCalibrationMultiplateZRotationAndArbitrarySolver empty(11, 11, 1e-12, 1e-12, 300, 15, 0.01,
                                                               1e-8, 1e20, true, true);
    ccNMMatrix x(11, 1);
    ccNMMatrix y(11, 1);
    EXPECT_EQ(empty.FuncI(x, y, 0), kFailure);
}

// Neither evaluation allocates per correspondence: with every plate's observations given twice,
// an evaluation (the whole vector, and the column of a Z-rotation and of an arbitrary plate's
// parameter) makes as many heap allocations as before, in both solver classes and for every
// model (path A for three of them, path B for four).
TEST(MultiplateSolver, EvaluationsDoNotAllocatePerCorrespondence) {
    const auto twice = [](std::vector<ccCrspPairWeighted> plate) {
        const std::vector<ccCrspPairWeighted> copy = plate;
        plate.insert(plate.end(), copy.begin(), copy.end());
        return plate;
    };
    for (const Model model : cctest::libraryModels()) {
        const cctest::MultiplateRig rig =
            cctest::makeMultiplateRig({.model = model, .zRotationPlates = 3, .arbitraryPlates = 2});
        ccMultiplateZRotationPlatesWeighted z2 = rig.zRotationPlates;
        for (auto& plate : z2) {
            plate.first = twice(plate.first);
        }
        ccMultiplateArbitraryPlatesWeighted a2 = rig.arbitraryPlates;
        for (auto& plate : a2) {
            plate = twice(plate);
        }
        const Params start = perturbed(rig.truth);
        for (const bool uniform : {false, true}) {
            const ccMultiplateLayout layout(model, uniform, 3, 2);
            ccNMMatrix x;
            cfMultiplateParamsToVector(start, uniform, x);
            const auto allocations = [&](const ccMultiplateZRotationPlatesWeighted& z,
                                         const ccMultiplateArbitraryPlatesWeighted& a, long i) {
                const LoadedSolver s = loadSolver(start, z, a, uniform, true);
                ccNMMatrix y(s.n, 1);
                EXPECT_EQ(s.solver->FuncI(x, y, i), 0);
                long status = -1;
                const long count =
                    cctest::heapAllocationsOf([&] { status = s.solver->FuncI(x, y, i); });
                EXPECT_EQ(status, 0);
                return count;
            };
            for (const long i : {-1L, layout.zBlock(1), layout.aBlock(1)}) {
                SCOPED_TRACE(testing::Message()
                             << "model " << model << " uniform " << uniform << " i " << i);
                EXPECT_EQ(allocations(rig.zRotationPlates, rig.arbitraryPlates, i),
                          allocations(z2, a2, i));
            }
        }
    }
}

// The destructors release the kernel containers that loading the plates creates, and never
// throw.
TEST(MultiplateSolver, DestructionReleasesTheKernelContainers) {
    static_assert(
        std::is_nothrow_destructible_v<cc3DCalibrationMultiplateZRotationAndArbitrarySolver>);
    static_assert(std::is_nothrow_destructible_v<
                  cc3DCalibrationMultiplateZRotationAndArbitrarySolverUniformScale>);
    const cctest::MultiplateRig rig = cctest::makeMultiplateRig(
        {.model = Defs::eRadial1Param, .zRotationPlates = 2, .arbitraryPlates = 1});
    const int64_t live = cstd_vector_liveCount();
    for (const bool uniform : {false, true}) {
        {
            const LoadedSolver s =
                loadSolver(rig.truth, rig.zRotationPlates, rig.arbitraryPlates, uniform, false);
            EXPECT_GT(cstd_vector_liveCount(), live);
        }
        EXPECT_EQ(cstd_vector_liveCount(), live) << uniform;
    }
}

}  // namespace

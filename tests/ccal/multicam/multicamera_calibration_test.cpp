// The rig calibration against rigs we know: cameras we place, plate poses we choose, the points
// they see. Exact data must give the rig back to rounding; noisy data must fit to the noise.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "ccal/multicamera.h"
#include "platform/base/exception.h"
#include "support/multicamera_world.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

struct Report {
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
};

Params calibrate(const cctest::MulticameraWorld& world, Report& report, bool uniformScale = false) {
    Params params;
    if (uniformScale) {
        cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
            world.options.model, world.zRotationGroups, world.arbitraryPlates, params, report.rmsZ,
            report.maxZ, report.rmsA, report.maxA);
    } else {
        cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
            world.options.model, world.zRotationGroups, world.arbitraryPlates, params, report.rmsZ,
            report.maxZ, report.rmsA, report.maxA);
    }
    return params;
}

void expectRelative(double fitted, double truth, double tol, const std::string& what) {
    EXPECT_NEAR(fitted, truth, tol * std::max(1.0, std::fabs(truth))) << what;
}

// The identifiable numbers of camera i's intrinsic model, against the truth (the sine-tangent
// model shares a scale gauge with the linear part: only its mapping is compared).
void expectIntrinsics(const Params& params, const cctest::MulticameraWorld& world, size_t i,
                      double tol) {
    if (world.options.model == Defs::eSinTan) {
        return;
    }
    const ccPhysicalAtZEquals1FromImageParams truth = world.cameras[i].libraryModel();
    const ccPhysicalAtZEquals1FromImageParams& fitted =
        params.physicalAtZEquals1FromImageParams()[i];
    const std::string cam = "camera " + std::to_string(i);
    expectRelative(fitted.cameraScale().first(), truth.cameraScale().first(), tol, cam + " sx");
    expectRelative(fitted.cameraScale().second(), truth.cameraScale().second(), tol, cam + " sy");
    EXPECT_NEAR(fitted.cameraSkew(), truth.cameraSkew(), tol) << cam;
    EXPECT_NEAR(fitted.cameraTranslation().x(), truth.cameraTranslation().x(), tol) << cam;
    EXPECT_NEAR(fitted.cameraTranslation().y(), truth.cameraTranslation().y(), tol) << cam;
    EXPECT_NEAR(fitted.centerOfExpansion().x(), truth.centerOfExpansion().x(), tol) << cam;
    EXPECT_NEAR(fitted.centerOfExpansion().y(), truth.centerOfExpansion().y(), tol) << cam;
    ASSERT_EQ(fitted.lensDistParams().size(), truth.lensDistParams().size());
    for (size_t k = 0; k < truth.lensDistParams().size(); ++k) {
        expectRelative(fitted.lensDistParams()[k], truth.lensDistParams()[k], tol,
                       cam + " coefficient " + std::to_string(k));
    }
}

struct RigCase {
    int cameras;
    Defs::ccCalib2DistortionModel model;
    bool partialVisibility;
    double noisePx;
    int nx = 12;  // plate grid
    int ny = 9;
};

std::string describe(const RigCase& c) {
    return std::to_string(c.cameras) + "cam_model" + std::to_string(c.model) +
           (c.partialVisibility ? "_partial" : "_all") + (c.noisePx > 0.0 ? "_noisy" : "_exact");
}

std::string caseName(const ::testing::TestParamInfo<RigCase>& info) {
    return describe(info.param);
}

// What gtest prints for GetParam(): the case's name rather than its bytes.
void PrintTo(const RigCase& c, std::ostream* os) {
    *os << describe(c) << " (" << c.nx << " x " << c.ny << " grid)";
}

class RigGroundTruth : public ::testing::TestWithParam<RigCase> {};

// Rigs of 1, 2 and 4 cameras; with partial visibility camera 1 does not see the reference
// Z-rotation pose (it is linked through the arbitrary plates), camera 3 sees no Z-rotation pose
// at all, and every camera misses one arbitrary pose.
TEST_P(RigGroundTruth, ReproducesTheRig) {
    const RigCase& c = GetParam();
    cctest::RigOptions options;
    options.cameras = c.cameras;
    options.model = c.model;
    options.partialVisibility = c.partialVisibility;
    options.noisePx = c.noisePx;
    options.zRotationPoses = 4;
    options.arbitraryPoses = 5;
    options.nx = c.nx;
    options.ny = c.ny;
    options.pitch = 30.0 * 11.0 / (c.nx - 1);
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    Report report;
    const Params params = calibrate(world, report);

    ASSERT_EQ(params.physicalAtZEquals1FromImageParams().size(), world.cameras.size());
    ASSERT_EQ(params.calibrationPlatePoses().size(), world.zRotationPoses.size());
    ASSERT_EQ(params.arbitraryCalibrationPlatePoses().size(), world.arbitraryPoses.size());
    EXPECT_EQ(params.calibrationPlatePoses()[0], cc3ZRotationXform());
    for (size_t k = 1; k < world.zRotationPoses.size(); ++k) {
        // The height comes back through the data scale and its reciprocal.
        EXPECT_DOUBLE_EQ(params.calibrationPlatePoses()[k].translation().z(),
                         world.zRotationGroups[k].second);
    }
    if (c.noisePx == 0.0) {
        for (size_t i = 0; i < world.cameras.size(); ++i) {
            const cctest::RigErrors e = cctest::rigCameraErrors(params, world, i);
            EXPECT_LT(e.mappingPx, 1e-6) << "camera " << i;
            EXPECT_LT(e.pose, 1e-6) << "camera " << i;
            EXPECT_LT(report.rmsZ[i], 1e-6);
            EXPECT_LT(report.rmsA[i], 1e-6);
            expectIntrinsics(params, world, i, 1e-6);
        }
        EXPECT_LT(cctest::platePoseError(params, world), 1e-6);
    } else {
        // The expected RMS of an image error with noise sigma per axis is sqrt(2) sigma.
        const double floor = std::sqrt(2.0) * c.noisePx;
        for (size_t i = 0; i < world.cameras.size(); ++i) {
            // The camera's RMS over all its correspondences.
            double nZ = 0.0, nA = 0.0;
            for (const auto& group : world.zRotationGroups) {
                nZ += static_cast<double>(group.first[i].size());
            }
            for (const auto& plate : world.arbitraryPlates) {
                nA += static_cast<double>(plate[i].size());
            }
            const double rms = std::sqrt(
                (nZ * report.rmsZ[i] * report.rmsZ[i] + nA * report.rmsA[i] * report.rmsA[i]) /
                (nZ + nA));
            EXPECT_NEAR(rms, floor, 0.05 * floor) << "camera " << i;
            const cctest::RigErrors e = cctest::rigCameraErrors(params, world, i);
            EXPECT_LT(e.mappingPx, 1.0) << "camera " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rigs, RigGroundTruth,
    ::testing::Values(
        RigCase{1, Defs::eRadial1Param, false, 0.0}, RigCase{1, Defs::eRadial2Param, false, 0.0},
        RigCase{1, Defs::eSinTan, false, 0.0}, RigCase{2, Defs::eRadial1Param, true, 0.0},
        RigCase{2, Defs::eRadial2Param, true, 0.0}, RigCase{2, Defs::eSinTan, true, 0.0},
        RigCase{4, Defs::eRadial1Param, true, 0.0}, RigCase{4, Defs::eRadial2Param, true, 0.0},
        RigCase{4, Defs::eRadialXY2Param, false, 0.0}, RigCase{4, Defs::eSinTan, true, 0.0},
        RigCase{1, Defs::eRadial1Param, false, 0.1}, RigCase{2, Defs::eRadial1Param, true, 0.1},
        RigCase{4, Defs::eNoDistortion, true, 0.1}, RigCase{2, Defs::eRadial2Param, true, 0.1},
        RigCase{1, Defs::eSinTan, false, 0.1}, RigCase{4, Defs::eSinTan, true, 0.1}),
    caseName);

// The rig's cameras made uniform-scale cameras (fy = fx, no skew), and the images taken again.
cctest::MulticameraWorld withUniformScaleCameras(cctest::MulticameraWorld world) {
    for (size_t i = 0; i < world.cameras.size(); ++i) {
        cctest::SyntheticCamera& camera = world.cameras[i];
        camera.fy = camera.fx;
        camera.skew = 0.0;
        const auto retake = [&](std::vector<ccCrspPairWeighted>& list, const ccXform<3>& pose) {
            for (ccCrspPairWeighted& c : list) {
                c.image(camera.project(world.worldToCamera[i], pose * c.physical3D()));
            }
        };
        for (size_t k = 0; k < world.zRotationGroups.size(); ++k) {
            retake(world.zRotationGroups[k].first[i], world.zRotationPoses[k].xform());
        }
        for (size_t a = 0; a < world.arbitraryPlates.size(); ++a) {
            retake(world.arbitraryPlates[a][i], world.arbitraryPoses[a]);
        }
    }
    return world;
}

// The uniform-scale model, from the data alone and from given calibrations: equal scales and
// zero skew for every camera. With true cameras of that kind the rig comes back exactly; the
// default cameras have a skew and unequal scales, so the fit is close, not exact.
TEST(MulticameraCalibration, UniformScaleGivesEqualScalesAndZeroSkew) {
    cctest::RigOptions options;
    options.cameras = 2;
    const cctest::MulticameraWorld skewed = cctest::makeMulticameraWorld(options);
    const cctest::MulticameraWorld uniform = withUniformScaleCameras(skewed);
    for (const bool fromGiven : {false, true}) {
        for (const cctest::MulticameraWorld* world : {&skewed, &uniform}) {
            const bool exact = world == &uniform;
            SCOPED_TRACE(testing::Message() << (fromGiven ? "from given calibrations" : "from data")
                                            << (exact ? ", uniform cameras" : ", skewed cameras"));
            Report report;
            Params params;
            if (fromGiven) {
                cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
                    options.model, world->zRotationGroups, world->arbitraryPlates,
                    world->trueCalibrations(), params, report.rmsZ, report.maxZ, report.rmsA,
                    report.maxA);
            } else {
                params = calibrate(*world, report, true);
            }
            ASSERT_EQ(params.physicalAtZEquals1FromImageParams().size(), 2u);
            for (size_t i = 0; i < 2; ++i) {
                const ccPhysicalAtZEquals1FromImageParams& m =
                    params.physicalAtZEquals1FromImageParams()[i];
                EXPECT_EQ(m.cameraScale().first(), m.cameraScale().second());
                EXPECT_EQ(m.cameraSkew(), 0.0);
                if (exact) {
                    const cctest::RigErrors e = cctest::rigCameraErrors(params, *world, i);
                    EXPECT_LT(e.mappingPx, 1e-6) << "camera " << i;
                    EXPECT_LT(e.pose, 1e-6) << "camera " << i;
                    EXPECT_LT(report.rmsZ[i], 1e-6);
                    expectIntrinsics(params, *world, i, 1e-6);
                } else {
                    EXPECT_LT(report.rmsZ[i], 2.0);
                    EXPECT_GT(report.rmsZ[i], 1e-3);
                }
            }
        }
    }
}

// The data scale absorbs the caller's units: plate points and heights ten times larger give
// the same intrinsic models and rotations and ten times the translations.
TEST(MulticameraCalibration, ResultFollowsTheUnitsOfThePlatePoints) {
    cctest::RigOptions options;
    options.cameras = 2;
    options.noisePx = 0.1;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    cctest::MulticameraWorld scaled = world;
    for (auto& group : scaled.zRotationGroups) {
        group.second *= 10.0;
        for (auto& list : group.first) {
            for (ccCrspPairWeighted& c : list) {
                c.physical3D(c.physical3D() * 10.0);
            }
        }
    }
    for (auto& plate : scaled.arbitraryPlates) {
        for (auto& list : plate) {
            for (ccCrspPairWeighted& c : list) {
                c.physical3D(c.physical3D() * 10.0);
            }
        }
    }
    Report r1, r2;
    const Params a = calibrate(world, r1);
    const Params b = calibrate(scaled, r2);
    for (size_t i = 0; i < 2; ++i) {
        const auto& ma = a.physicalAtZEquals1FromImageParams()[i];
        const auto& mb = b.physicalAtZEquals1FromImageParams()[i];
        EXPECT_NEAR(ma.cameraScale().first(), mb.cameraScale().first(),
                    1e-9 * ma.cameraScale().first());
        EXPECT_NEAR(ma.lensDistParams()[0], mb.lensDistParams()[0], 1e-8);
        const ccXform<3> pa = a.cameraPoseInverses()[i].xform();
        const ccXform<3> pb = b.cameraPoseInverses()[i].xform();
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(pa.translation()[r] * 10.0, pb.translation()[r], 1e-6);
            for (int col = 0; col < 3; ++col) {
                EXPECT_NEAR(pa.matrix()(r, col), pb.matrix()(r, col), 1e-9);
            }
        }
        EXPECT_NEAR(r1.rmsZ[i], r2.rmsZ[i], 1e-9);
    }
}

// The unweighted overload (no data scale, weights 1) reaches the same calibration as the
// weighted one, and the first group's height is never read.
TEST(MulticameraCalibration, UnweightedOverloadAndTheFirstHeight) {
    cctest::RigOptions options;
    options.cameras = 2;
    options.partialVisibility = true;
    cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    // Not even a number: the first group's height is never read.
    world.zRotationGroups[0].second = std::nan("");
    Params weighted;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(options.model, world.zRotationGroups,
                                                          world.arbitraryPlates, weighted);
    Params unweighted;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
        options.model, world.zRotationGroupsUnweighted(), world.arbitraryPlatesUnweighted(),
        unweighted);
    EXPECT_EQ(weighted.calibrationPlatePoses()[0], cc3ZRotationXform());
    EXPECT_EQ(unweighted.calibrationPlatePoses()[0], cc3ZRotationXform());
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_LT(cctest::rigCameraErrors(weighted, world, i).mappingPx, 1e-6);
        EXPECT_LT(cctest::rigCameraErrors(unweighted, world, i).mappingPx, 1e-6);
    }
}

// Weights count: an observation of weight 0 does not pull the fit, but still counts in the
// largest error.
TEST(MulticameraCalibration, ZeroWeightObservationsDoNotPullTheFit) {
    cctest::RigOptions options;
    cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    ccCrspPairWeighted& outlier = world.arbitraryPlates[1].front().front();
    outlier.image(outlier.image() + ccVector<2>(40.0, -30.0));
    outlier.weight(0.0);
    Report report;
    const Params params = calibrate(world, report);
    EXPECT_LT(cctest::rigCameraErrors(params, world, 0).pose, 1e-6);
    EXPECT_NEAR(report.maxA[0], 50.0, 1e-4);
    EXPECT_LT(report.rmsA[0], 1e-6);
}

}  // namespace

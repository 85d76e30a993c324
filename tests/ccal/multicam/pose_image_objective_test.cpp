// The image-objective stage of the rig pose estimation against a known rig whose cameras have
// different distortion models: its exact gradient, exact data recovered, the image error lowered
// and the pose bias of the ray-space error removed on noisy data, its share of the progress
// estimate, and the ray objective left as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "ccal/calibration_options.h"
#include "ccal/multicam/pose_image_objective_stage.h"
#include "ccal/multicam/refine.h"
#include "ccal/platerig/image_error_differences.h"
#include "ccal/platerig/plate_rig.h"
#include "ccal/platerig/quaternion_chart.h"
#include "ccal/rig_pose.h"
#include "platform/base/exception.h"
#include "platform/core/progress.h"
#include "support/gradient_check.h"
#include "support/rig_pose_world.h"
#include "support/seed_statistics.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using S = ccPlateRigSelection;

// Two cameras of different models: a ray-space one and one fitted in the image error.
cctest::RigPoseCase twoModelRig(double noisePx, uint64_t seed = 11) {
    return {.models = {Defs::eRadial1Param, Defs::eSinTan},
            .zRotationPoses = 3,
            .arbitraryPoses = 3,
            .noisePx = noisePx,
            .seed = seed};
}

double correspondences(const cctest::RigPoseWorld& world) {
    double count = 0.0;
    for (const auto& group : world.zRotationGroups) {
        for (const auto& list : group.first) {
            count += static_cast<double>(list.size());
        }
    }
    for (const auto& group : world.arbitraryGroups) {
        for (const auto& list : group) {
            count += static_cast<double>(list.size());
        }
    }
    return count;
}

double imageError(const cctest::RigPoseWorld& world, const Params& params) {
    return cfMulticameraWeightedSquaredError(world.zRotationGroups, world.arbitraryGroups, params);
}

Params estimate(const cctest::RigPoseWorld& world, ccCalibrationObjective objective) {
    ccCalibrationOptions options;
    options.objective = objective;
    Params result;
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(world.intrinsics, world.zRotationGroups,
                                                           world.arbitraryGroups, result, options);
    return result;
}

// The stage's evaluation on a noisy rig of two models, at poses a little off the truth: every pose
// entry (cameras, Z-rotation and arbitrary plates), for the selections a per-parameter evaluation
// makes, agrees with central differences of 2 E, E the image error with each camera through its
// own model; the entries outside the selection are exactly 0.
TEST(RigPoseImageObjective, EvaluatesTheExactGradientWithPerCameraModels) {
    const cctest::RigPoseWorld world = cctest::makeRigPoseWorld(twoModelRig(0.3));
    const Params truth = cctest::truthParams(world);
    ccMulticameraSolverData data;
    data.fixedModels = truth.physicalAtZEquals1FromImageParams();
    data.setPlates(world.zRotationGroups, world.arbitraryGroups);
    const ccPlateRigLayout layout = ccPlateRigLayout::poseOnly(2, 3, 3);
    ccNMMatrix x(layout.n, 1);
    for (long i = 0; i < 2; ++i) {
        const cc3QuaternionXform& pose = truth.cameraPoseInverses()[static_cast<size_t>(i)];
        const ccQuaternionChart chart = cfQuaternionChart(pose.quaternion());
        cfPackCameraBlock(layout, i, world.intrinsics[static_cast<size_t>(i)], pose, chart,
                          x.data());
        data.cameraUnitValIndices.push_back(chart.index);
    }
    for (long k = 1; k < 3; ++k) {
        cfPackZRotationBlock(layout, k, truth.calibrationPlatePoses()[static_cast<size_t>(k)],
                             x.data());
    }
    for (long a = 0; a < 3; ++a) {
        const cc3QuaternionXform& pose =
            truth.arbitraryCalibrationPlatePoses()[static_cast<size_t>(a)];
        const ccQuaternionChart chart = cfQuaternionChart(pose.quaternion());
        cfPackArbitraryBlock(layout, a, pose, chart, x.data());
        data.arbitraryUnitValIndices.push_back(chart.index);
    }
    for (long j = 0; j < x.rows(); ++j) {
        x(j, 0) += 1e-4 * std::sin(1.3 * static_cast<double>(j));
    }
    ASSERT_EQ(data.layout(false, x).n, layout.n);
    const auto twoE = [&](const ccNMMatrix& at, const S& selection) {
        ccPlateRig rig(layout, at, data.cameraUnitValIndices, data.arbitraryUnitValIndices,
                       data.unpackHeights());
        rig.models = world.intrinsics;
        return 2.0 *
               cfPlateRigImageError(rig, data.zRotationViews(), data.arbitraryViews(), selection);
    };
    for (const S& selection : {S{}, S{.camera = 1}, S{.zPlate = 2}, S{.aPlate = 0}}) {
        SCOPED_TRACE(testing::Message() << "selection " << selection.camera << " "
                                        << selection.zPlate << " " << selection.aPlate);
        ccNMMatrix y(layout.n, 1);
        std::optional<double> objective;
        ASSERT_EQ(cfPlateRigSolverImageError(data, layout, x, selection, y, objective), 0);
        const double E2 = twoE(x, selection);
        ASSERT_TRUE(objective.has_value());
        EXPECT_NEAR(*objective, E2, 1e-12 * E2);
        for (long k = 0; k < layout.n; ++k) {
            if (!selection.shares(layout.ownerOf(k))) {
                EXPECT_EQ(y(k, 0), 0.0) << k;
                continue;
            }
            // Richardson-extrapolated central differences; the rounding of E over the step.
            const double h = 1e-6;
            const auto f = [&](const ccNMMatrix& at) { return twoE(at, selection); };
            const double reference = (4.0 * cctest::centralDifference(f, x, k, 0.5 * h) -
                                      cctest::centralDifference(f, x, k, h)) /
                                     3.0;
            EXPECT_NEAR(y(k, 0), reference, 1e-6 * std::fabs(reference) + 1e-13 * E2 / h)
                << "entry " << k;
        }
    }
}

// Exact data: from a start well off the truth (0.02 rad, a few per cent of the distances), the
// stage gives every pose back; the models are the caller's, the heights exact. Through the entry
// point (whose flow is exact already) the result is as exact.
TEST(RigPoseImageObjective, RecoversTheRigFromExactData) {
    const cctest::RigPoseWorld world = cctest::makeRigPoseWorld(twoModelRig(0.0));
    const Params truth = cctest::truthParams(world);
    Params start = truth;
    std::vector<cc3QuaternionXform> cameras = start.cameraPoseInverses();
    for (size_t i = 0; i < cameras.size(); ++i) {
        const ccXform<3> turn = cc3ZRotationXform(0.02, ccVector<3>(5.0, -3.0, 20.0)).xform();
        cameras[i] = cc3QuaternionXform(turn * cameras[i].xform());
    }
    start.cameraPoseInverses(cameras);
    std::vector<cc3QuaternionXform> aPoses = start.arbitraryCalibrationPlatePoses();
    const double c = std::cos(0.02), s = std::sin(0.02);
    const ccXform<3> tilt(ccMatrix<3>(1.0, 0.0, 0.0, 0.0, c, -s, 0.0, s, c),
                          ccVector<3>(2.0, 1.0, 0.0));
    for (cc3QuaternionXform& pose : aPoses) {
        pose = cc3QuaternionXform(tilt * pose.xform());
    }
    start.arbitraryCalibrationPlatePoses(aPoses);
    std::vector<cc3ZRotationXform> zPoses = start.calibrationPlatePoses();
    zPoses[1] = cc3ZRotationXform(zPoses[1].angle() + 0.02,
                                  zPoses[1].translation() + ccVector<3>(3.0, -2.0, 0.0));
    start.calibrationPlatePoses(zPoses);

    Params staged;
    cfRefineCameraPoseImageObjective(world.zRotationGroups, world.arbitraryGroups, start, staged);
    const Params entry = estimate(world, ccCalibrationObjective::eImage);
    for (const Params* result : {static_cast<const Params*>(&staged), &entry}) {
        const auto [rotation, translation] = cctest::largestPoseErrors(world, *result);
        EXPECT_LT(rotation, 1e-9);
        EXPECT_LT(translation, 1e-9 * 650.0);  // the cameras stand about 650 units away
        EXPECT_LT(std::sqrt(imageError(world, *result) / correspondences(world)), 1e-6);
        EXPECT_EQ(result->physicalAtZEquals1FromImageParams(), world.intrinsics);
        for (size_t g = 1; g < world.zRotationGroups.size(); ++g) {
            EXPECT_EQ(result->calibrationPlatePoses()[g].translation().z(),
                      world.zRotationGroups[g].second);
        }
    }
}

// Noisy data: the image error is lower than the ray objective's and only a little (the ray
// optimum is close), on the rig of two models and on one of four with partial visibility (empty
// lists, a camera that sees no Z-rotation pose).
TEST(RigPoseImageObjective, LowersTheImageErrorOnNoisyData) {
    const cctest::RigPoseCase four = cctest::fourCameraRig(
        {Defs::eRadial1Param, Defs::eSinTan, Defs::eRadialXY2Param, Defs::eRadial2Param}, 0.5);
    for (const cctest::RigPoseCase& c : {twoModelRig(0.5), four}) {
        SCOPED_TRACE(c.models.size());
        const cctest::RigPoseWorld world = cctest::makeRigPoseWorld(c);
        const double eRay = imageError(world, estimate(world, ccCalibrationObjective::eRay));
        const double eImage = imageError(world, estimate(world, ccCalibrationObjective::eImage));
        EXPECT_LT(eImage, eRay);
        EXPECT_GT(eImage, 0.5 * eRay);
    }
}

// The bias: the ray-space error places the cameras too close to the plates, by an amount that
// grows as the noise variance; the image error does not. 48 seeds at 2 px of noise (a large
// noise, so that the bias stands out of the spread), the same draws for both objectives: the
// shift from the ray estimate to the image estimate of each camera's distance from the world
// origin is many of its standard errors; the ray estimate's mean error is several of its own,
// the image estimate's within a few.
TEST(RigPoseImageObjective, RemovesTheDistanceBiasOfTheRayError) {
    constexpr int kSeeds = 48;
    std::vector<std::vector<double>> ray(2), image(2), shift(2);
    for (int seed = 1; seed <= kSeeds; ++seed) {
        cctest::RigPoseCase c = twoModelRig(2.0, static_cast<uint64_t>(seed));
        c.arbitraryPoses = 24;
        const cctest::RigPoseWorld world = cctest::makeRigPoseWorld(c);
        const Params r = estimate(world, ccCalibrationObjective::eRay);
        const Params m = estimate(world, ccCalibrationObjective::eImage);
        for (size_t i = 0; i < 2; ++i) {
            const double truth = world.worldToCamera[i].inverse().translation().length();
            const auto distanceError = [&](const Params& p) {
                return p.cameraPoseInverses()[i].xform().inverse().translation().length() - truth;
            };
            ray[i].push_back(distanceError(r));
            image[i].push_back(distanceError(m));
            shift[i].push_back(image[i].back() - ray[i].back());
        }
    }
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto [rayMean, raySe] = cctest::meanAndStandardError(ray[i]);
        const auto [imageMean, imageSe] = cctest::meanAndStandardError(image[i]);
        const auto [shiftMean, shiftSe] = cctest::meanAndStandardError(shift[i]);
        std::printf(
            "camera %zu distance error: ray %.4f +- %.4f, image %.4f +- %.4f, shift %.4f "
            "+- %.4f\n",
            i, rayMean, raySe, imageMean, imageSe, shiftMean, shiftSe);
        EXPECT_GT(shiftMean, 20.0 * shiftSe);
        EXPECT_LT(rayMean, -3.0 * raySe);
        EXPECT_LT(std::fabs(imageMean), 3.0 * imageSe);
    }
}

// Under a progress session: the estimation pass counts the stage as more work; the real pass
// gives the result of a run without a session.
TEST(RigPoseImageObjective, TakesPartInTheProgressEstimation) {
    const cctest::RigPoseWorld world = cctest::makeRigPoseWorld(twoModelRig(0.3));
    const auto work = [&](ccCalibrationObjective objective) {
        ccProgressSession session;
        return session.estimate([&]() { estimate(world, objective); });
    };
    EXPECT_GT(work(ccCalibrationObjective::eImage), work(ccCalibrationObjective::eRay));
    ccProgressSession session;
    Params tracked;
    session.run([&]() { tracked = estimate(world, ccCalibrationObjective::eImage); },
                [](double) {});
    const Params plain = estimate(world, ccCalibrationObjective::eImage);
    EXPECT_EQ(tracked.cameraPoseInverses(), plain.cameraPoseInverses());
    EXPECT_EQ(tracked.arbitraryCalibrationPlatePoses(), plain.arbitraryCalibrationPlatePoses());
}

// eRay is the estimation without options, bit for bit, for both forms of the data; with eImage the
// inputs are checked as there, and a refused input leaves the result as it was.
TEST(RigPoseImageObjective, TheRayObjectiveIsTheEstimationWithoutOptions) {
    const cctest::RigPoseWorld world = cctest::makeRigPoseWorld(twoModelRig(0.3));
    ccCalibrationOptions ray;
    ray.objective = ccCalibrationObjective::eRay;
    Params weighted, weightedRay, pairs, pairsRay;
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(world.intrinsics, world.zRotationGroups,
                                                           world.arbitraryGroups, weighted);
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(world.intrinsics, world.zRotationGroups,
                                                           world.arbitraryGroups, weightedRay, ray);
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(world.intrinsics, world.zRotationPairs(),
                                                           world.arbitraryPairs(), pairs);
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(world.intrinsics, world.zRotationPairs(),
                                                           world.arbitraryPairs(), pairsRay, ray);
    for (const auto& [a, b] : {std::pair{&weighted, &weightedRay}, std::pair{&pairs, &pairsRay}}) {
        EXPECT_EQ(a->cameraPoseInverses(), b->cameraPoseInverses());
        EXPECT_EQ(a->calibrationPlatePoses(), b->calibrationPlatePoses());
        EXPECT_EQ(a->arbitraryCalibrationPlatePoses(), b->arbitraryCalibrationPlatePoses());
    }

    // The unit-weight form is refined in the same image error as the weighted data of weight 1.
    ccCalibrationOptions image;
    image.objective = ccCalibrationObjective::eImage;
    Params fromPairs;
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
        world.intrinsics, world.zRotationPairs(), world.arbitraryPairs(), fromPairs, image);
    EXPECT_LT(imageError(world, fromPairs), imageError(world, pairs));

    Params untouched = weighted;
    EXPECT_THROW(cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
                     {}, world.zRotationGroups, world.arbitraryGroups, untouched, image),
                 ccInvariantFailure);
    EXPECT_THROW(cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
                     {world.intrinsics[0]}, world.zRotationPairs(), world.arbitraryPairs(),
                     untouched, image),
                 ccInvariantFailure);
    EXPECT_EQ(untouched.cameraPoseInverses(), weighted.cameraPoseInverses());
}

}  // namespace

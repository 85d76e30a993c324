// The image-objective stage of the rig calibrations against a known rig: exact data recovered,
// the image error lowered on noisy data, the focal-length bias of the ray-space error removed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "ccal/calibration_options.h"
#include "ccal/multicam/error_report.h"
#include "ccal/multicam/image_objective_stage.h"
#include "ccal/multicam/refine.h"
#include "platform/core/progress.h"
#include "support/multicamera_world.h"
#include "support/seed_statistics.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

struct Outcome {
    Params params;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
};

Outcome calibrate(const cctest::MulticameraWorld& world, ccCalibrationObjective objective,
                  bool uniformScale = false) {
    Outcome run;
    ccCalibrationOptions options;
    options.objective = objective;
    if (uniformScale) {
        cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
            world.options.model, world.zRotationGroups, world.arbitraryPlates, run.params, run.rmsZ,
            run.maxZ, run.rmsA, run.maxA, options);
    } else {
        cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
            world.options.model, world.zRotationGroups, world.arbitraryPlates, run.params, run.rmsZ,
            run.maxZ, run.rmsA, run.maxA, options);
    }
    return run;
}

double focalError(const Params& params, const cctest::MulticameraWorld& world) {
    return 1.0 / params.physicalAtZEquals1FromImageParams()[0].cameraScale().first() -
           world.cameras[0].fx;
}

// Exact data: the image objective recovers the rig for both ray-space models (two cameras).
TEST(ImageObjective, RecoversTheRigFromExactData) {
    for (const auto model : {Defs::eRadial1Param, Defs::eRadialXY2Param}) {
        SCOPED_TRACE(model);
        cctest::RigOptions options;
        options.cameras = 2;
        options.model = model;
        options.zRotationPoses = 4;
        options.arbitraryPoses = 5;
        const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
        const Outcome run = calibrate(world, ccCalibrationObjective::eImage);
        for (size_t i = 0; i < 2; ++i) {
            const cctest::RigErrors e = cctest::rigCameraErrors(run.params, world, i);
            EXPECT_LT(e.mappingPx, 1e-6);
            EXPECT_LT(e.pose, 1e-6);
        }
        EXPECT_LT(cctest::platePoseError(run.params, world), 1e-6);
        for (const double rms : run.rmsA) {
            EXPECT_LT(rms, 1e-6);
        }
    }
}

// Noisy data: the image objective's weighted squared image error is not above the ray
// objective's (it minimises it), and its report says so; for an image-error model the stage
// returns its start.
TEST(ImageObjective, LowersTheImageErrorOnNoisyDataAndLeavesImageErrorModels) {
    for (const auto model : {Defs::eRadial1Param, Defs::eRadialXY2Param}) {
        SCOPED_TRACE(model);
        cctest::RigOptions options;
        options.cameras = 2;
        options.model = model;
        options.noisePx = 0.3;
        options.partialVisibility = true;
        options.arbitraryPoses = 5;
        const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
        const Outcome ray = calibrate(world, ccCalibrationObjective::eRay);
        const Outcome image = calibrate(world, ccCalibrationObjective::eImage);
        const double eRay = cfMulticameraWeightedSquaredError(world.zRotationGroups,
                                                              world.arbitraryPlates, ray.params);
        const double eImage = cfMulticameraWeightedSquaredError(
            world.zRotationGroups, world.arbitraryPlates, image.params);
        EXPECT_LT(eImage, eRay);
        EXPECT_GT(eImage, 0.5 * eRay);  // a small move: the ray optimum is close
        double rmsRay = 0.0, rmsImage = 0.0;
        for (size_t a = 0; a < ray.rmsA.size(); ++a) {
            rmsRay += ray.rmsA[a] * ray.rmsA[a];
            rmsImage += image.rmsA[a] * image.rmsA[a];
        }
        EXPECT_LE(rmsImage, rmsRay);
    }
    {
        // The uniform-scale, zero-skew rig: the stage runs its solver variant.
        cctest::RigOptions options;
        options.cameras = 2;
        options.model = Defs::eRadial1Param;
        options.noisePx = 0.3;
        options.arbitraryPoses = 5;
        const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
        const Outcome ray = calibrate(world, ccCalibrationObjective::eRay, true);
        const Outcome image = calibrate(world, ccCalibrationObjective::eImage, true);
        const double eRay = cfMulticameraWeightedSquaredError(world.zRotationGroups,
                                                              world.arbitraryPlates, ray.params);
        const double eImage = cfMulticameraWeightedSquaredError(
            world.zRotationGroups, world.arbitraryPlates, image.params);
        EXPECT_LT(eImage, eRay);
        EXPECT_GT(eImage, 0.5 * eRay);
        const auto& scale = image.params.physicalAtZEquals1FromImageParams()[1].cameraScale();
        EXPECT_NEAR(scale.first(), scale.second(), 1e-12 * scale.first());
    }
    cctest::RigOptions options;
    options.model = Defs::eRadial2Param;
    options.noisePx = 0.3;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    const Outcome ray = calibrate(world, ccCalibrationObjective::eRay);
    Params out;
    cfRefineMulticameraImageObjective(world.zRotationGroups, world.arbitraryPlates, ray.params,
                                      false, out);
    EXPECT_EQ(out.physicalAtZEquals1FromImageParams()[0].cameraScale().first(),
              ray.params.physicalAtZEquals1FromImageParams()[0].cameraScale().first());
    // Counts that do not match the start are refused.
    Params shortStart = ray.params;
    shortStart.arbitraryCalibrationPlatePoses({});
    EXPECT_THROW(cfRefineMulticameraImageObjective(world.zRotationGroups, world.arbitraryPlates,
                                                   shortStart, false, out),
                 ccInvariantFailure);
}

// Under a progress session: the estimation pass computes nothing and counts the stage as more
// work; the real pass gives the result of a run without a session.
TEST(ImageObjective, TakesPartInTheProgressEstimation) {
    cctest::RigOptions options;
    options.noisePx = 0.2;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    const auto estimate = [&](ccCalibrationObjective objective) {
        ccProgressSession session;
        return session.estimate([&]() { calibrate(world, objective); });
    };
    EXPECT_GT(estimate(ccCalibrationObjective::eImage), estimate(ccCalibrationObjective::eRay));
    ccProgressSession session;
    Outcome tracked;
    session.run([&]() { tracked = calibrate(world, ccCalibrationObjective::eImage); },
                [](double) {});
    const Outcome plain = calibrate(world, ccCalibrationObjective::eImage);
    EXPECT_EQ(tracked.params.physicalAtZEquals1FromImageParams()[0].cameraScale().first(),
              plain.params.physicalAtZEquals1FromImageParams()[0].cameraScale().first());
}

// The bias: one camera, 0.2 px of noise, the same noise draws for both objectives. The image
// objective's mean focal-length error is within a few standard errors of zero. So is the
// ray-space path's now that it first fits the ray error in pixel units: the two agree to a
// tenth of a pixel on the same draws (the model's own evaluation alone came out 0.70 px low,
// the shift 0.68 px at 200 standard errors).
TEST(ImageObjective, RemovesTheFocalLengthBiasOfTheRayError) {
    constexpr int kSeeds = 32;
    std::vector<double> ray, image, shift;
    for (int seed = 1; seed <= kSeeds; ++seed) {
        cctest::RigOptions options;
        options.model = Defs::eRadial1Param;
        options.noisePx = 0.2;
        options.seed = static_cast<uint64_t>(seed);
        options.zRotationPoses = 4;
        options.arbitraryPoses = 16;
        const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
        const Outcome r = calibrate(world, ccCalibrationObjective::eRay);
        Params refined;
        cfRefineMulticameraImageObjective(world.zRotationGroups, world.arbitraryPlates, r.params,
                                          false, refined);
        ray.push_back(focalError(r.params, world));
        image.push_back(focalError(refined, world));
        shift.push_back(image.back() - ray.back());
    }
    const auto [rayMean, raySe] = cctest::meanAndStandardError(ray);
    const auto [imageMean, imageSe] = cctest::meanAndStandardError(image);
    const auto [shiftMean, shiftSe] = cctest::meanAndStandardError(shift);
    std::printf(
        "focal-length error: ray %.4f +- %.4f px, image %.4f +- %.4f px, shift %.4f +- %.4f\n",
        rayMean, raySe, imageMean, imageSe, shiftMean, shiftSe);
    // The same noise draws: the shift from the ray estimate to the image estimate is the bias.
    EXPECT_LT(std::fabs(shiftMean), 0.1);
    EXPECT_LT(std::fabs(rayMean), 3.0 * raySe);
    EXPECT_LT(std::fabs(imageMean), 3.0 * imageSe);
}

}  // namespace

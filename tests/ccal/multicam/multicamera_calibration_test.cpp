#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "ccal/multicamera.h"
#include "support/multicamera_world.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

TEST(MulticameraCalibration, Smoke) {
    cctest::RigSpec spec;
    spec.cameras = 2;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(spec);
    Params params;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    const auto t0 = std::chrono::steady_clock::now();
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
        spec.model, world.zRotationGroups, world.arbitraryPlates, params, rmsZ, maxZ, rmsA, maxA);
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("time %.3f s\n", dt);
    for (size_t i = 0; i < world.cameras.size(); ++i) {
        const cctest::RigErrors e = cctest::rigCameraErrors(params, world, i);
        std::printf("camera %zu: mapping %.3g px pose %.3g rmsZ %.3g rmsA %.3g\n", i, e.mappingPx,
                    e.pose, rmsZ[i], rmsA[i]);
    }
    std::printf("plates %.3g\n", cctest::platePoseError(params, world));
}

}  // namespace

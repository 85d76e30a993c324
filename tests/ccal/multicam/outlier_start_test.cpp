// The multi-camera calibration on data with a gross outlier: the planar calibration that starts
// each camera's coarse estimate tolerates it, and the entry point completes.

#include <gtest/gtest.h>

#include <vector>

#include "ccal/multicam/coarse.h"
#include "ccal/multicamera.h"
#include "platform/core/calib2.h"
#include "support/multicamera_world.h"
#include "support/planar_views.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// One camera, 5 plates of 108 points with 0.1 px of noise.
cctest::MulticameraWorld cleanWorld() {
    cctest::RigOptions options;
    options.noisePx = 0.1;
    options.zRotationPoses = 2;
    options.arbitraryPoses = 3;
    return cctest::makeMulticameraWorld(options);
}

// Every plate camera 0 sees, as views of the planar calibration.
std::vector<std::vector<ccCrspPairWeighted>> planarViews(const cctest::MulticameraWorld& world) {
    std::vector<std::vector<ccCrspPairWeighted>> views;
    for (const auto& group : world.zRotationGroups) {
        views.push_back(group.first[0]);
    }
    for (const auto& plate : world.arbitraryPlates) {
        views.push_back(plate[0]);
    }
    return views;
}

double startMappingErrorPx(const cctest::MulticameraWorld& world) {
    cc2XformCalib2 start;
    std::vector<double> err;
    std::vector<double> aux;
    start.init(planarViews(world), err, aux, world.options.model);
    return cctest::mappingErrorPx(start.intrinsicParams(), world.cameras[0], 150.0);
}

// One point of an arbitrary plate 60 px off (a wrong match) among 540: the planar calibration
// that starts the camera's coarse estimate leaves it out and gives the mapping back as the
// clean data do (within 0.1 px plus a quarter: dropping one point of 540 moves the estimate
// by a fraction of its noise; the plain start was 12.6 px off here). The entry point then
// completes; its refinement is least squares on every point, so its result is not held to the
// truth here.
TEST(MulticameraOutlierStart, OneGrossOutlierLeavesTheStartInTheBasin) {
    const double clean = startMappingErrorPx(cleanWorld());
    cctest::MulticameraWorld world = cleanWorld();
    ccCrspPairWeighted& wrong = world.arbitraryPlates[1][0][40];
    wrong.image(wrong.image() + ccVector<2>(60.0, 0.0));
    EXPECT_LT(startMappingErrorPx(world), 1.25 * clean + 0.1);

    Params coarse;
    EXPECT_NO_THROW(cfCalibrateMultiplateMulticameraCoarse(
        world.options.model, world.zRotationGroupsUnweighted(), world.arbitraryPlatesUnweighted(),
        coarse));
    Params params;
    std::vector<double> rmsZ;
    std::vector<double> maxZ;
    std::vector<double> rmsA;
    std::vector<double> maxA;
    EXPECT_NO_THROW(cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
        world.options.model, world.zRotationGroups, world.arbitraryPlates, params, rmsZ, maxZ, rmsA,
        maxA));
    ASSERT_EQ(params.physicalAtZEquals1FromImageParams().size(), 1u);
}

}  // namespace

// Progress of the calibration flows as a progress bar sees it: the estimation pass, then the
// real pass with its fractions and the opening of its outer blocks (the stages). These are
// structural checks, not timed ones: the fraction starts at 0, ends at 1 and never falls; the
// last stage begins before 0.95 (a bar does not sit at its end while work is to come); and the
// solvers' evaluations move the fraction inside their stages, so that no single step of it is
// half the bar (as a stage that reports nothing until it closes would make).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ccal/multicamera.h"
#include "ccal/rig_pose.h"
#include "ccal/single_camera.h"
#include "platform/core/progress.h"
#include "support/multicamera_world.h"
#include "support/rig_pose_world.h"
#include "support/single_camera_world.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

struct Trace {
    std::vector<double> fractions;
    double atLastOuterBlock = -1.0;
    int outerBlocks = 0;
};

Trace traced(const std::function<void()>& flow) {
    ccProgressSession session;
    EXPECT_GT(session.estimate(flow), 0.0);
    Trace trace;
    session.observeBlocks([&](const ccProgressSession::BlockEvent& e) {
        if (e.opened && e.depth == 1) {
            trace.atLastOuterBlock = e.fraction;
            ++trace.outerBlocks;
        }
    });
    session.run(flow, [&](double f) { trace.fractions.push_back(f); });
    return trace;
}

void expectProgressLikeABar(const Trace& t, const std::string& flow) {
    SCOPED_TRACE(flow);
    ASSERT_GE(t.fractions.size(), 3u);
    EXPECT_EQ(t.fractions.front(), 0.0);
    EXPECT_EQ(t.fractions.back(), 1.0);
    double largestStep = 0.0;
    for (size_t i = 1; i < t.fractions.size(); ++i) {
        EXPECT_GT(t.fractions[i], t.fractions[i - 1]) << i;
        largestStep = std::max(largestStep, t.fractions[i] - t.fractions[i - 1]);
    }
    EXPECT_LT(largestStep, 0.5);
    EXPECT_GE(t.outerBlocks, 1);
    EXPECT_GE(t.atLastOuterBlock, 0.0);
    EXPECT_LT(t.atLastOuterBlock, 0.95);
}

TEST(FlowProgress, TheMulticameraEntryPointProgressesLikeABar) {
    struct Case {
        Defs::ccCalib2DistortionModel model;
        int cameras;
    };
    for (const Case c : {Case{Defs::eRadial1Param, 1}, Case{Defs::eRadial2ParamProjection, 1},
                         Case{Defs::eRadial1Param, 2}, Case{Defs::eRadial2ParamProjection, 2}}) {
        cctest::RigOptions options;
        options.model = c.model;
        options.cameras = c.cameras;
        options.noisePx = 0.1;
        const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
        const Trace t = traced([&] {
            Params params;
            cfCalibrateMultiplateMulticameraZRotationAndArbitrary(c.model, world.zRotationGroups,
                                                                  world.arbitraryPlates, params);
        });
        // A coarse stage and a refinement for each camera, then the joint refinement.
        EXPECT_GE(t.outerBlocks, 2 * c.cameras + 1);
        expectProgressLikeABar(
            t, "model " + std::to_string(c.model) + ", " + std::to_string(c.cameras) + " cameras");
    }
}

TEST(FlowProgress, TheRigPoseAndTheSingleCameraPipelineProgressLikeABar) {
    const cctest::RigPoseWorld rig = cctest::makeRigPoseWorld(
        {.models = {Defs::eRadial2ParamProjection, Defs::eRadial1Param}, .noisePx = 0.1});
    expectProgressLikeABar(traced([&] {
                               Params params;
                               cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
                                   rig.intrinsics, rig.zRotationGroups, rig.arbitraryGroups,
                                   params);
                           }),
                           "rig pose");

    cctest::SingleCameraWorldOptions options;
    options.noisePx = 0.1;
    const cctest::SingleCameraWorld single =
        cctest::makeSingleCameraWorld(Defs::eRadial2ParamProjection, options);
    expectProgressLikeABar(traced([&] {
                               ccCameraCalibrationParams out;
                               cfComputeCalibrationSingleCamera_internal(
                                   Defs::eRadial2ParamProjection, single.V, single.plates,
                                   single.plateXforms, out);
                           }),
                           "single camera");
}

}  // namespace

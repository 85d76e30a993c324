#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "ccal/multicam/pose_squared_error.h"
#include "ccal/rig_pose.h"
#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/core/progress.h"
#include "support/rig_pose_world.h"

namespace {

using cctest::RigPoseCase;
using cctest::RigPoseWorld;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Defs = cc2XformCalib2Defs;

// Counts points over both kinds of group, whatever their weight. A Z-rotation group is a pair of
// per-camera lists and a height, hence group.first; an arbitrary group is the lists alone.
size_t correspondenceCount(const RigPoseWorld& world) {
    size_t count = 0;
    for (const auto& group : world.zRotationGroups) {
        for (const auto& list : group.first) {
            count += list.size();
        }
    }
    for (const auto& group : world.arbitraryGroups) {
        for (const auto& list : group) {
            count += list.size();
        }
    }
    return count;
}

// Every Z-rotation pose but the world frame's carries its group's height exactly; pose 0 is the
// identity whatever height group 0 was given.
void expectHeights(const RigPoseWorld& world, const Params& result) {
    // A fatal assertion leaves only this helper, not the calling test; it is here to keep the
    // indexing below in range.
    ASSERT_EQ(result.calibrationPlatePoses().size(), world.zRotationGroups.size());
    EXPECT_EQ(result.calibrationPlatePoses()[0].angle(), 0.0);
    EXPECT_EQ(result.calibrationPlatePoses()[0].translation(), ccVector<3>(0.0, 0.0, 0.0));
    // Compared without tolerance, since the height is an input copied through, not an unknown that
    // the refinement may move.
    for (size_t g = 1; g < world.zRotationGroups.size(); ++g) {
        EXPECT_EQ(result.calibrationPlatePoses()[g].translation().z(),
                  world.zRotationGroups[g].second);
    }
}

// The rig of four cameras with partial visibility (cctest::fourCameraRig).
RigPoseCase fourCameraRig(double noisePx = 0.0) {
    return cctest::fourCameraRig(
        {Defs::eRadial1Param, Defs::eSinTan, Defs::eRadial1Param, Defs::eSinTan}, noisePx);
}

struct TruthCase {
    // Also used as the suffix of the test's name, so it must be unique and made of letters and
    // digits only.
    std::string name;
    RigPoseCase rig;
    friend void PrintTo(const TruthCase& c, std::ostream* os) { *os << c.name; }
};

class RigPoseTruth : public ::testing::TestWithParam<TruthCase> {};

TEST_P(RigPoseTruth, ExactDataGiveEveryPoseBack) {
    const RigPoseWorld world = cctest::makeRigPoseWorld(GetParam().rig);
    Params pairs;
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(world.intrinsics, world.zRotationPairs(),
                                                           world.arbitraryPairs(), pairs);
    Params weighted;
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(world.intrinsics, world.zRotationGroups,
                                                           world.arbitraryGroups, weighted);
    for (const Params* result : {&pairs, &weighted}) {
        const cctest::RigPoseErrors e = cctest::largestPoseErrors(world, *result);
        EXPECT_LT(e.rotation, 1e-9);
        EXPECT_LT(e.translation, 1e-6);
        EXPECT_EQ(result->physicalAtZEquals1FromImageParams(), world.intrinsics);
        expectHeights(world, *result);
    }
}

// The cases grow from the smallest problem, where the only plate is the world itself and just the
// six values of one camera pose are unknown, to rigs that mix distortion models or need a chain of
// shared views.
const std::vector<TruthCase> kTruthCases = {
    {"OneCameraOneGroup",
     {.models = {Defs::eRadial1Param}, .zRotationPoses = 1, .arbitraryPoses = 0}},
    {"OneSinTanCameraManyPoses",
     {.models = {Defs::eSinTan}, .zRotationPoses = 4, .arbitraryPoses = 2}},
    {"TwoCamerasOfDifferentModels",
     {.models = {Defs::eRadial1Param, Defs::eSinTan}, .zRotationPoses = 3, .arbitraryPoses = 2}},
    {"FourCamerasLinkedThroughEachOther", fourCameraRig()},
    {"FourModelsInOneRig",
     {.models = {Defs::eLensDistData, Defs::eNoDistortion, Defs::eRadial2Param,
                 Defs::eRadialXY2Param},
      .zRotationPoses = 2,
      .arbitraryPoses = 2}},
};

INSTANTIATE_TEST_SUITE_P(Rigs, RigPoseTruth, ::testing::ValuesIn(kTruthCases),
                         [](const auto& info) { return info.param.name; });

TEST(RigPoseNoise, ErrorsFollowTheNoiseAndTheResidualReachesItsFloor) {
    // The same noise pattern at two levels: in the linear regime every pose error grows with
    // the noise, and the residual is that of the noise less the parameters' share.
    const RigPoseWorld small = cctest::makeRigPoseWorld(fourCameraRig(0.1));
    const RigPoseWorld large = cctest::makeRigPoseWorld(fourCameraRig(0.4));
    Params smallResult;
    Params largeResult;
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(small.intrinsics, small.zRotationGroups,
                                                           small.arbitraryGroups, smallResult);
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(large.intrinsics, large.zRotationGroups,
                                                           large.arbitraryGroups, largeResult);

    const cctest::RigPoseErrors e1 = cctest::largestPoseErrors(small, smallResult);
    const cctest::RigPoseErrors e4 = cctest::largestPoseErrors(large, largeResult);
    EXPECT_LT(e1.rotation, 3e-3);
    EXPECT_LT(e1.translation, 0.2);
    EXPECT_NEAR(e4.rotation / e1.rotation, 4.0, 0.2);
    EXPECT_NEAR(e4.translation / e1.translation, 4.0, 0.2);

    const double N = static_cast<double>(correspondenceCount(small));
    const double m = 6.0 * 4 + 3.0 * 3 + 6.0 * 3;
    const double floor = 0.1 * std::sqrt(2.0 * (1.0 - m / (2.0 * N)));
    const double rms = std::sqrt(cfCameraPoseMulticameraSquaredError(
                                     small.zRotationGroups, small.arbitraryGroups, smallResult) /
                                 N);
    EXPECT_NEAR(rms / floor, 1.0, 0.05);
    expectHeights(small, smallResult);
}

TEST(RigPoseUnits, TheWeightedEntryAnswersInTheCallersUnits) {
    // Millimetres and metres: the same rig, the translations a thousandth, the rotations equal.
    RigPoseCase millimetres = fourCameraRig(0.1);
    RigPoseCase metres = millimetres;
    metres.unit = 1e-3;
    const RigPoseWorld mm = cctest::makeRigPoseWorld(millimetres);
    const RigPoseWorld m = cctest::makeRigPoseWorld(metres);
    Params inMillimetres;
    Params inMetres;
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(mm.intrinsics, mm.zRotationGroups,
                                                           mm.arbitraryGroups, inMillimetres);
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(m.intrinsics, m.zRotationGroups,
                                                           m.arbitraryGroups, inMetres);
    for (size_t i = 0; i < mm.worldToCamera.size(); ++i) {
        const ccXform<3> a = inMillimetres.cameraPoseInverses()[i].xform();
        const ccXform<3> b = inMetres.cameraPoseInverses()[i].xform();
        EXPECT_LT(cctest::rotationError(a, b), 1e-9);
        EXPECT_LT((a.translation() * 1e-3 - b.translation()).length(), 1e-9);
    }
    for (size_t a = 0; a < mm.arbitraryPlateToWorld.size(); ++a) {
        const ccVector<3> ta = inMillimetres.arbitraryCalibrationPlatePoses()[a].translation();
        const ccVector<3> tb = inMetres.arbitraryCalibrationPlatePoses()[a].translation();
        EXPECT_LT((ta * 1e-3 - tb).length(), 1e-9);
    }
    expectHeights(m, inMetres);
    EXPECT_LT(cctest::largestPoseErrors(m, inMetres).translation, 2e-4);
}

TEST(RigPoseWeighted, AResultWhoseImageErrorIsNotFiniteIsEmpty) {
    // Camera 1 (no distortion) also reports a point of weight 0 at an image position so far out
    // that its squared error overflows: the refinement ignores it, the error check does not.
    RigPoseWorld world = cctest::makeRigPoseWorld(
        {.models = {Defs::eRadial1Param, Defs::eNoDistortion}, .zRotationPoses = 2});
    std::vector<ccCrspPairWeighted>& list = world.zRotationGroups[1].first[1];
    list.resize(3);
    list[2] = ccCrspPairWeighted(ccVector<2>(1e160, 1e160), list[2].physical3D(), 0.0);

    Params result;
    result.cameraPoseInverses({cc3QuaternionXform()});
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(world.intrinsics, world.zRotationGroups,
                                                           world.arbitraryGroups, result);
    EXPECT_TRUE(result.physicalAtZEquals1FromImageParams().empty());
    EXPECT_TRUE(result.cameraPoseInverses().empty());
    EXPECT_TRUE(result.calibrationPlatePoses().empty());
    EXPECT_TRUE(result.arbitraryCalibrationPlatePoses().empty());

    // Without the point the same call succeeds.
    list.resize(2);
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(world.intrinsics, world.zRotationGroups,
                                                           world.arbitraryGroups, result);
    EXPECT_EQ(result.cameraPoseInverses().size(), 2u);
    EXPECT_LT(cctest::largestPoseErrors(world, result).translation, 1e-6);
}

TEST(RigPoseProgress, TheEstimationPassShapesTheResultAndTheRunEndsAtOne) {
    const RigPoseWorld world = cctest::makeRigPoseWorld(fourCameraRig());
    Params result;
    const auto estimate = [&] {
        cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
            world.intrinsics, world.zRotationGroups, world.arbitraryGroups, result);
    };
    ccProgressSession session;
    EXPECT_GT(session.estimate(estimate), 0.0);
    EXPECT_EQ(result.cameraPoseInverses().size(), 4u);
    EXPECT_EQ(result.arbitraryCalibrationPlatePoses().size(), 3u);

    std::vector<double> fractions;
    session.run(estimate, [&](double f) { fractions.push_back(f); });
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_LT(cctest::largestPoseErrors(world, result).translation, 1e-6);
}

TEST(RigPoseProgress, AStopRequestEndsTheCallWithoutAResult) {
    const RigPoseWorld world = cctest::makeRigPoseWorld(fourCameraRig());
    Params result;
    // Raised before the call, so the solver meets a request that is already pending and must stop
    // without finishing.
    csys_attention_request();
    EXPECT_THROW(cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
                     world.intrinsics, world.zRotationPairs(), world.arbitraryPairs(), result),
                 ccOperationCancelled);
    // Without this the pending request could cancel later tests in the same process. EXPECT_THROW,
    // unlike ASSERT_THROW, carries on after a failure, so this line is reached either way.
    csys_attention_clear();
    EXPECT_TRUE(result.cameraPoseInverses().empty());
}

// A bad input, applied to a valid rig, and whether it applies to the unweighted entry too.
struct BadInput {
    std::string name;
    std::function<void(RigPoseWorld&)> spoil;
    // False for bad weights: the unweighted lists are pairs of points and carry no weight, so that
    // entry would see a valid rig.
    bool unweightedToo = true;
    friend void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }
};

// Each entry breaks one thing and leaves the rest of the rig valid, so a missing check cannot hide
// behind another. The indices used here need two cameras, two Z-rotation groups and one arbitrary
// group. The height is spoiled in group 1, since pose 0 does not depend on its group's height.
const std::vector<BadInput> kBadInputs = {
    {"NoIntrinsicModels", [](RigPoseWorld& w) { w.intrinsics.clear(); }},
    {"NoZRotationGroup", [](RigPoseWorld& w) { w.zRotationGroups.clear(); }},
    {"ZRotationGroupShort", [](RigPoseWorld& w) { w.zRotationGroups[1].first.pop_back(); }},
    {"FirstGroupShort", [](RigPoseWorld& w) { w.zRotationGroups[0].first.pop_back(); }},
    {"ArbitraryGroupLong", [](RigPoseWorld& w) { w.arbitraryGroups[0].emplace_back(); }},
    {"NonFiniteImage",
     [](RigPoseWorld& w) {
         auto& c = w.zRotationGroups[1].first[0][3];
         c.image(ccVector<2>(std::numeric_limits<double>::quiet_NaN(), 1.0));
     }},
    {"NonFinitePlatePoint",
     [](RigPoseWorld& w) {
         auto& c = w.arbitraryGroups[0][1][0];
         c.physical3D(ccVector<3>(0.0, std::numeric_limits<double>::infinity(), 0.0));
     }},
    {"NonFiniteHeight",
     [](RigPoseWorld& w) {
         w.zRotationGroups[1].second = std::numeric_limits<double>::quiet_NaN();
     }},
    {"NonFiniteIntrinsicModel",
     [](RigPoseWorld& w) { w.intrinsics[1].cameraSkew(std::numeric_limits<double>::infinity()); }},
    {"NonFiniteWeight",
     [](RigPoseWorld& w) {
         w.zRotationGroups[0].first[0][0].weight(std::numeric_limits<double>::quiet_NaN());
     },
     false},
    {"NegativeWeight", [](RigPoseWorld& w) { w.arbitraryGroups[0][0][2].weight(-1.0); }, false},
};

class RigPoseBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(RigPoseBadInput, IsRejectedBeforeTheResultIsTouched) {
    RigPoseWorld world = cctest::makeRigPoseWorld(
        {.models = {Defs::eRadial1Param, Defs::eSinTan}, .zRotationPoses = 2, .arbitraryPoses = 1});
    GetParam().spoil(world);
    // A recognisable pose, different from a default one, so that a result that was reset or
    // overwritten can be told from one left alone.
    const cc3QuaternionXform sentinel(cc3Quaternion(0.0, 1.0, 0.0, 0.0),
                                      ccVector<3>(1.0, 2.0, 3.0));
    Params result;
    result.cameraPoseInverses({sentinel});

    EXPECT_THROW(cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
                     world.intrinsics, world.zRotationGroups, world.arbitraryGroups, result),
                 ccInvariantFailure);
    if (GetParam().unweightedToo) {
        // The pairs are taken from the world after it was spoiled, so they carry the same defect.
        EXPECT_THROW(cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
                         world.intrinsics, world.zRotationPairs(), world.arbitraryPairs(), result),
                     ccInvariantFailure);
    }
    // Fatal, so that the sentinel is not read from an empty list if the call cleared the result.
    ASSERT_EQ(result.cameraPoseInverses().size(), 1u);
    EXPECT_EQ(result.cameraPoseInverses()[0], sentinel);
    EXPECT_TRUE(result.calibrationPlatePoses().empty());
}

INSTANTIATE_TEST_SUITE_P(Inputs, RigPoseBadInput, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return info.param.name; });

}  // namespace

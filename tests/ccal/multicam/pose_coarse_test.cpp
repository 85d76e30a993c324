#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ccal/multicam/pose_coarse.h"
#include "ccal/multicamera_errors.h"
#include "platform/base/exception.h"
#include "platform/core/calib2.h"
#include "platform/core/progress.h"
#include "support/rig_pose_world.h"

namespace {

using cctest::RigPoseWorld;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Defs = cc2XformCalib2Defs;

// Gives each pair the weight 1.0, because the single-view fit used below takes weighted lists;
// equal weights leave the fit unweighted in effect.
std::vector<ccCrspPairWeighted> unitWeights(const std::vector<ccMulticameraCrsp>& list) {
    std::vector<ccCrspPairWeighted> out;
    for (const ccMulticameraCrsp& c : list) {
        out.emplace_back(c.first, c.second, 1.0);
    }
    return out;
}

// Camera i's calibration placed by its own view of Z-rotation group 0, as the reference camera
// is placed.
cc2XformCalib2 placedOnGroup0(const RigPoseWorld& world, const ccMulticameraZRotationGroups& z,
                              size_t i) {
    cc2XformCalib2 calibration(world.intrinsics[i].computeParamsIntrinsic(),
                               ccCalib2ParamsExtrinsic());
    // The inner call fits a pose to the list and returns it; the outer call stores that pose in
    // the calibration. Both share one name and differ only in their argument.
    calibration.extrinsicXform(calibration.extrinsicXform(unitWeights(z[0].first[i])));
    return calibration;
}

// Z-rotation pose g as camera i alone sees it.
cc3ZRotationXform zPoseSeenBy(const RigPoseWorld& world, const ccMulticameraZRotationGroups& z,
                              size_t i, size_t g) {
    // Plate 0 is the world, so the stored extrinsic maps world to camera. Its inverse times the
    // fit of plate g (plate to camera) gives plate g to world.
    const cc2XformCalib2 calibration = placedOnGroup0(world, z, i);
    return cc3ZRotationXform(calibration.extrinsicXform().inverse() *
                             calibration.extrinsicXform(unitWeights(z[g].first[i])));
}

// One tolerance serves both the angle in radians and the translation in length units. The
// comparisons are strict, and a NaN error counts as not near.
bool near(const ccXform<3>& a, const ccXform<3>& b, double tol) {
    return cctest::rotationError(a, b) < tol && cctest::translationError(a, b) < tol;
}

// Every seventh point of a 9 x 7 plate: spread over all rows, never collinear.
std::vector<ccMulticameraCrsp> spreadPoints(const std::vector<ccMulticameraCrsp>& list,
                                            size_t count) {
    // Indices run 0, 7, 14 and so on. On a full list of 63 points a count of 9 ends at index 56; a
    // count of 10 would ask for index 63, and at() would throw.
    std::vector<ccMulticameraCrsp> out;
    for (size_t j = 0; j < count; ++j) {
        out.push_back(list.at(7 * j));
    }
    return out;
}

struct ReferenceCase {
    size_t count0;  // correspondences of cameras 0 and 1 on Z-rotation group 0
    size_t count1;
    size_t reference;
    // GoogleTest finds this by argument-dependent lookup and prints the counts instead of raw
    // bytes when a case fails.
    friend void PrintTo(const ReferenceCase& c, std::ostream* os) {
        *os << c.count0 << " vs " << c.count1;
    }
};

class PoseCoarseReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(PoseCoarseReference, TheCameraWithTheMostCorrespondencesPlacesTheGroups) {
    // With noise every camera sees the plate poses a little differently: the other Z-rotation
    // pose is the reference camera's view of it, and both cameras stand on their own view of
    // group 0 (the other one linked through it).
    const RigPoseWorld world = cctest::makeRigPoseWorld(
        {.models = {Defs::eRadial1Param, Defs::eSinTan}, .zRotationPoses = 2, .noisePx = 0.3});
    ccMulticameraZRotationGroups z = world.zRotationPairs();
    // Shrinking keeps the leading points. The same shortened lists feed both the tested call and
    // the expected fits, so the two can agree to 1e-12.
    z[0].first[0].resize(GetParam().count0);
    z[0].first[1].resize(GetParam().count1);

    Params result;
    cfCameraPoseMulticameraCoarse(world.intrinsics, z, world.arbitraryPairs(), result);

    const size_t ref = GetParam().reference;
    const ccXform<3> pose1 = result.calibrationPlatePoses()[1].xform();
    EXPECT_TRUE(near(pose1, zPoseSeenBy(world, z, ref, 1).xform(), 1e-12));
    // Guards the check above: if both cameras saw pose 1 alike, a wrong choice of reference would
    // go unnoticed. The index 1 - ref works only because the rig has two cameras.
    EXPECT_FALSE(near(pose1, zPoseSeenBy(world, z, 1 - ref, 1).xform(), 1e-7));
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(near(result.cameraPoseInverses()[i].xform(),
                         placedOnGroup0(world, z, i).extrinsicXform(), 1e-12));
    }
    // Exact equality, with no tolerance: pose 0 defines the world frame and is not the outcome of
    // a fit.
    EXPECT_EQ(result.calibrationPlatePoses()[0].xform(), ccXform<3>());
}

// Equal counts (63 and 63) go to the lower index, camera 0. The pairs 20/25 and 25/20 show that
// the count decides, not the position in the list.
INSTANTIATE_TEST_SUITE_P(Counts, PoseCoarseReference,
                         ::testing::Values(ReferenceCase{63, 63, 0}, ReferenceCase{20, 25, 1},
                                           ReferenceCase{25, 20, 0}));

class PoseCoarseLink : public ::testing::TestWithParam<size_t> {};

TEST_P(PoseCoarseLink, ACameraLinksThroughAnArbitraryPlateOfNinePoints) {
    // Camera 1 sees nothing but arbitrary pose 0, which the reference camera sees too.
    RigPoseWorld world = cctest::makeRigPoseWorld({.models = {Defs::eRadial1Param, Defs::eSinTan},
                                                   .zRotationPoses = 1,
                                                   .arbitraryPoses = 1,
                                                   .seesZ = {{true}, {false}}});
    // The lists are indexed by group first and camera second, while seesZ above is indexed by
    // camera first. So a[0][1] is camera 1's view of arbitrary pose 0, its only link to the world.
    ccMulticameraArbitraryPlates a = world.arbitraryPairs();
    const size_t count = GetParam();
    a[0][1] = spreadPoints(a[0][1], count);

    Params result;
    // Nine points are the fewest that link a camera here; with eight the view is not used and
    // camera 1 stays unplaced.
    if (count >= 9) {
        cfCameraPoseMulticameraCoarse(world.intrinsics, world.zRotationPairs(), a, result);
        EXPECT_TRUE(near(result.cameraPoseInverses()[1].xform(), world.worldToCamera[1], 1e-6));
        return;
    }
    // A try block rather than EXPECT_THROW, because the message is checked too. An exception of
    // another type escapes the catch and fails the test.
    try {
        cfCameraPoseMulticameraCoarse(world.intrinsics, world.zRotationPairs(), a, result);
        ADD_FAILURE() << "a camera linked through " << count << " points";
    } catch (const cc_MulticameraCalibrationDefs::BadParams& e) {
        EXPECT_EQ(e.message(), L"calib not set");
    }
    // The reference camera could be placed, yet no partial result is handed out.
    EXPECT_TRUE(result.cameraPoseInverses().empty());
}

INSTANTIATE_TEST_SUITE_P(Counts, PoseCoarseLink, ::testing::Values(9, 8));

TEST(PoseCoarse, AGroupNoCameraSeesCannotBeSet) {
    // Every camera is linked, but one Z-rotation group, or one arbitrary group, has only empty
    // lists.
    const RigPoseWorld world =
        cctest::makeRigPoseWorld({.models = {Defs::eRadial1Param, Defs::eRadial1Param},
                                  .zRotationPoses = 3,
                                  .arbitraryPoses = 2});
    for (const bool zRotation : {true, false}) {
        // Fresh copies in each round, so that only one kind of group is unseen at a time. Clearing
        // a list keeps its slot, and the group still has one list per camera.
        ccMulticameraZRotationGroups z = world.zRotationPairs();
        ccMulticameraArbitraryPlates a = world.arbitraryPairs();
        for (size_t i = 0; i < 2; ++i) {
            if (zRotation) {
                z[2].first[i].clear();
            } else {
                a[1][i].clear();
            }
        }
        Params result;
        try {
            cfCameraPoseMulticameraCoarse(world.intrinsics, z, a, result);
            ADD_FAILURE() << "an unseen group was placed";
        } catch (const cc_MulticameraCalibrationDefs::BadParams& e) {
            EXPECT_EQ(e.message(), L"calib not set");
        }
    }
}

TEST(PoseCoarse, AViewThatCannotBeFittedIsSkippedAndTheGroupPlacedThroughAnother) {
    // The reference camera sees arbitrary pose 0 with 3 points (no pose fit): camera 1, placed
    // through group 0, places it instead.
    const RigPoseWorld world = cctest::makeRigPoseWorld(
        {.models = {Defs::eRadial1Param, Defs::eSinTan}, .zRotationPoses = 1, .arbitraryPoses = 1});
    ccMulticameraZRotationGroups z = world.zRotationPairs();
    ccMulticameraArbitraryPlates a = world.arbitraryPairs();
    z[0].first[1].resize(40);  // camera 0 stays the reference
    a[0][0].resize(3);

    Params result;
    cfCameraPoseMulticameraCoarse(world.intrinsics, z, a, result);
    // Compared with the true pose: camera 1's view must be carried into the world through camera
    // 1's own pose, so an error in either would show here.
    EXPECT_TRUE(near(result.arbitraryCalibrationPlatePoses()[0].xform(),
                     world.arbitraryPlateToWorld[0], 1e-6));
    EXPECT_TRUE(near(result.cameraPoseInverses()[1].xform(), world.worldToCamera[1], 1e-6));
}

TEST(PoseCoarse, TheReferenceViewMustBeThereAndFit) {
    const RigPoseWorld world = cctest::makeRigPoseWorld(
        {.models = {Defs::eRadial1Param, Defs::eSinTan}, .zRotationPoses = 2});
    ccMulticameraZRotationGroups z = world.zRotationPairs();
    Params result;

    // No camera sees group 0.
    z[0].first[0].clear();
    z[0].first[1].clear();
    EXPECT_THROW(cfCameraPoseMulticameraCoarse(world.intrinsics, z, world.arbitraryPairs(), result),
                 ccInvariantFailure);

    // The reference camera (3 points against 2) cannot be fitted: the fit's own failure.
    const ccMulticameraZRotationGroups full = world.zRotationPairs();
    // Refilled from a fresh copy because z's lists were emptied above. With 3 points against 2,
    // camera 0 is the reference, and no other camera takes over when its fit fails.
    z[0].first[0].assign(full[0].first[0].begin(), full[0].first[0].begin() + 3);
    z[0].first[1].assign(full[0].first[1].begin(), full[0].first[1].begin() + 2);
    EXPECT_THROW(cfCameraPoseMulticameraCoarse(world.intrinsics, z, world.arbitraryPairs(), result),
                 ccException);
    // The same result object went through both failed calls, so this covers both.
    EXPECT_TRUE(result.cameraPoseInverses().empty());
}

TEST(PoseCoarse, TheEstimationPassGivesTheShapeWithoutComputing) {
    const RigPoseWorld world = cctest::makeRigPoseWorld(
        {.models = {Defs::eRadial1Param, Defs::eSinTan}, .zRotationPoses = 3, .arbitraryPoses = 2});
    Params result;
    {
        // The inner block ends the guard's lifetime before the checks begin.
        ccProgressEstimateScope estimating;
        cfCameraPoseMulticameraCoarse(world.intrinsics, world.zRotationPairs(),
                                      world.arbitraryPairs(), result);
    }
    // The intrinsics are already the real ones in this pass; the poses below are
    // default-constructed and only their number carries meaning.
    EXPECT_EQ(result.physicalAtZEquals1FromImageParams(), world.intrinsics);
    ASSERT_EQ(result.cameraPoseInverses().size(), 2u);
    ASSERT_EQ(result.calibrationPlatePoses().size(), 3u);
    ASSERT_EQ(result.arbitraryCalibrationPlatePoses().size(), 2u);
    for (const cc3QuaternionXform& pose : result.cameraPoseInverses()) {
        EXPECT_EQ(pose, cc3QuaternionXform());
    }
    for (const cc3ZRotationXform& pose : result.calibrationPlatePoses()) {
        EXPECT_EQ(pose, cc3ZRotationXform());
    }
    for (const cc3QuaternionXform& pose : result.arbitraryCalibrationPlatePoses()) {
        EXPECT_EQ(pose, cc3QuaternionXform());
    }
}

}  // namespace

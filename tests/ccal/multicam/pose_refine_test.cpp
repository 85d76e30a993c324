/*
 * Runs the multi-camera pose refinement on synthetic rigs whose true poses are known. Most tests
 * build a world, push its true poses off with perturbed, refine from there and let expectTruth
 * compare each pose with the world. The plain, normalized and subsampled entry points are each
 * exercised this way. The solver run beneath them is also called directly, to check what it
 * returns during a progress estimation and which malformed starts it rejects. Z-rotation pose 0
 * defines the world frame, so every start handed over as valid keeps it at exactly the identity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ccal/multicam/pose_refine.h"
#include "ccal/multicam/pose_solver.h"
#include "platform/base/exception.h"
#include "platform/core/progress.h"
#include "support/rig_pose_world.h"

namespace {

using cctest::RigPoseWorld;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Defs = cc2XformCalib2Defs;

// A start some way off the truth: every pose turned by a few hundredths of a radian and moved
// by a few units, the Z translations (which the refinement fixes) included.
Params perturbed(const Params& p) {
    // The offset is multiplied on the left, so it acts in the frame the pose maps into. The factor
    // k makes the offsets differ between poses, so they do not amount to one common motion: camera
    // 1 gets k = 2, hence (0.04, -0.015, 0.01) and a shift of (2, -3, 3), while arbitrary plate 0
    // gets k = -1.
    const auto turn = [](const cc3QuaternionXform& pose, double k) {
        const ccXform<3> delta =
            cctest::makeRigid(ccVector<3>(0.02 * k, -0.015, 0.01), ccVector<3>(2.0, -1.5 * k, 3.0));
        return cc3QuaternionXform(delta * pose.xform());
    };
    Params out = p;
    std::vector<cc3QuaternionXform> cameras = p.cameraPoseInverses();
    for (size_t i = 0; i < cameras.size(); ++i) {
        const ccVector<3> t = cameras[i].translation();
        cameras[i] = turn(cameras[i], 1.0 + i);
        // An exact comparison, made on the translation saved before the turn. The turn would
        // otherwise give such a camera the offset's own translation, (2, -1.5 k, 3). Its rotation
        // stays perturbed.
        if (t == ccVector<3>()) {
            cameras[i].translation(t);  // a camera at the world origin stays there
        }
    }
    std::vector<cc3ZRotationXform> zPoses = p.calibrationPlatePoses();
    // Starts at 1 because pose 0 has to remain the exact identity: the solver run refuses a start
    // in which it differs by as little as 1e-12.
    for (size_t g = 1; g < zPoses.size(); ++g) {
        zPoses[g] = cc3ZRotationXform(zPoses[g].angle() + 0.03,
                                      zPoses[g].translation() + ccVector<3>(3.0, -2.0, 5.0));
    }
    std::vector<cc3QuaternionXform> aPoses = p.arbitraryCalibrationPlatePoses();
    for (size_t a = 0; a < aPoses.size(); ++a) {
        aPoses[a] = turn(aPoses[a], -1.0 - a);
    }
    out.cameraPoseInverses(cameras);
    out.calibrationPlatePoses(zPoses);
    out.arbitraryCalibrationPlatePoses(aPoses);
    return out;
}

// One tolerance serves both the rotation and the translation errors. The loops run over the
// world's poses and index the result without a size check, so the result must hold at least as
// many of each kind.
void expectTruth(const RigPoseWorld& world, const Params& result, double tol) {
    for (size_t i = 0; i < world.worldToCamera.size(); ++i) {
        const ccXform<3> pose = result.cameraPoseInverses()[i].xform();
        EXPECT_LT(cctest::rotationError(world.worldToCamera[i], pose), tol) << "camera " << i;
        EXPECT_LT(cctest::translationError(world.worldToCamera[i], pose), tol) << "camera " << i;
    }
    for (size_t g = 0; g < world.zRotationPlateToWorld.size(); ++g) {
        const ccXform<3> pose = result.calibrationPlatePoses()[g].xform();
        EXPECT_LT(cctest::rotationError(world.zRotationPlateToWorld[g], pose), tol) << "Z " << g;
        EXPECT_LT(cctest::translationError(world.zRotationPlateToWorld[g], pose), tol) << "Z " << g;
    }
    for (size_t a = 0; a < world.arbitraryPlateToWorld.size(); ++a) {
        const ccXform<3> pose = result.arbitraryCalibrationPlatePoses()[a].xform();
        EXPECT_LT(cctest::rotationError(world.arbitraryPlateToWorld[a], pose), tol) << "A " << a;
        EXPECT_LT(cctest::translationError(world.arbitraryPlateToWorld[a], pose), tol) << "A " << a;
    }
}

TEST(PoseRefine, ConvergesFromAStartOffInEveryPoseAndKeepsTheHeights) {
    const RigPoseWorld world = cctest::makeRigPoseWorld(
        {.models = {Defs::eSinTan, Defs::eRadial1Param, Defs::eRadial1Param},
         .zRotationPoses = 4,
         .arbitraryPoses = 2});
    const Params start = perturbed(cctest::truthParams(world));
    Params result;
    cfRefineCameraPoseMulticamera(world.zRotationGroups, world.arbitraryGroups, start, result);
    expectTruth(world, result, 1e-6);
    // Exact equality, since the camera models are inputs that the refinement passes through and
    // does not adjust.
    EXPECT_EQ(result.physicalAtZEquals1FromImageParams(), world.intrinsics);
    for (size_t g = 1; g < world.heights.size(); ++g) {
        // Also exact, although the start was 5 units off in z. A height that had merely converged
        // would differ in its last digits, so it has to be taken from the groups.
        EXPECT_EQ(result.calibrationPlatePoses()[g].translation().z(), world.heights[g]);
    }
}

// Camera 0's translation has length zero here, so a length unit derived from it would mean
// dividing by zero. The normalized refinement must still reach the truth.
TEST(PoseRefine, ACameraAtTheWorldOriginLeavesTheLengthsUnscaled) {
    // Camera 0 stands at the origin of Z-rotation pose 0 looking up (so it cannot see that
    // pose); camera 1 looks down on all three from above.
    const ccXform<3> lookingUp;
    // A half turn about x followed by a lift of 900: (x, y, z) goes to (x, -y, 900 - z). The map
    // is its own inverse, so it reads the same from world to camera and back. The plate at height
    // 0 lies at depth 900, the one at 400 at depth 500.
    const ccXform<3> lookingDown(ccMatrix<3>(1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, -1.0),
                                 ccVector<3>(0.0, 0.0, 900.0));
    const auto zPose = [](double angle, const ccVector<3>& t) {
        return ccXform<3>(ccMatrix<3>(std::cos(angle), -std::sin(angle), 0.0, std::sin(angle),
                                      std::cos(angle), 0.0, 0.0, 0.0, 1.0),
                          t);
    };
    const RigPoseWorld world = cctest::makeRigPoseWorld(
        {.models = {Defs::eRadial1Param, Defs::eSinTan},
         .arbitraryPoses = 0,
         .cameraPoses = {lookingUp, lookingDown},
         .zRotationPlatePoses = {ccXform<3>(), zPose(0.4, {10.0, -5.0, 300.0}),
                                 zPose(-0.9, {-8.0, 6.0, 400.0})}});
    // Confirms the intended geometry before anything is refined: the plate of pose 0 lies in the
    // plane z = 0 through camera 0, at depth zero, and gives it no records.
    ASSERT_TRUE(world.zRotationGroups[0].first[0].empty());
    const Params start = perturbed(cctest::truthParams(world));
    // Guards the case under test; it relies on perturbed restoring a translation that was exactly
    // zero.
    ASSERT_EQ(start.cameraPoseInverses()[0].translation(), ccVector<3>());

    Params result;
    cfRefineCameraPoseMulticameraNormalized(world.zRotationGroups, world.arbitraryGroups, start,
                                            result);
    expectTruth(world, result, 1e-6);
}

struct SubsetCase {
    size_t records;  // of one list
    // Solver runs expected in total, the one on subsets included.
    int runs;
    friend void PrintTo(const SubsetCase& c, std::ostream* os) { *os << c.records << " records"; }
};

class PoseRefineSubsets : public ::testing::TestWithParam<SubsetCase> {};

TEST_P(PoseRefineSubsets, AListOfMoreThanHundredRecordsAddsAFirstRunOnSubsets) {
    RigPoseWorld world = cctest::makeRigPoseWorld(
        {.models = {Defs::eRadial1Param, Defs::eSinTan}, .zRotationPoses = 2, .arbitraryPoses = 1});
    // One list grown to the size under test by repeating its records.
    std::vector<ccCrspPairWeighted>& list = world.arbitraryGroups[0][1];
    // The copy fixes the cycle length while the list grows. With 40 original records, record 40
    // repeats record 0 and record 85 repeats record 5. The original list must not be empty, as its
    // size is the divisor.
    const std::vector<ccCrspPairWeighted> once = list;
    while (list.size() < GetParam().records) {
        list.push_back(once[list.size() % once.size()]);
    }
    // Matters when the list was longer than the wanted size from the start: the loop then adds
    // nothing and this cuts it down.
    list.resize(GetParam().records);
    const Params start = perturbed(cctest::truthParams(world));

    // Runs counted by the work the estimation pass reports, against one run on all data (the
    // subset run, of at most one observation fewer, reports nearly as much).
    const auto work = [&](const auto& refine) {
        // A fresh session for each measurement keeps the counts independent. The poses written
        // during the estimate are dropped; only the reported work is used.
        ccProgressSession session;
        Params shaped;
        return session.estimate(
            [&] { refine(world.zRotationGroups, world.arbitraryGroups, start, shaped); });
    };
    const double oneRun = work(cfRunCameraPoseMulticameraSolver);
    // The ratio to a single run reads as a number of runs. For work proportional to observations,
    // dropping one of at least 101 gives no less than 2 - 1/101, about 1.9901, which is still
    // within 0.01 of 2.
    EXPECT_NEAR(work(cfRefineCameraPoseMulticameraSubsampled) / oneRun, GetParam().runs, 0.01);

    Params result;
    cfRefineCameraPoseMulticameraSubsampled(world.zRotationGroups, world.arbitraryGroups, start,
                                            result);
    expectTruth(world, result, 1e-6);
}

// The two sizes on either side of the threshold: 100 records still mean a single run, 101 are the
// first to add another.
INSTANTIATE_TEST_SUITE_P(Sizes, PoseRefineSubsets,
                         ::testing::Values(SubsetCase{100, 1}, SubsetCase{101, 2}));

// The start is off the truth, so getting it back bit for bit shows that no solving took place,
// while the result still has the full set of poses for code that continues from it.
TEST(PoseRefine, TheEstimationPassReturnsTheStart) {
    const RigPoseWorld world = cctest::makeRigPoseWorld(
        {.models = {Defs::eRadial1Param}, .zRotationPoses = 2, .arbitraryPoses = 1});
    const Params start = perturbed(cctest::truthParams(world));
    Params result;
    {
        // Estimation mode lasts as long as this object, so the inner braces end it before the
        // comparisons.
        ccProgressEstimateScope estimating;
        cfRunCameraPoseMulticameraSolver(world.zRotationGroups, world.arbitraryGroups, start,
                                         result);
    }
    EXPECT_EQ(result.cameraPoseInverses(), start.cameraPoseInverses());
    EXPECT_EQ(result.calibrationPlatePoses(), start.calibrationPlatePoses());
    EXPECT_EQ(result.arbitraryCalibrationPlatePoses(), start.arbitraryCalibrationPlatePoses());
}

TEST(PoseRefine, IterationLimitByTheModelOfCameraZero) {
    // The number of parameters does not decide the limit: eRadialXY2Param has the lower one,
    // eRadial2Param the higher.
    const std::vector<std::pair<Defs::ccCalib2DistortionModel, long>> cases = {
        {Defs::eRadial1Param, 200},   {Defs::eNoDistortion, 200},
        {Defs::eRadialXY2Param, 200}, {Defs::eSinTan, 800},
        {Defs::eLensDistData, 800},   {Defs::eRadial2ParamProjection, 800},
        {Defs::eRadial2Param, 800}};
    for (const auto& [model, limit] : cases) {
        EXPECT_EQ(cfCameraPoseSolverIterationLimit(model), limit) << model;
    }
}

// A start that breaks one of the run's preconditions.
struct BrokenStart {
    // Also used as the test name suffix, so it must be unique and made of letters, digits or
    // underscores.
    std::string name;
    // Changes the start, the groups or both in place; each case breaks a single condition.
    std::function<void(Params&, ccMulticameraZRotationGroupsWeighted&)> spoil;
    friend void PrintTo(const BrokenStart& c, std::ostream* os) { *os << c.name; }
};

class PoseRefineRunChecks : public ::testing::TestWithParam<BrokenStart> {};

TEST_P(PoseRefineRunChecks, AreInvariantFailures) {
    const RigPoseWorld world = cctest::makeRigPoseWorld(
        {.models = {Defs::eRadial1Param, Defs::eRadial1Param}, .zRotationPoses = 2});
    // Begins from the true poses, so the spoiled item is the only possible reason for the
    // exception.
    Params start = cctest::truthParams(world);
    ccMulticameraZRotationGroupsWeighted z = world.zRotationGroups;
    GetParam().spoil(start, z);
    Params result;
    EXPECT_THROW(cfRunCameraPoseMulticameraSolver(z, world.arbitraryGroups, start, result),
                 ccInvariantFailure);
    // The result was default-constructed, so its being empty shows that the checks come before any
    // output is written.
    EXPECT_TRUE(result.cameraPoseInverses().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Starts, PoseRefineRunChecks,
    ::testing::Values(BrokenStart{"PoseZeroMoved",
                                  [](Params& p, ccMulticameraZRotationGroupsWeighted&) {
                                      std::vector<cc3ZRotationXform> z = p.calibrationPlatePoses();
                                      // A shift this small is far below any practical tolerance,
                                      // so the case pins an exact test against the identity. The
                                      // next case does the same for the angle.
                                      z[0] = cc3ZRotationXform(0.0, ccVector<3>(0.0, 0.0, 1e-12));
                                      p.calibrationPlatePoses(z);
                                  }},
                      BrokenStart{"PoseZeroTurned",
                                  [](Params& p, ccMulticameraZRotationGroupsWeighted&) {
                                      std::vector<cc3ZRotationXform> z = p.calibrationPlatePoses();
                                      z[0] = cc3ZRotationXform(1e-12, ccVector<3>());
                                      p.calibrationPlatePoses(z);
                                  }},
                      BrokenStart{"FewerCameraPosesThanModels",
                                  [](Params& p, ccMulticameraZRotationGroupsWeighted&) {
                                      // Leaves one camera pose for two camera models.
                                      p.cameraPoseInverses({p.cameraPoseInverses()[0]});
                                  }},
                      BrokenStart{"GroupShort",
                                  [](Params&, ccMulticameraZRotationGroupsWeighted& z) {
                                      // Each group holds one list per camera; dropping the last
                                      // leaves group 1 with one list for two cameras.
                                      z[1].first.pop_back();
                                  }},
                      BrokenStart{"PoseMissingForAGroup",
                                  [](Params& p, ccMulticameraZRotationGroupsWeighted&) {
                                      // Leaves one plate pose for two Z-rotation groups.
                                      p.calibrationPlatePoses({p.calibrationPlatePoses()[0]});
                                  }}),
    [](const auto& info) { return info.param.name; });

}  // namespace

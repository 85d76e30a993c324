// The rig result's value semantics, its projection and its conversion, and the data scaling
// and error report of the calibrations.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ccal/multicam/data_scale.h"
#include "ccal/multicam/error_report.h"
#include "ccal/multicamera.h"
#include "ccal/platerig/refinement_layers.h"
#include "platform/base/exception.h"
#include "support/multicamera_world.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// Checks default construction, moves and setters against one untouched reference rig of two
// cameras. Emptiness is checked on the vectors themselves, so a default object and a moved-from
// one both have to hand back lists of length 0.
TEST(MulticameraParams, ValueSemantics) {
    cctest::RigOptions options;
    options.cameras = 2;
    const Params full = cctest::truthParams(cctest::makeMulticameraWorld(options));
    const Params empty;
    EXPECT_TRUE(empty.physicalAtZEquals1FromImageParams().empty());
    EXPECT_TRUE(empty.cameraPoseInverses().empty());
    EXPECT_TRUE(empty.calibrationPlatePoses().empty());
    EXPECT_TRUE(empty.arbitraryCalibrationPlatePoses().empty());

    // The move works on a copy, so the reference rig still holds the values that the later
    // comparisons need.
    Params source = full;
    Params moved(std::move(source));
    EXPECT_EQ(moved.cameraPoseInverses(), full.cameraPoseInverses());
    EXPECT_TRUE(source.physicalAtZEquals1FromImageParams().empty());  // NOLINT: moved-from
    EXPECT_TRUE(source.arbitraryCalibrationPlatePoses().empty());     // NOLINT
    Params assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(moved.cameraPoseInverses().empty());     // NOLINT
    EXPECT_TRUE(moved.calibrationPlatePoses().empty());  // NOLINT
    // Moving an object onto itself must keep its content. An assignment that cleared the target
    // before taking from the source would leave both empty, as they are the same object here.
    Params& alias = assigned;
    assigned = std::move(alias);
    EXPECT_EQ(assigned.calibrationPlatePoses(), full.calibrationPlatePoses());
    EXPECT_EQ(assigned.physicalAtZEquals1FromImageParams(),
              full.physicalAtZEquals1FromImageParams());

    // The setters do not compare lengths; keeping them consistent is the filler's duty.
    Params inconsistent = full;
    // Three models against the rig's two poses: both lengths stand side by side, so each setter
    // replaces its own list only.
    std::vector<ccPhysicalAtZEquals1FromImageParams> three(3);
    inconsistent.physicalAtZEquals1FromImageParams(three);
    EXPECT_EQ(inconsistent.physicalAtZEquals1FromImageParams().size(), 3u);
    EXPECT_EQ(inconsistent.cameraPoseInverses().size(), 2u);
}

TEST(MulticameraParams, InvWarpPointProjectsThroughTheCamera) {
    cctest::RigOptions options;
    options.cameras = 2;
    options.model = cc2XformCalib2Defs::eRadial2Param;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    const Params p = cctest::truthParams(world);
    // Every observation is reproduced.
    for (size_t i = 0; i < 2; ++i) {
        for (const ccCrspPairWeighted& c : world.arbitraryPlates[2][i]) {
            // The plate pose first carries the plate point into the world, because invWarpPoint
            // takes world coordinates and applies the pose and model of camera i itself.
            const ccVector<2> q =
                p.invWarpPoint(world.arbitraryPoses[2] * c.physical3D(), static_cast<long>(i));
            EXPECT_LT((q - c.image()).length(), 1e-9);
        }
    }
    // A point on the camera's focal plane (Kz = 0) gives exactly (0, 0).
    const ccXform<3> cameraToWorld = world.worldToCamera[1].inverse();
    // The point is built in camera 1's own frame with depth 0, where a division by the depth has
    // no finite result, and is then carried into the world by the inverse pose.
    EXPECT_EQ(p.invWarpPoint(cameraToWorld * ccVector<3>(3.0, -2.0, 0.0), 1),
              ccVector<2>(0.0, 0.0));
    // A camera index outside the cameras (or one with a pose but no model) is rejected.
    EXPECT_THROW(p.invWarpPoint(ccVector<3>(), 2), ccInvariantFailure);
    // The index is a signed long, so a negative value can be passed and needs its own rejection;
    // with two cameras only 0 and 1 are valid.
    EXPECT_THROW(p.invWarpPoint(ccVector<3>(), -1), ccInvariantFailure);
    Params fewerModels = p;
    fewerModels.physicalAtZEquals1FromImageParams({p.physicalAtZEquals1FromImageParams()[0]});
    EXPECT_THROW(fewerModels.invWarpPoint(ccVector<3>(), 1), ccInvariantFailure);
}

// Each resulting calibration must map world points to the images its camera observed, which ties
// the order of the output to the order of the cameras.
TEST(MulticameraParams, ConvertGivesOneCalibrationPerCamera) {
    cctest::RigOptions options;
    options.cameras = 2;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    const Params p = cctest::truthParams(world);
    // The output starts longer than the result, so five entries have to become two; appending or
    // overwriting in place would leave stale ones.
    std::vector<cc2XformCalib2> out(5);
    cfConvert(p, out);
    ASSERT_EQ(out.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        for (const ccCrspPairWeighted& c : world.zRotationGroups[1].first[i]) {
            const ccVector<2> q = out[i].imageFromWorld(world.zRotationPoses[1] * c.physical3D());
            EXPECT_LT((q - c.image()).length(), 1e-9);
        }
    }
    std::vector<cc2XformCalib2> fresh;
    cfConvert(p, fresh);
    EXPECT_EQ(fresh.size(), 2u);
    // An empty rig is valid input and clears the two entries left by the call before.
    cfConvert(Params(), fresh);
    EXPECT_TRUE(fresh.empty());

    // Unequal lengths are rejected, and the output stays as it was.
    Params bad = p;
    bad.physicalAtZEquals1FromImageParams({p.physicalAtZEquals1FromImageParams()[0]});
    // Three entries match neither the one model nor the two poses, so any resize before the length
    // check would show.
    std::vector<cc2XformCalib2> kept(3);
    EXPECT_THROW(cfConvert(bad, kept), ccInvariantFailure);
    EXPECT_EQ(kept.size(), 3u);
}

// Builds Z-rotation groups from plate points indexed by group, camera and point. Image points stay
// at their default, weights are 1 and heights 0, since the expected scales below follow from the
// plate points alone.
ccMulticameraZRotationGroupsWeighted groupsOf(
    const std::vector<std::vector<std::vector<ccVector<3>>>>& points) {
    ccMulticameraZRotationGroupsWeighted groups;
    for (const auto& group : points) {
        std::vector<std::vector<ccCrspPairWeighted>> perCamera;
        for (const auto& list : group) {
            // The camera's list is added before its points are read, so a camera without points
            // still gets an empty list that counts.
            perCamera.emplace_back();
            for (const ccVector<3>& P : list) {
                perCamera.back().emplace_back(ccVector<2>(), P, 1.0);
            }
        }
        groups.emplace_back(perCamera, 0.0);
    }
    return groups;
}

TEST(MulticameraDataScale, FromTheSpreadOfThePlatePoints) {
    const ccMulticameraArbitraryPlatesWeighted none;
    // Identical X and Y everywhere: no spread, scale 1. One correspondence: 2 samples, scale 1.
    EXPECT_EQ(
        cfCalibrationDataScale(
            groupsOf({{{ccVector<3>(2, 2, 0), ccVector<3>(2, 2, 5), ccVector<3>(2, 2, 1)}}}), none),
        1.0);
    // The samples 1 and 7 do have a spread, so the scale of 1 comes from having too few samples,
    // not from a zero deviation.
    EXPECT_EQ(cfCalibrationDataScale(groupsOf({{{ccVector<3>(1, 7, 0)}}}), none), 1.0);
    // Samples {0, 4, 0, 4}: stdDev 2, 4 samples in 1 list: sqrt(4) / 2 * 15 / sqrt(12).
    const auto two = groupsOf({{{ccVector<3>(0, 4, 9), ccVector<3>(4, 0, -9)}}});
    // The Z values 9 and -9 do not enter. The deviation divides by the number of samples: sqrt(16
    // / 4) = 2, where dividing by 3 would give about 2.31. The scale is about 4.33.
    EXPECT_DOUBLE_EQ(cfCalibrationDataScale(two, none), 15.0 / std::sqrt(12.0));
    // An empty list of a camera that does not see a pose counts in L and lowers the scale.
    const auto withEmpty = groupsOf({{{ccVector<3>(0, 4, 9), ccVector<3>(4, 0, -9)}, {}}});
    EXPECT_DOUBLE_EQ(cfCalibrationDataScale(withEmpty, none),
                     std::sqrt(2.0) / 2.0 * 15.0 / std::sqrt(12.0));
    // The arbitrary plates count too.
    const ccMulticameraArbitraryPlatesWeighted emptyPlate{{{}, {}}};
    // One list with points and the plate's two empty ones make L = 3, with still 4 samples, which
    // gives a scale of 2.5.
    EXPECT_DOUBLE_EQ(cfCalibrationDataScale(two, emptyPlate),
                     std::sqrt(4.0 / 3.0) / 2.0 * 15.0 / std::sqrt(12.0));
}

TEST(MulticameraDataScale, ScalesDataAndParams) {
    cctest::RigOptions options;
    options.cameras = 2;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    auto z = world.zRotationGroups;
    auto a = world.arbitraryPlates;
    // Scaling works in place on copies, so the world keeps the original values. The factors 0.5
    // here and 2 below are powers of two, which multiply without rounding and allow exact
    // comparison.
    cfScaleCalibrationData(z, a, 0.5);
    // The second member is the group's height, a length, so it must scale along with the points.
    EXPECT_EQ(z[2].second, 0.5 * world.zRotationGroups[2].second);
    const ccCrspPairWeighted& c = z[1].first[1][3];
    EXPECT_EQ(c.physical3D(), world.zRotationGroups[1].first[1][3].physical3D() * 0.5);
    EXPECT_EQ(c.image(), world.zRotationGroups[1].first[1][3].image());
    EXPECT_EQ(a[0][0][0].physical3D(), world.arbitraryPlates[0][0][0].physical3D() * 0.5);

    const Params p = cctest::truthParams(world);
    const Params s = cfScaleCalibrationParams(p, 2.0);
    EXPECT_EQ(s.cameraPoseInverses()[1].translation(),
              p.cameraPoseInverses()[1].translation() * 2.0);
    EXPECT_EQ(s.cameraPoseInverses()[1].quaternion(), p.cameraPoseInverses()[1].quaternion());
    EXPECT_EQ(s.calibrationPlatePoses()[2].translation(),
              p.calibrationPlatePoses()[2].translation() * 2.0);
    EXPECT_EQ(s.calibrationPlatePoses()[2].angle(), p.calibrationPlatePoses()[2].angle());
    EXPECT_EQ(s.arbitraryCalibrationPlatePoses()[0].translation(),
              p.arbitraryCalibrationPlatePoses()[0].translation() * 2.0);
    // A model maps images to the plane Z = 1, where coordinates are ratios of lengths; a common
    // length factor cancels, so the models stay as they are.
    EXPECT_EQ(s.physicalAtZEquals1FromImageParams(), p.physicalAtZEquals1FromImageParams());
}

TEST(MulticameraErrorReport, PerCameraRmsAndLargestError) {
    cctest::RigOptions options;
    options.cameras = 2;
    cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    const Params p = cctest::truthParams(world);
    // Camera 1 sees no arbitrary plate; camera 0 has two disturbed observations, one of weight
    // 3 (3, 4 px off) and one of weight 0 (12 px off).
    for (auto& plate : world.arbitraryPlates) {
        plate[1].clear();
    }
    std::vector<ccCrspPairWeighted>& list = world.arbitraryPlates[0][0];
    list[0].image(list[0].image() + ccVector<2>(3.0, 4.0));
    list[0].weight(3.0);
    list[1].image(list[1].image() + ccVector<2>(0.0, 12.0));
    list[1].weight(0.0);
    // The denominator of the expected RMS: the weights of all camera 0 observations on the
    // arbitrary plates, summed after the two changes so that the 3 and the 0 are included.
    double weights = 0.0;
    for (const auto& plate : world.arbitraryPlates) {
        for (const ccCrspPairWeighted& c : plate[0]) {
            weights += c.weight();
        }
    }
    // The outputs start with wrong lengths and values, so the report has to replace them with one
    // entry per camera.
    std::vector<double> rmsZ{9.0}, maxZ, rmsA, maxA{1.0, 2.0, 3.0};
    cfComputeMulticameraErrorReport(world.zRotationGroups, world.arbitraryPlates, p, rmsZ, maxZ,
                                    rmsA, maxA);
    ASSERT_EQ(rmsZ.size(), 2u);
    ASSERT_EQ(maxA.size(), 2u);
    EXPECT_LT(rmsZ[0], 1e-9);
    EXPECT_LT(maxZ[1], 1e-9);
    // The largest error ignores weights: the observation of weight 0 still sets it to 12, above
    // the 5 of the other.
    EXPECT_NEAR(maxA[0], 12.0, 1e-9);
    // The offset (3, 4) has length 5 and adds 3 * 25 = 75; the 12 px error adds nothing at weight
    // 0.
    EXPECT_NEAR(rmsA[0], std::sqrt(3.0 * 25.0 / weights), 1e-9);
    // Without observations the sum of weights is 0, and the report gives 0 instead of the NaN of 0
    // / 0.
    EXPECT_EQ(rmsA[1], 0.0);
    EXPECT_EQ(maxA[1], 0.0);
}

}  // namespace

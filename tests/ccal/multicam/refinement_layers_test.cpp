#include "ccal/platerig/refinement_layers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "ccal/multicamera.h"
#include "ccal/multiplate/multiplate_params.h"

namespace {

using List = std::vector<ccCrspPairWeighted>;

// Pair k has image (u0 + k, 2k), plate point (k, 1, 0) and weight 1, so an expected value follows
// directly from a pair's index: points(4, 100.0)[3] has image (103, 6).
List points(int count, double u0) {
    List list;
    for (int k = 0; k < count; ++k) {
        list.emplace_back(ccVector<2>(u0 + k, 2.0 * k), ccVector<3>(k, 1.0, 0.0), 1.0);
    }
    return list;
}

// A rig of two cameras: one Z-rotation plate at height 2 and one arbitrary plate, camera i's
// images starting at u = 100 i.
struct Rig {
    // Indexed by plate, then camera, then pair; the double beside a Z-rotation plate's lists is
    // its height. The list lengths 3, 2, 1 and 4 all differ, so a mix-up of cameras or plates
    // changes the counts.
    std::vector<std::pair<std::vector<List>, double>> z{{{points(3, 0.0), points(2, 100.0)}, 2.0}};
    std::vector<std::vector<List>> a{{points(1, 0.0), points(4, 100.0)}};
};

}  // namespace

TEST(RefinementLayers, NormalisationMapsEachCamerasListsThroughItsOwnTransform) {
    Rig rig;
    std::vector<std::vector<ccVector<2>>> images(2);
    cfAppendCameraImages(rig.z, images);
    cfAppendCameraImages(rig.a, images);
    // The second call appends to what the first left: camera 0 has 3 + 1 images, camera 1 has 2 +
    // 4.
    ASSERT_EQ(images[0].size(), 4u);
    ASSERT_EQ(images[1].size(), 6u);
    // Camera 0's images all have u below 100, so one landing in camera 1's list would fail here.
    for (const ccVector<2>& u : images[1]) {
        EXPECT_GE(u.x(), 100.0);
    }

    // Camera 0's images are doubled and camera 1's are shifted by -100 in u; the two differ so
    // that using the wrong camera's transform shows.
    const std::vector<ccXform<2>> N{
        ccXform<2>(ccMatrix<2>(2.0, 0.0, 0.0, 2.0), ccVector<2>()),
        ccXform<2>(ccMatrix<2>(1.0, 0.0, 0.0, 1.0), ccVector<2>(-100.0, 0.0))};
    // Modifies the rig in place. The length scale 0.5 applies to plate points and heights alike,
    // so the height 2 becomes 1.
    cfNormalizePlateData(rig.z, rig.a, N, 0.5, {1.0, 4.0});
    EXPECT_DOUBLE_EQ(rig.z[0].second, 1.0);
    // Pair 1 of camera 0: image (1, 2) doubles to (2, 4), and plate x = 1 becomes 0.5.
    const ccCrspPairWeighted& c0 = rig.z[0].first[0][1];
    EXPECT_DOUBLE_EQ(c0.image().x(), 2.0);
    EXPECT_DOUBLE_EQ(c0.image().y(), 4.0);
    EXPECT_DOUBLE_EQ(c0.physical3D().x(), 0.5);
    EXPECT_DOUBLE_EQ(c0.weight(), 1.0);
    // Pair 3 of camera 1 on the arbitrary plate: image (103, 6) shifts to (3, 6), and the weight
    // goes from 1 to camera 1's 4.
    const ccCrspPairWeighted& c1 = rig.a[0][1][3];
    EXPECT_DOUBLE_EQ(c1.image().x(), 3.0);
    EXPECT_DOUBLE_EQ(c1.image().y(), 6.0);
    EXPECT_DOUBLE_EQ(c1.weight(), 4.0);
}

TEST(RefinementLayers, OneScaleIsTheMeanOfTheAxisScalesAtTheSameCentre) {
    const std::vector<ccVector<2>> images{{0.0, 0.0}, {4.0, 1.0}, {8.0, 2.0}, {4.0, 0.0}};
    const ccXform<2> perAxis = cfCameraNormalizingXform(images, false);
    const ccXform<2> one = cfCameraNormalizingXform(images, true);
    const double m = 0.5 * (perAxis.matrix()(0, 0) + perAxis.matrix()(1, 1));
    // Guards the test itself: with equal axis scales, the mean would match either one and the
    // checks below would prove nothing.
    EXPECT_NE(perAxis.matrix()(0, 0), perAxis.matrix()(1, 1));
    EXPECT_EQ(one.matrix()(0, 0), m);
    EXPECT_EQ(one.matrix()(1, 1), m);
    EXPECT_EQ(one.matrix()(0, 1), 0.0);
    EXPECT_EQ(one.translation().x(), perAxis.translation().x());
    EXPECT_EQ(one.translation().y(), perAxis.translation().y());
}

TEST(RefinementLayers, SubsamplingRunsOnceOnShortListsAndFromTheFirstRunOnLongOnes) {
    using ZPlates = std::vector<std::pair<List, double>>;
    using APlates = std::vector<List>;
    struct Calls {
        std::vector<size_t> sizes;  // the first list's size in each run
        std::vector<int> starts;
    };
    const auto runOn = [](const ZPlates& z, const APlates& a, int limit) {
        Calls calls;
        int out = 0;
        // The start is 7 and each run writes its start plus one, so the recorded starts show
        // whether a run began from the previous run's result.
        cfSubsampledRefinement(z, a, 7, limit, out,
                               [&](const ZPlates& zd, const APlates&, const int& from, int& to) {
                                   calls.sizes.push_back(zd[0].first.size());
                                   calls.starts.push_back(from);
                                   to = from + 1;
                               });
        EXPECT_EQ(out, calls.starts.back() + 1);
        return calls;
    };
    const ZPlates z{{points(30, 0.0), 0.0}};
    const APlates a{points(5, 0.0)};

    // A list exactly as long as the limit is not cut, so there is a single run on all 30 pairs.
    const Calls shortLists = runOn(z, a, 30);
    EXPECT_EQ(shortLists.sizes, std::vector<size_t>{30});
    EXPECT_EQ(shortLists.starts, std::vector<int>{7});

    // Over the limit, a run on 10 pairs starts at 7 and writes 8; the run on all 30 pairs then
    // starts at 8, leaving 9 in out.
    const Calls longLists = runOn(z, a, 10);
    EXPECT_EQ(longLists.sizes, (std::vector<size_t>{10, 30}));
    EXPECT_EQ(longLists.starts, (std::vector<int>{7, 8}));
}

TEST(RefinementLayers, RecentringHandsThePlatesInAtAngleZeroAndTheTurnsBack) {
    struct Record {
        // The calibrationPlatePoses member is all the recentring needs from a record here.
        std::vector<cc3ZRotationXform> calibrationPlatePoses;
    };
    const double angle = 0.7;
    const Record start{{cc3ZRotationXform(angle, ccVector<3>(1.0, 2.0, 0.0))}};
    const std::vector<std::pair<List, double>> z{{points(2, 0.0), 0.0}};
    Record out;
    cfRecentredRefinement(z, start, out, [&](const auto& zIn, const Record& in, Record& result) {
        EXPECT_NEAR(in.calibrationPlatePoses[0].angle(), 0.0, 1e-15);
        // Plate point (1, 1, 0) turned by the angle.
        const ccVector<3> P = zIn[0].first[1].physical3D();
        // For angle 0.7 the point (1, 1) turns to about (0.1206, 1.4091): the turn taken out of
        // the pose has moved into the plate points.
        EXPECT_NEAR(P.x(), std::cos(angle) - std::sin(angle), 1e-15);
        EXPECT_NEAR(P.y(), std::sin(angle) + std::cos(angle), 1e-15);
        // Returning the start unchanged means the 0.7 expected in out can only come from the turn
        // being put back afterwards.
        result = in;
    });
    EXPECT_NEAR(out.calibrationPlatePoses[0].angle(), angle, 1e-15);
    EXPECT_NEAR(out.calibrationPlatePoses[0].translation().x(), 1.0, 1e-15);
    EXPECT_NEAR(out.calibrationPlatePoses[0].translation().y(), 2.0, 1e-15);
}

TEST(RefinementLayers, ScalingARecordMultipliesEveryTranslationOfEitherShape) {
    // One camera's record, and a rig record of the same poses: both scale every translation
    // (a Z-rotation pose's height too) and keep the rotations and the intrinsic model.
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams one;
    one.cameraPoseInverse =
        cc3QuaternionXform(cc3Quaternion(0.9, 0.1, -0.3, 0.2).normalized(), {0.3, -0.2, 5.0});
    // Pose 0 has no translation and must stay at zero; pose 1 goes from (1.5, -2, 0.25) to
    // (0.1875, -0.25, 0.03125).
    one.calibrationPlatePoses = {cc3ZRotationXform(0.0, {0.0, 0.0, 0.0}),
                                 cc3ZRotationXform(0.7, {1.5, -2.0, 0.25})};
    one.arbitraryCalibrationPlatePoses = {
        cc3QuaternionXform(cc3Quaternion(0.2, 0.9, 0.1, 0.0).normalized(), {-1.0, 3.0, 0.5})};
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams rig;
    rig.physicalAtZEquals1FromImageParams({one.physicalAtZEquals1FromImageParams});
    rig.cameraPoseInverses({one.cameraPoseInverse});
    rig.calibrationPlatePoses(one.calibrationPlatePoses);
    rig.arbitraryCalibrationPlatePoses(one.arbitraryCalibrationPlatePoses);

    const double s = 0.125;
    const auto scaledOne = cfScaleCalibrationParams(one, s);
    const auto scaledRig = cfScaleCalibrationParams(rig, s);
    EXPECT_EQ(scaledOne.cameraPoseInverse.translation(), one.cameraPoseInverse.translation() * s);
    EXPECT_EQ(scaledOne.cameraPoseInverse.quaternion(), one.cameraPoseInverse.quaternion());
    for (size_t g = 0; g < 2; ++g) {
        EXPECT_EQ(scaledOne.calibrationPlatePoses[g].translation(),
                  one.calibrationPlatePoses[g].translation() * s);
        EXPECT_EQ(scaledOne.calibrationPlatePoses[g].angle(), one.calibrationPlatePoses[g].angle());
    }
    EXPECT_EQ(scaledOne.arbitraryCalibrationPlatePoses[0].translation(),
              one.arbitraryCalibrationPlatePoses[0].translation() * s);
    EXPECT_EQ(scaledOne.arbitraryCalibrationPlatePoses[0].quaternion(),
              one.arbitraryCalibrationPlatePoses[0].quaternion());
    EXPECT_EQ(scaledOne.physicalAtZEquals1FromImageParams, one.physicalAtZEquals1FromImageParams);

    // The single-camera result was checked against its input above, so equality with it carries
    // those checks over to the rig record.
    EXPECT_EQ(scaledRig.cameraPoseInverses(),
              std::vector<cc3QuaternionXform>{scaledOne.cameraPoseInverse});
    EXPECT_EQ(scaledRig.calibrationPlatePoses(), scaledOne.calibrationPlatePoses);
    EXPECT_EQ(scaledRig.arbitraryCalibrationPlatePoses(), scaledOne.arbitraryCalibrationPlatePoses);
    EXPECT_EQ(scaledRig.physicalAtZEquals1FromImageParams(),
              rig.physicalAtZEquals1FromImageParams());
}

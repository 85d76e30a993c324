/*
 * Tests the telecentric calibration end to end, in its weighted form and in the unweighted form
 * that runs in the kernel. A synthetic world supplies views, poses and the true camera; the
 * calibration must return that camera and a report of RMS and largest error per pose. Failing
 * calls go through preset outputs, which must come back unchanged. The kernel tests also compare
 * the count of live kernel vectors before and after a call, and those that raise a stop request
 * must clear it before they end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ccal/telcntrc/telecentric_affine_fit.h"
#include "ccal/telecentric.h"
#include "platform/base/attention.h"
#include "platform/core/real_eq.h"
#include "platform/kernel/containers.h"
#include "support/telecentric_world.h"

namespace {

using Views = std::vector<std::vector<ccCrspPairWeighted>>;
using Params = ccCalibrateTelecentricCameraParams;

// The outputs of one calibration, preset to values no calibration gives, so that a test sees
// whether a failed call wrote them.
struct Outputs {
    // One entry is fewer than the two poses a calibration needs, and an error distance cannot be
    // negative, so a written report differs in both length and value.
    std::vector<double> rms{-1.0};
    std::vector<double> max{-2.0};
    cc2XformCalib2 result;

    // The checks are exact and do not end the test, so one call reports each output that was
    // changed. It may be used after several failed calls that share the same outputs.
    void expectUntouched() const {
        EXPECT_EQ(rms, std::vector<double>{-1.0});
        EXPECT_EQ(max, std::vector<double>{-2.0});
        EXPECT_EQ(result, cc2XformCalib2());
    }
};

// The camera must be given back: rotation, scale and skew, and every projection.
void expectCamera(const cc2XformCalib2& result, const cctest::TelecentricWorld& world, double tol) {
    const ccCalib2ParamsIntrinsic in = result.intrinsicParams();
    EXPECT_EQ(in.distortionModel(), cc2XformCalib2Defs::eTelecentric);
    EXPECT_TRUE(in.distortionParams().empty());
    EXPECT_NEAR(in.scale().x(), world.camera.fx, tol);
    EXPECT_NEAR(in.scale().y(), world.camera.fy, tol);
    EXPECT_NEAR(in.skew(), world.camera.skew, tol);
    // Just the rotation is compared, not the translation: a shift along the viewing direction
    // leaves the image as it is, so the data cannot confirm it. The projections below cover the
    // part of the translation that shows.
    EXPECT_TRUE(
        cfRealEq(result.extrinsicXform().matrix(), world.camera.worldToCamera.matrix(), tol));
    for (size_t i = 0; i < world.poses.size(); ++i) {
        for (const ccCrspPairWeighted& c : world.views[i]) {
            const ccVector<3> W = world.poses[i] * c.physical3D();
            // A projection multiplies errors in scale and rotation by world coordinates, hence the
            // wider tolerance. ASSERT stops this helper at the first bad point instead of printing
            // one failure per point.
            ASSERT_TRUE(cfRealEq(result.imageFromWorld(W), world.camera.project(W), 100 * tol));
        }
    }
}

// Runs eight worlds: two pose counts, with and without skew, seen from both sides. The looking-up
// case catches a decomposition that gets the sign of the viewing direction wrong, because the
// rotation would then differ although the image could still fit.
TEST(TelecentricCalibration, ExactDataGivesTheCameraBack) {
    for (const int poses : {3, 6}) {
        for (const double skew : {0.0, 0.8}) {
            for (const bool lookingUp : {false, true}) {
                SCOPED_TRACE(testing::Message() << poses << " poses, skew " << skew
                                                << (lookingUp ? ", looking up" : ""));
                const cctest::TelecentricWorld world = cctest::makeTelecentricWorld(
                    {.poses = poses, .skew = skew, .lookingUp = lookingUp});
                Outputs out;
                cfCalibrateTelecentricCamera(world.views, world.poses, Params(), out.rms, out.max,
                                             out.result);
                expectCamera(out.result, world, 1e-9);
                // The sizes are asserted before the loop, since it indexes both reports by pose.
                ASSERT_EQ(out.rms.size(), world.poses.size());
                ASSERT_EQ(out.max.size(), world.poses.size());
                for (size_t i = 0; i < world.poses.size(); ++i) {
                    EXPECT_LT(out.rms[i], 1e-9);
                    EXPECT_LT(out.max[i], 1e-9);
                }
            }
        }
    }
}

// With sigma 0.1 the expected RMS is about 0.141 and each pose must come within 0.03 of it. The
// largest error must exceed the RMS, as it would not if the two outputs were swapped, and must
// stay below 0.6.
TEST(TelecentricCalibration, NoisyDataReportsTheNoiseLevel) {
    const double sigma = 0.1;
    const cctest::TelecentricWorld world =
        cctest::makeTelecentricWorld({.poses = 5, .skew = 0.4, .noisePx = sigma, .grid = 15});
    Outputs out;
    cfCalibrateTelecentricCamera(world.views, world.poses, Params(), out.rms, out.max, out.result);
    // The image distance of two axes of noise has an RMS of sqrt(2) sigma.
    for (size_t i = 0; i < world.poses.size(); ++i) {
        EXPECT_NEAR(out.rms[i], std::sqrt(2.0) * sigma, 0.03) << "pose " << i;
        EXPECT_GT(out.max[i], out.rms[i]);
        EXPECT_LT(out.max[i], 6 * sigma);
    }
    // 1125 points at 0.1 px on a 1200 px plate: the scale to a few 1e-4 of itself.
    EXPECT_NEAR(out.result.intrinsicParams().scale().x(), world.camera.fx, 0.05);
    // Noise reaches the camera averaged over the points, so these bounds are far looser than in
    // the exact test yet still below the noise of a single point.
    EXPECT_NEAR(out.result.intrinsicParams().skew(), world.camera.skew, 0.05);
    EXPECT_TRUE(
        cfRealEq(out.result.extrinsicXform().matrix(), world.camera.worldToCamera.matrix(), 2e-3));
}

// The height moves the camera along its viewing direction, which the image does not see: the
// translation is that of the affine map with Z translation = height, the errors do not change.
TEST(TelecentricCalibration, CameraHeightPlacesTheCameraOrigin) {
    const cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.skew = 0.3});
    ccXform<3> T;
    cfTelecentricAffineFit(world.views, world.poses, T);
    // The run without a height serves as reference for the errors here and for the ignored height
    // at the end.
    Outputs free;
    cfCalibrateTelecentricCamera(world.views, world.poses, Params(), free.rms, free.max,
                                 free.result);
    for (const double height : {0.0, 25.0, -7.5}) {
        SCOPED_TRACE(height);
        Params params;
        params.useCameraHeight(true);
        params.cameraHeight(height);
        Outputs out;
        cfCalibrateTelecentricCamera(world.views, world.poses, params, out.rms, out.max,
                                     out.result);
        const ccXform<3>& E = out.result.extrinsicXform();
        // The affine map sends W to MW + t. Replacing the z of t by the height leaves both image
        // rows alone, which is why the errors must not change.
        const ccVector<3> t(T.translation().x(), T.translation().y(), height);
        // The camera origin in the world is the point that the map sends to zero, -M^-1 t. The
        // extrinsic transform must have the same origin, so its translation is its own rotation
        // applied to M^-1 t.
        EXPECT_TRUE(cfRealEq(E.translation(), E.matrix() * (T.matrix().inverse() * t), 1e-9));
        // The last row of M is (0, 0, 1), and so is that of its inverse. The origin's z is
        // therefore minus the height: 25 puts it at -25.
        EXPECT_NEAR(E.inverse().translation().z(), -height, 1e-9);
        for (size_t i = 0; i < out.rms.size(); ++i) {
            EXPECT_NEAR(out.rms[i], free.rms[i], 1e-9);
        }
    }
    // Without the flag the height is ignored: Z translation 0.
    Params unused;
    // The height is set but useCameraHeight is not, so the result must equal the reference
    // exactly.
    unused.cameraHeight(25.0);
    Outputs out;
    cfCalibrateTelecentricCamera(world.views, world.poses, unused, out.rms, out.max, out.result);
    EXPECT_EQ(out.result, free.result);
    EXPECT_NEAR(free.result.extrinsicXform().inverse().translation().z(), 0.0, 1e-9);
}

// A pose that only carries weight-0 points reports RMS 0 and its true largest distance; an empty
// pose 0 and 0; neither changes the camera.
TEST(TelecentricCalibration, ZeroWeightAndEmptyPosesInTheReport) {
    const cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.poses = 3});
    Views views = world.views;
    std::vector<ccXform<3>> poses = world.poses;
    // The copy reuses the pose of view 1, so its true projections are known and the errors are
    // just the shifts added below.
    std::vector<ccCrspPairWeighted> shifted = world.views[1];
    for (ccCrspPairWeighted& c : shifted) {
        c.weight(0.0);
        // The shift (3, 4) has length 5. One point gets (6, 8) on top, in the same direction, so
        // its error is 5 + 10 = 15.
        c.image(c.image() + ccVector<2>(3.0, 4.0));
    }
    shifted[5].image(shifted[5].image() + ccVector<2>(6.0, 8.0));  // 15 px off
    views.push_back(shifted);
    poses.push_back(world.poses[1]);
    views.emplace_back();
    poses.push_back(world.poses[2]);

    Outputs out;
    cfCalibrateTelecentricCamera(views, poses, Params(), out.rms, out.max, out.result);
    expectCamera(out.result, world, 1e-9);
    ASSERT_EQ(out.rms.size(), 5u);
    // With a weight sum of zero the mean has no divisor, so the report must give exactly 0 and not
    // NaN. The largest error takes no notice of weights and still shows the 15 px.
    EXPECT_EQ(out.rms[3], 0.0);
    EXPECT_NEAR(out.max[3], 15.0, 1e-9);
    EXPECT_EQ(out.rms[4], 0.0);
    EXPECT_EQ(out.max[4], 0.0);
}

// Six points give twelve equations for the eight numbers of the affine map. They must not share
// one plane, so the two plates have to differ in pose; three points on each must not be collinear
// either.
TEST(TelecentricCalibration, TwoPosesOfThreePointsSuffice) {
    const cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.poses = 2});
    Views views(2);
    for (int i = 0; i < 2; ++i) {
        // Index 80 requires at least 81 points in each view of the default world.
        views[i] = {world.views[i][0], world.views[i][8], world.views[i][80]};
    }
    Outputs out;
    cfCalibrateTelecentricCamera(views, world.poses, Params(), out.rms, out.max, out.result);
    EXPECT_NEAR(out.result.intrinsicParams().scale().x(), world.camera.fx, 1e-8);
    EXPECT_TRUE(
        cfRealEq(out.result.extrinsicXform().matrix(), world.camera.worldToCamera.matrix(), 1e-9));
}

// The message of the ccMathError::Singular a calibration raises; the outputs stay untouched.
std::wstring singularMessage(const Views& views, const std::vector<ccXform<3>>& poses) {
    // The outputs are local, so each call starts from fresh presets. If nothing is thrown, the
    // returned text holds none of the conditions searched for and expectUntouched fails as well.
    // An exception of another type passes through and fails the test.
    Outputs out;
    std::wstring message = L"no exception";
    try {
        cfCalibrateTelecentricCamera(views, poses, Params(), out.rms, out.max, out.result);
    } catch (const ccMathError::Singular& e) {
        message = e.message();
    }
    out.expectUntouched();
    return message;
}

// Affine maps that describe no camera: the decomposition would divide by zero and report a NaN
// rotation as a success.
TEST(TelecentricCalibration, MapsWithoutACameraAreSingular) {
    // The pixels are changed, not the world points, so the linear fit itself still succeeds and
    // the failure has to come from the decomposition. A constant y gives a map whose y row is
    // zero; y = 0.5 x + 10 gives one whose y row is half the x row, so nothing is left once the
    // parallel part is taken away.
    struct Case {
        const char* name;
        ccVector<2> (*image)(const ccVector<2>& pixel);
        const wchar_t* condition;
    } cases[] = {
        {"image y constant", [](const ccVector<2>& p) { return ccVector<2>(p.x(), 300.0); },
         L"(|v| == 0)"},
        {"image y parallel to x",
         [](const ccVector<2>& p) { return ccVector<2>(p.x(), 0.5 * p.x() + 10.0); },
         L"(|u'| == 0)"},
    };
    const cctest::TelecentricWorld world = cctest::makeTelecentricWorld();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Views views = world.views;
        for (auto& view : views) {
            for (ccCrspPairWeighted& c : view) {
                c.image(k.image(c.image()));
            }
        }
        EXPECT_NE(singularMessage(views, world.poses).find(k.condition), std::wstring::npos);
    }

    // A camera looking horizontally: no height along Z fixes its depth.
    cctest::TelecentricWorld sideways = cctest::makeTelecentricWorld();
    // This camera looks along the world Y axis, so the image depends on X and Z alone. With the
    // fixed third row (0, 0, 1) the matrix has an empty Y column and cannot be inverted.
    sideways.camera.worldToCamera =
        ccXform<3>(ccMatrix<3>(1, 0, 0, 0, 0, -1, 0, 1, 0), ccVector<3>(0, 0, 50));
    for (size_t i = 0; i < sideways.poses.size(); ++i) {
        for (ccCrspPairWeighted& c : sideways.views[i]) {
            // The images were made with the former camera and must be projected again to match the
            // new one.
            c.image(sideways.camera.project(sideways.poses[i] * c.physical3D()));
        }
    }
    EXPECT_NE(singularMessage(sideways.views, sideways.poses).find(L"(det M == 0)"),
              std::wstring::npos);
}

// Three failures at different stages share one set of outputs: a fit without any weight, a NaN
// found by the value check, and a pose count below two. Checking after each call shows which of
// them wrote something.
TEST(TelecentricCalibration, UndeterminedFitAndBadInputWriteNothing) {
    const cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.poses = 3});
    Views unweighted = world.views;
    for (auto& view : unweighted) {
        for (ccCrspPairWeighted& c : view) {
            c.weight(0.0);
        }
    }
    Outputs out;
    EXPECT_THROW(cfCalibrateTelecentricCamera(unweighted, world.poses, Params(), out.rms, out.max,
                                              out.result),
                 ccMathError::Singular);
    out.expectUntouched();

    Views bad = world.views;
    bad[2][1].image(ccVector<2>(std::numeric_limits<double>::quiet_NaN(), 0.0));
    EXPECT_THROW(
        cfCalibrateTelecentricCamera(bad, world.poses, Params(), out.rms, out.max, out.result),
        cc_TelecentricCalibrationDefs::BadParams);
    out.expectUntouched();

    const std::vector<ccXform<3>> one(world.poses.begin(), world.poses.begin() + 1);
    EXPECT_THROW(
        cfCalibrateTelecentricCamera(world.views, one, Params(), out.rms, out.max, out.result),
        cc_TelecentricCalibrationDefs::BadParams);
    out.expectUntouched();
}

// The unweighted calibration runs in the kernel, on the same shared computation: it must give
// exactly what the weighted calibration gives with weights 1.
TEST(TelecentricCalibrationUnweighted, EqualsTheWeightedCalibrationWithUnitWeights) {
    const cctest::TelecentricWorld world =
        cctest::makeTelecentricWorld({.poses = 4, .skew = 0.6, .noisePx = 0.1});
    for (const bool useHeight : {false, true}) {
        SCOPED_TRACE(useHeight);
        Params params;
        params.useCameraHeight(useHeight);
        // The height is set in both rounds, so the round with the flag off also checks that the
        // two forms ignore it alike.
        params.cameraHeight(12.0);
        Outputs weighted;
        cfCalibrateTelecentricCamera(world.views, world.poses, params, weighted.rms, weighted.max,
                                     weighted.result);
        // The count is compared with its value before the call, not with zero, so vectors held
        // elsewhere in the process do not matter.
        const int64_t live = cstd_vector_liveCount();
        Outputs out;
        cfCalibrateTelecentricCamera(world.planarViews(), world.poses, params, out.rms, out.max,
                                     out.result);
        EXPECT_EQ(cstd_vector_liveCount(), live);
        // Equality is exact, without a tolerance. It holds as long as both forms do the same
        // operations in the same order, so a change to one of them alone can break it by a last
        // digit.
        EXPECT_EQ(out.result, weighted.result);
        EXPECT_EQ(out.rms, weighted.rms);
        EXPECT_EQ(out.max, weighted.max);
    }
}

// The order of the checks differs from the weighted fit, which tests the pose count before
// comparing the lists. The exception types differ too: too few poses have a type of their own
// here, and a caller may rely on that.
TEST(TelecentricCalibrationUnweighted, ChecksCountsFirstAndNamesBadValues) {
    const cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.poses = 3});
    const auto planar = world.planarViews();
    const std::vector<ccXform<3>> one(world.poses.begin(), world.poses.begin() + 1);
    // One list for one pose makes the counts agree, so the check for the minimum of two is
    // reached.
    const decltype(planar) onePlanar(planar.begin(), planar.begin() + 1);
    Outputs out;
    try {
        // Both counts wrong: the list count comes first here.
        cfCalibrateTelecentricCamera(planar, one, Params(), out.rms, out.max, out.result);
        ADD_FAILURE() << "no exception";
    } catch (const ccCalibrateTelecentricCameraDefs::BadParams& e) {
        EXPECT_EQ(e.message(), L"imagePointsPhysicalPoints.size() != poses.size()");
    }
    try {
        cfCalibrateTelecentricCamera(onePlanar, one, Params(), out.rms, out.max, out.result);
        ADD_FAILURE() << "no exception";
    } catch (const ccCalibrateTelecentricCameraDefs::InsufficientPoses& e) {
        EXPECT_EQ(e.message(), L"poses.size() < 2");
    }
    auto bad = planar;
    // HUGE_VAL is an infinity, so this covers the non-finite case that NaN does not.
    bad[1][2].second(ccVector<2>(HUGE_VAL, 0.0));
    try {
        cfCalibrateTelecentricCamera(bad, world.poses, Params(), out.rms, out.max, out.result);
        ADD_FAILURE() << "no exception";
    } catch (const ccCalibrateTelecentricCameraDefs::BadParams& e) {
        EXPECT_EQ(e.message(), L"imagePointsPhysicalPoints[1][2] is not finite");
    }
    std::vector<ccXform<3>> flat = world.poses;
    // The zero last row makes the matrix singular though its entries are finite, so the message
    // must name the matrix and not a value.
    flat[0].matrix(ccMatrix<3>(1, 0, 0, 0, 1, 0, 0, 0, 0));
    try {
        cfCalibrateTelecentricCamera(planar, flat, Params(), out.rms, out.max, out.result);
        ADD_FAILURE() << "no exception";
    } catch (const ccCalibrateTelecentricCameraDefs::BadParams& e) {
        EXPECT_EQ(e.message(), L"poses[0].matrix() is singular");
    }
    // A single check at the end suffices, because the four failed calls above used the same
    // outputs.
    out.expectUntouched();
}

// Failures inside the kernel reach the caller as exceptions, and every kernel object is released.
TEST(TelecentricCalibrationUnweighted, KernelFailuresReleaseEverything) {
    const cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.poses = 3});
    const int64_t live = cstd_vector_liveCount();
    Outputs out;

    // Default transforms are identities, so the points lie in one plane and the Z column of the
    // fit is zero. The failure thus arises in the solve, after the inputs have been accepted.
    std::vector<ccXform<3>> level(world.poses.size());  // every plate at Z = 0, untilted
    EXPECT_THROW(cfCalibrateTelecentricCamera(world.planarViews(), level, Params(), out.rms,
                                              out.max, out.result),
                 ccMathError::Singular);
    EXPECT_EQ(cstd_vector_liveCount(), live);

    csys_attention_request();
    EXPECT_THROW(cfCalibrateTelecentricCamera(world.planarViews(), world.poses, Params(), out.rms,
                                              out.max, out.result),
                 ccOperationCancelled);
    // The request is cleared before the checks that follow, so it cannot reach another test even
    // if they fail.
    csys_attention_clear();
    EXPECT_EQ(cstd_vector_liveCount(), live);
    out.expectUntouched();
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ccal/telcntrc/telecentric_affine_fit.h"
#include "ccal/telcntrc/telecentric_extrinsics_solver.h"
#include "ccal/telecentric.h"
#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/quaternion.h"
#include "platform/core/real_eq.h"
#include "platform/core/telecentric_fit.h"
#include "support/telecentric_world.h"

namespace {

using Views = std::vector<std::vector<ccCrspPairWeighted>>;
using Params = ccCalibrateTelecentricCameraParams;

// Starts from values that no finished calibration can leave: an error size is not negative.
// Finding -1.0 and -2.0 after an exception therefore shows that the lists were not touched.
struct Outputs {
    std::vector<double> rms{-1.0};
    std::vector<double> max{-2.0};
    cc2XformCalib2 result;
};

// Views come in separately from the world so that a test can pass reweighted correspondences while
// the poses and the intrinsics stay those of the world.
void calibrate(const cctest::TelecentricWorld& world, const Views& views, const Params& params,
               Outputs& out) {
    cfCalibrateTelecentricCamera(views, world.poses, params, world.camera.intrinsic(), out.rms,
                                 out.max, out.result);
}

// The pose across the viewing direction: the rotation and the translation's x and y.
void expectPose(const ccXform<3>& got, const ccXform<3>& want, double tol) {
    // The translation's z is left out on purpose: a telecentric image does not change with
    // distance along the viewing direction, so the views cannot determine it. Tests that care
    // about z compare it themselves.
    EXPECT_TRUE(cfRealEq(got.matrix(), want.matrix(), tol));
    EXPECT_NEAR(got.translation().x(), want.translation().x(), tol);
    EXPECT_NEAR(got.translation().y(), want.translation().y(), tol);
}

TEST(TelecentricKnownIntrinsics, ExactDataGivesThePoseBack) {
    for (const double skew : {0.0, 0.8}) {
        for (const bool lookingUp : {false, true}) {
            SCOPED_TRACE(testing::Message() << "skew " << skew << (lookingUp ? ", up" : ""));
            const cctest::TelecentricWorld world =
                cctest::makeTelecentricWorld({.skew = skew, .lookingUp = lookingUp});
            Outputs out;
            calibrate(world, world.views, Params(), out);
            expectPose(out.result.extrinsicXform(), world.camera.worldToCamera, 1e-6);
            // Compared exactly, because without a camera height z is set and not estimated; even a
            // rounding-sized value here would mean that the solver had moved it.
            EXPECT_EQ(out.result.extrinsicXform().translation().z(), 0.0);
            EXPECT_EQ(out.result.intrinsicParams(), world.camera.intrinsic());
            // Stops the test on a wrong length, since the loop below runs over the reported
            // entries and would pass silently on a list that is too short.
            ASSERT_EQ(out.rms.size(), world.poses.size());
            for (size_t i = 0; i < out.rms.size(); ++i) {
                EXPECT_LT(out.rms[i], 1e-5);
                EXPECT_LT(out.max[i], 1e-5);
            }
        }
    }
}

TEST(TelecentricKnownIntrinsics, NoisyDataReportsTheNoiseLevel) {
    const double sigma = 0.1;
    const cctest::TelecentricWorld world =
        cctest::makeTelecentricWorld({.poses = 5, .skew = 0.4, .noisePx = sigma, .grid = 15});
    Outputs out;
    calibrate(world, world.views, Params(), out);
    for (size_t i = 0; i < out.rms.size(); ++i) {
        // The residual is a distance in the image plane, so independent noise in x and y adds in
        // squares: sqrt(2) * 0.1 is about 0.141, and the tolerance accepts roughly 0.111 to 0.171.
        EXPECT_NEAR(out.rms[i], std::sqrt(2.0) * sigma, 0.03) << "pose " << i;
    }
    expectPose(out.result.extrinsicXform(), world.camera.worldToCamera, 2e-3);
}

// The solver's error is unweighted: weights change the report, not the pose.
TEST(TelecentricKnownIntrinsics, WeightsEnterOnlyTheReport) {
    // The noise is essential: on exact data the residuals vanish, so weights could change neither
    // the pose nor the report and the comparison would prove nothing.
    const cctest::TelecentricWorld world =
        cctest::makeTelecentricWorld({.poses = 4, .noisePx = 0.2});
    Views weighted = world.views;
    for (auto& view : weighted) {
        for (size_t j = 0; j < view.size(); ++j) {
            // Points 0, 3, 6 and so on weigh 25 times as much as the others. The weights must be
            // uneven, because one common factor would not change a weighted solution either.
            view[j].weight(j % 3 == 0 ? 5.0 : 0.2);
        }
    }
    Outputs plain;
    Outputs out;
    calibrate(world, world.views, Params(), plain);
    calibrate(world, weighted, Params(), out);
    expectPose(out.result.extrinsicXform(), plain.result.extrinsicXform(), 1e-8);
    bool reportDiffers = false;
    for (size_t i = 0; i < out.rms.size(); ++i) {
        reportDiffers = reportDiffers || std::fabs(out.rms[i] - plain.rms[i]) > 1e-4;
        // The largest error ignores the weights, unlike the rms, so it has to agree between the
        // two runs.
        EXPECT_NEAR(out.max[i], plain.max[i], 1e-6);
    }
    EXPECT_TRUE(reportDiffers);
}

// The height takes the sign of the rotation's element (2, 2): -100 for a camera looking down
// the world Z axis, +100 for one looking up it.
TEST(TelecentricKnownIntrinsics, CameraHeightFollowsTheViewingDirection) {
    Params params;
    params.useCameraHeight(true);
    params.cameraHeight(100.0);
    for (const bool lookingUp : {false, true}) {
        SCOPED_TRACE(lookingUp);
        const cctest::TelecentricWorld world =
            cctest::makeTelecentricWorld({.lookingUp = lookingUp});
        Outputs out;
        calibrate(world, world.views, params, out);
        const ccXform<3>& E = out.result.extrinsicXform();
        // Ties the expected sign to the rotation actually returned: with lookingUp false the
        // element must be negative, and only then is -100 the right height.
        EXPECT_EQ(E.matrix()(2, 2) >= 0.0, lookingUp);
        EXPECT_NEAR(E.translation().z(), lookingUp ? 100.0 : -100.0, 1e-12);
        expectPose(E, world.camera.worldToCamera, 1e-6);
        // Moving the camera along its viewing direction must leave the residuals as small as they
        // are without a height.
        EXPECT_LT(out.rms[0], 1e-5);
    }
}

TEST(TelecentricKnownIntrinsics, StartingPose) {
    const cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.skew = 0.0});
    ccXform<3> T;
    cfTelecentricAffineFit(world.views, world.poses, T);
    // Identity intrinsics: the rotation of the affine map itself.
    const ccXform<3> unit = cfTelecentricKnownIntrinsicsStart(T, ccCalib2ParamsIntrinsic());
    EXPECT_TRUE(cfRealEq(unit.matrix(), cfTelecentricRotation(T.matrix()), 1e-15));
    // The true intrinsics of an unskewed camera: the true pose already.
    const ccXform<3> start = cfTelecentricKnownIntrinsicsStart(T, world.camera.intrinsic());
    expectPose(start, world.camera.worldToCamera, 1e-9);
}

TEST(TelecentricKnownIntrinsics, PoseFromVector) {
    // The component of largest magnitude sits in a different position each time: 0.9 first, 0.8
    // second, -0.9 third, 0.95 fourth. The third also covers a dominant component that is
    // negative.
    const cc3Quaternion rotations[] = {
        cc3Quaternion(0.9, 0.1, -0.3, 0.2), cc3Quaternion(0.1, 0.8, 0.3, -0.2),
        cc3Quaternion(0.2, -0.1, -0.9, 0.3), cc3Quaternion(-0.1, 0.2, 0.3, 0.95)};
    for (const cc3Quaternion& rotation : rotations) {
        cc3Quaternion q = rotation;
        q.computeUnitValIndex();
        SCOPED_TRACE(q.unitValIndex());
        // Three quaternion components come first, then the translation's x and y. The index
        // travels beside the vector because five numbers cannot tell which component was left out;
        // z is not a variable and comes back as 0.
        const ccNMMatrix x(5, 1, {q.var1(), q.var2(), q.var3(), 4.5, -2.0});
        const ccXform<3> pose = cfTelecentricPoseFromVector(x, q.unitValIndex());
        EXPECT_TRUE(cfRealEq(pose.matrix(), rotation.matrix(), 1e-15));
        EXPECT_EQ(pose.translation(), ccVector<3>(4.5, -2.0, 0.0));
    }
}

// Bad input raises before anything is written: the counts, then the points (before the
// intrinsics), then the intrinsics (not finite, not a telecentric record); points that do not fix
// the starting map and a singular intrinsic scale are singular; a stop request ends the
// calibration.
TEST(TelecentricKnownIntrinsics, BadInputWritesNothing) {
    const cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.poses = 3});
    // One pose fails the minimum of two; the pair below passes that minimum but does not match the
    // three views, so each list reaches a different count check.
    const std::vector<ccXform<3>> one(world.poses.begin(), world.poses.begin() + 1);
    const std::vector<ccXform<3>> two(world.poses.begin(), world.poses.begin() + 2);
    // Every plate at Z = 0, untilted: the points are coplanar and fix no viewing direction.
    const std::vector<ccXform<3>> level(world.poses.size());
    Views nanPoint = world.views;
    nanPoint[1][2].image(ccVector<2>(std::nan(""), 0.0));
    const ccCalib2ParamsIntrinsic good = world.camera.intrinsic();
    const ccCalib2ParamsIntrinsic notFinite(ccVector<2>(100, std::nan("")), 0.0, ccVector<2>(),
                                            cc2XformCalib2Defs::eTelecentric, {});
    // Finite and marked telecentric, so it passes the checks on the record; its zero second scale
    // then makes the problem singular.
    const ccCalib2ParamsIntrinsic flat(ccVector<2>(100, 0), 0.0, ccVector<2>(),
                                       cc2XformCalib2Defs::eTelecentric, {});
    const ccCalib2ParamsIntrinsic perspective(good.scale(), good.skew(), good.translation(),
                                              cc2XformCalib2Defs::eRadial1Param, {0.0, 0.0, 0.0});
    // Holds references, so the locals above must outlive the table. The first three rows also
    // carry the non-finite intrinsics: getting their own message proves that counts and points are
    // checked earlier.
    struct Case {
        const Views& views;
        const std::vector<ccXform<3>>& poses;
        const ccCalib2ParamsIntrinsic& intrinsic;
        const wchar_t* message;  // null: ccMathError::Singular
    } cases[] = {
        {world.views, one, notFinite, L"poses.size() < 2"},
        {world.views, two, notFinite, L"poses.size() != correspondences.size()"},
        {nanPoint, world.poses, notFinite, L"correspondences[1][2] is not finite"},
        {world.views, world.poses, notFinite, L"intrinsic is not finite"},
        {world.views, world.poses, perspective, L"intrinsic is not telecentric"},
        {world.views, world.poses, flat, nullptr},
        {world.views, level, good, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message ? k.message : L"singular");
        Outputs out;
        try {
            cfCalibrateTelecentricCamera(k.views, k.poses, Params(), k.intrinsic, out.rms, out.max,
                                         out.result);
            ADD_FAILURE() << "no exception";
        } catch (const cc_TelecentricCalibrationDefs::BadParams& e) {
            // Must stop here when no message is expected, since the next line would compare a
            // string with a null pointer.
            ASSERT_NE(k.message, nullptr);
            EXPECT_EQ(e.message(), k.message);
        } catch (const ccMathError::Singular&) {
            EXPECT_EQ(k.message, nullptr);
        }
        EXPECT_EQ(out.rms, std::vector<double>{-1.0});
        EXPECT_EQ(out.max, std::vector<double>{-2.0});
        EXPECT_EQ(out.result, cc2XformCalib2());
    }

    Outputs out;
    // Requested before the call, so the calibration finds the stop pending. The request names no
    // particular run and has to be cleared afterwards, or it could cancel calibrations in later
    // tests; EXPECT_THROW lets execution reach that line even on failure.
    csys_attention_request();
    EXPECT_THROW(calibrate(world, world.views, Params(), out), ccOperationCancelled);
    csys_attention_clear();
    EXPECT_EQ(out.rms, std::vector<double>{-1.0});
    EXPECT_EQ(out.result, cc2XformCalib2());
}

}  // namespace

/*
 * Runs the telecentric calibration call on a synthetic world whose camera is known, and compares
 * the record it returns with that camera. KernelInput converts the world into the nested vectors
 * the call reads, and KernelResult holds the record it fills and destructs it when the scope ends.
 * The failure test starts each case from a valid input, spoils one aspect of it and checks both
 * the status and that the result kept its earlier contents. A stop request is global state, so it
 * has to be cleared before the next call.
 */
#include "platform/core/telecentric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "platform/base/attention.h"
#include "platform/base/status.h"
#include "platform/core/calib2.h"
#include "platform/core/kernel_conversions.h"
#include "platform/core/kernel_vector.h"
#include "platform/core/real_eq.h"
#include "support/telecentric_world.h"

namespace {

// The kernel records of a world, owned for the test.
struct KernelInput {
    // views[i] holds the correspondences seen in poses[i], so the two vectors must have the same
    // length.
    ccKernelVector<cstd_vector_vector_ccal_crspPair2D3DWeighted> views;
    ccKernelVector<cstd_vector_cmath_xform3Linear> poses;

    explicit KernelInput(const cctest::TelecentricWorld& world) {
        for (size_t i = 0; i < world.views.size(); ++i) {
            // Destroyed at the end of each pass, so views has to own its records rather than refer
            // to this list.
            ccKernelVector<cstd_vector_ccal_crspPair2D3DWeighted> list;
            for (const ccCrspPairWeighted& c : world.views[i]) {
                list.pushBack(cfToKernel(c));
            }
            views.pushBack(*list.get());  // a deep copy
        }
        for (const ccXform<3>& pose : world.poses) {
            poses.pushBack(cfToKernel(pose));
        }
    }
    // Refers into the storage of views, so a case can spoil one field in place. Neither index is
    // checked, and the reference must not be kept across a resize.
    ccal_crspPair2D3DWeighted& record(size_t i, size_t j) {
        cstd_vector_ccal_crspPair2D3DWeighted* lists = views.data();
        ccal_crspPair2D3DWeighted* records = nullptr;
        cstd_vector_ccal_crspPair2D3DWeighted_getBegin(&lists[i], &records);
        return records[j];
    }
};

// A result record owned for the test.
struct KernelResult {
    // Constructed and destructed exactly once through this wrapper. Don't copy a KernelResult: the
    // implicit copy would duplicate the raw record and both destructors would run on it.
    ccal_calibrateTelecentricCameraResult r{};
    KernelResult() { EXPECT_EQ(ccal_calibrateTelecentricCameraResult_construct(&r), 0); }
    ~KernelResult() { ccal_calibrateTelecentricCameraResult_destruct(&r); }

    // Copies the elements out, so the returned values stay valid after the record is destructed.
    // An empty vector gives an empty result.
    static std::vector<double> values(const cstd_vectord& v) {
        const double* begin = nullptr;
        size_t n = 0;
        EXPECT_EQ(cstd_vectord_getBeginSizeConst(&v, &begin, &n), 0);
        return std::vector<double>(begin, begin + n);
    }
};

ccal_calibrateTelecentricCameraParams defaultParams() {
    ccal_calibrateTelecentricCameraParams p;
    EXPECT_EQ(ccal_calibrateTelecentricCameraParams_construct(&p), 0);
    return p;
}

TEST(KernelTelecentric, RecordsConstructEmptyAndRelease) {
    const ccal_calibrateTelecentricCameraParams p = defaultParams();
    EXPECT_EQ(p.useCameraHeight, 0);
    EXPECT_EQ(p.cameraHeight, 0.0);
    // The count covers the whole process, so the test compares differences and not absolute
    // numbers.
    const int64_t live = cstd_vector_liveCount();
    {
        KernelResult result;
        EXPECT_EQ(cc2XformCalib2(result.r.calib), cc2XformCalib2());
        EXPECT_TRUE(KernelResult::values(result.r.rmsErrors).empty());
        EXPECT_TRUE(KernelResult::values(result.r.maxErrors).empty());
        // The two error vectors count as live once constructed, even though they hold no elements.
        EXPECT_EQ(cstd_vector_liveCount(), live + 2);
    }
    EXPECT_EQ(cstd_vector_liveCount(), live);
}

TEST(KernelTelecentric, CalibratesAKnownCamera) {
    // With skew 0 alone, a calibration that ignored skew would pass; 0.8 shows that it is really
    // estimated.
    for (const double skew : {0.0, 0.8}) {
        SCOPED_TRACE(skew);
        const cctest::TelecentricWorld world =
            cctest::makeTelecentricWorld({.poses = 4, .skew = skew});
        KernelInput input(world);
        const ccal_calibrateTelecentricCameraParams params = defaultParams();
        KernelResult result;
        ASSERT_EQ(ccal_calibrateTelecentricCamera(input.views.get(), input.poses.get(), &params,
                                                  &result.r),
                  0);
        const cc2XformCalib2 calib(result.r.calib);
        const ccCalib2ParamsIntrinsic in = calib.intrinsicParams();
        EXPECT_EQ(in.distortionModel(), cc2XformCalib2Defs::eTelecentric);
        EXPECT_EQ(result.r.calib.intrinsic.nParams, 0);
        EXPECT_NEAR(in.scale().x(), world.camera.fx, 1e-9);
        EXPECT_NEAR(in.scale().y(), world.camera.fy, 1e-9);
        EXPECT_NEAR(in.skew(), skew, 1e-9);
        EXPECT_TRUE(
            cfRealEq(calib.extrinsicXform().matrix(), world.camera.worldToCamera.matrix(), 1e-9));
        // Checks the parts working together: a physical point goes through its pose into the
        // world, and the calibration must then image it where the true camera does.
        const ccVector<3> W = world.poses[2] * world.views[2][17].physical3D();
        EXPECT_TRUE(cfRealEq(calib.imageFromWorld(W), world.camera.project(W), 1e-9));
        const std::vector<double> rms = KernelResult::values(result.r.rmsErrors);
        const std::vector<double> max = KernelResult::values(result.r.maxErrors);
        // One entry for each of the four poses. ASSERT, because the loop below indexes both
        // vectors.
        ASSERT_EQ(rms.size(), 4u);
        ASSERT_EQ(max.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_LT(rms[i], 1e-9);
            EXPECT_LT(max[i], 1e-9);
        }
    }
}

// Every failure leaves the result as it was.
TEST(KernelTelecentric, FailureStatusesLeaveTheResultUnchanged) {
    const cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.poses = 3});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // spoil turns a valid input into the faulty one, and status is what the call must then return.
    struct Case {
        const char* name;
        std::function<void(KernelInput&, ccal_calibrateTelecentricCameraParams&)> spoil;
        int32_t status;
    };
    const Case cases[] = {
        {"one pose",
         [](KernelInput& in, ccal_calibrateTelecentricCameraParams&) {
             // Both vectors shrink together, so their lengths still agree and the single pose is
             // the only thing wrong.
             cstd_vector_vector_ccal_crspPair2D3DWeighted_resize(in.views.get(), 1);
             cstd_vector_cmath_xform3Linear_resize(in.poses.get(), 1);
         },
         CSYS_STATUS_INVALID_ARGUMENT},
        {"fewer lists than poses",
         [](KernelInput& in, ccal_calibrateTelecentricCameraParams&) {
             cstd_vector_vector_ccal_crspPair2D3DWeighted_resize(in.views.get(), 2);
         },
         CSYS_STATUS_INVALID_ARGUMENT},
        {"flag 2",
         [](KernelInput&, ccal_calibrateTelecentricCameraParams& p) { p.useCameraHeight = 2; },
         CSYS_STATUS_INVALID_ARGUMENT},
        {"height NaN",
         [=](KernelInput&, ccal_calibrateTelecentricCameraParams& p) { p.cameraHeight = nan; },
         CSYS_STATUS_INVALID_ARGUMENT},
        {"image NaN", [=](KernelInput& in, auto&) { in.record(1, 3).image_x = nan; },
         CSYS_STATUS_NON_FINITE},
        {"negative weight", [](KernelInput& in, auto&) { in.record(2, 0).weight = -1.0; },
         CSYS_STATUS_INVALID_ARGUMENT},
        {"singular pose",
         [](KernelInput& in, auto&) {
             // A zero row makes the determinant zero while every entry stays finite, so the pose
             // is rejected as singular and not as non-finite.
             cmath_xform3Linear* poses = in.poses.data();
             for (int k = 6; k < 9; ++k) {
                 poses[1].m[k] = 0.0;  // the third row
             }
         },
         CSYS_STATUS_INVALID_ARGUMENT},
        {"all weights zero",
         [](KernelInput& in, auto&) {
             // Covers all 3 x 81 records. Unlike a negative weight, a zero weight is not reported
             // as an invalid argument; with no weight left anywhere, the system is singular.
             for (size_t i = 0; i < 3; ++i) {
                 for (size_t j = 0; j < 81; ++j) {
                     in.record(i, j).weight = 0.0;
                 }
             }
         },
         CSYS_STATUS_SINGULAR},
        {"stop request", [](KernelInput&, auto&) { csys_attention_request(); },
         CSYS_STATUS_CANCELLED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Built anew for each case, so that no damage carries over from the one before.
        KernelInput input(world);
        ccal_calibrateTelecentricCameraParams params = defaultParams();
        k.spoil(input, params);
        KernelResult result;
        // A marker entry: an untouched vector keeps size 1, whereas a cleared one would have 0 and
        // a filled one an entry for each pose.
        cstd_vectord_pushBack(&result.r.rmsErrors, &nan);
        const double before = result.r.calib.intrinsic.scale[0];
        EXPECT_EQ(ccal_calibrateTelecentricCamera(input.views.get(), input.poses.get(), &params,
                                                  &result.r),
                  k.status);
        // Without this, the request raised by the last case would still be pending for the calls
        // after the loop.
        csys_attention_clear();
        EXPECT_EQ(KernelResult::values(result.r.rmsErrors).size(), 1u);
        EXPECT_TRUE(KernelResult::values(result.r.maxErrors).empty());
        EXPECT_EQ(result.r.calib.intrinsic.scale[0], before);
        EXPECT_EQ(result.r.calib.intrinsic.model, 4);
    }

    // Null records, and a result whose vectors were never constructed.
    KernelInput input(world);
    const ccal_calibrateTelecentricCameraParams params = defaultParams();
    KernelResult result;
    EXPECT_EQ(ccal_calibrateTelecentricCamera(nullptr, input.poses.get(), &params, &result.r),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(
        ccal_calibrateTelecentricCamera(input.views.get(), input.poses.get(), nullptr, &result.r),
        CSYS_STATUS_INVALID_ARGUMENT);
    // Zero-filled but not constructed, which the call reports as NOT_SET and not as an invalid
    // argument.
    ccal_calibrateTelecentricCameraResult raw{};
    EXPECT_EQ(ccal_calibrateTelecentricCamera(input.views.get(), input.poses.get(), &params, &raw),
              CSYS_STATUS_NOT_SET);
}

}  // namespace

/*
 * Checks a camera record that maps world points to pixels: the pose turns and shifts a world point
 * into the camera frame, the projection reduces it to a plane point z, and the intrinsic part
 * bends z and applies a linear map. The tests build intrinsics through one helper, so expected
 * pixels can be written out from the same five numbers. They cover the record's life cycle, the
 * linear map, the forward and inverse maps of several lens models, rotation vectors, the whole
 * chain, and the status codes for bad input.
 */
#include "platform/kernel/xform_calib2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/base/status.h"
#include "platform/kernel/calib2_distortion.h"

namespace {

// The five numbers are, in order, the x scale, y scale, skew, x offset and y offset of the linear
// map. EXPECT is used because ASSERT cannot return from a function with a result, so a failed init
// is reported but the test goes on.
ccal_xformCalib2Intrinsic makeIntrinsic(int32_t model, const std::vector<double>& D) {
    ccal_xformCalib2Intrinsic in{};
    EXPECT_EQ(ccal_xformCalib2Intrinsic_init(&in, model, 1012.5, 1007.25, 0.35, 652.5, 498.25,
                                             D.data(), static_cast<int32_t>(D.size())),
              CSYS_STATUS_OK);
    return in;
}

TEST(XformCalib2Record, ConstructsIdentityAndCopies) {
    ccal_xformCalib2 record;
    ASSERT_EQ(ccal_xformCalib2_construct(&record), CSYS_STATUS_OK);
    EXPECT_EQ(record.intrinsic.model, 4);
    EXPECT_EQ(record.intrinsic.nParams, 0);
    const cmath_vect3 world{0.3, -0.2, 2.0};
    cmath_vect pixel{};
    // With an identity pose and unit linear map only the division by depth remains: 0.3 / 2 = 0.15
    // and -0.2 / 2 = -0.1.
    ASSERT_EQ(ccal_xformCalib2_worldToImage(&record, &world, &pixel), CSYS_STATUS_OK);
    EXPECT_DOUBLE_EQ(pixel.x, 0.15);
    EXPECT_DOUBLE_EQ(pixel.y, -0.1);

    record.intrinsic = makeIntrinsic(5, {0.1, 0.01, 0.02});
    ccal_xformCalib2 copy;
    ASSERT_EQ(ccal_xformCalib2_constructCopy(&copy, &record), CSYS_STATUS_OK);
    EXPECT_EQ(copy.intrinsic.nParams, 3);
    EXPECT_EQ(copy.intrinsic.params[2], 0.02);
    // Copying a record onto itself must succeed, and so must destroying one twice.
    EXPECT_EQ(ccal_xformCalib2_copy(&copy, &copy), CSYS_STATUS_OK);
    EXPECT_EQ(ccal_xformCalib2_destruct(&copy), CSYS_STATUS_OK);
    EXPECT_EQ(ccal_xformCalib2_destruct(&copy), CSYS_STATUS_OK);
    EXPECT_EQ(ccal_xformCalib2_destruct(&record), CSYS_STATUS_OK);
}

TEST(XformCalib2Record, LinearMapHasTheDocumentedForm) {
    const ccal_xformCalib2Intrinsic in = makeIntrinsic(4, {});
    const cmath_vect z{0.1, -0.2};
    cmath_vect pixel{};
    ASSERT_EQ(ccal_xformCalib2Intrinsic_z1ToImage(&in, &z, &pixel), CSYS_STATUS_OK);
    // The skew couples y into x only: x = 101.25 - 0.07 + 652.5 = 753.68, y = -201.45 + 498.25 =
    // 296.8.
    EXPECT_DOUBLE_EQ(pixel.x, 1012.5 * 0.1 + 0.35 * -0.2 + 652.5);
    EXPECT_DOUBLE_EQ(pixel.y, 1007.25 * -0.2 + 498.25);
    cmath_vect back{};
    ASSERT_EQ(ccal_xformCalib2Intrinsic_imageToZ1(&in, &pixel, &back), CSYS_STATUS_OK);
    EXPECT_NEAR(back.x, z.x, 1e-15);
    EXPECT_NEAR(back.y, z.y, 1e-15);
}

TEST(XformCalib2Record, PixelAndZ1RoundTripForEveryModel) {
    // Each model number comes with a parameter list of the length it needs, from none (4 and 7) to
    // seven (2).
    const std::vector<std::pair<int32_t, std::vector<double>>> models = {
        {0, {1.5, 0.004, -0.003}},
        {1, {0.6, 1.0, 0.4, 1.1, 0.004, -0.003}},
        {2, {4e-4, -3e-4, -0.06, 0.008, -0.001, 0.004, -0.003}},
        {4, {}},
        {5, {0.08, 0.004, -0.003}},
        {7, {}},
        {9, {0.07, 0.1, 0.004, -0.003}},
        {12, {-0.07, 0.01}},
        {13, {0.06, 0.015, 0.004, -0.003}},
    };
    for (const auto& [model, D] : models) {
        SCOPED_TRACE(model);
        const ccal_xformCalib2Intrinsic in = makeIntrinsic(model, D);
        // Both steps are exact in binary, so the grid is 9 x 9 pixels, from (0, 0) to (1278,
        // 1022).
        for (double x = 0.0; x < 1280.0; x += 159.75) {
            for (double y = 0.0; y < 1024.0; y += 127.75) {
                const cmath_vect pixel{x, y};
                cmath_vect z{};
                // Any non-negative status is accepted here; the 1e-9 pixel bound below decides
                // whether the inverse is good enough.
                ASSERT_GE(ccal_xformCalib2Intrinsic_imageToZ1(&in, &pixel, &z), 0);
                cmath_vect back{};
                ASSERT_GE(ccal_xformCalib2Intrinsic_z1ToImage(&in, &z, &back), 0);
                EXPECT_NEAR(back.x, x, 1e-9);
                EXPECT_NEAR(back.y, y, 1e-9);
            }
        }
    }
}

TEST(XformCalib2Record, TelecentricProjectionIgnoresDepth) {
    const ccal_xformCalib2Intrinsic in = makeIntrinsic(7, {});
    const ccal_xformCalib2Intrinsic perspective = makeIntrinsic(4, {});
    cmath_vect near{};
    cmath_vect far{};
    const cmath_vect3 K1{1.0, 2.0, 5.0};
    const cmath_vect3 K2{1.0, 2.0, 50.0};
    ASSERT_EQ(ccal_xformCalib2Intrinsic_cameraToImage(&in, &K1, &near), CSYS_STATUS_OK);
    ASSERT_EQ(ccal_xformCalib2Intrinsic_cameraToImage(&in, &K2, &far), CSYS_STATUS_OK);
    // Exact equality holds only if depth never enters the result; dividing by 5 and by 50 would
    // give different pixels.
    EXPECT_EQ(near.x, far.x);
    EXPECT_EQ(near.y, far.y);
    EXPECT_DOUBLE_EQ(near.x, 1012.5 * 1.0 + 0.35 * 2.0 + 652.5);
    ASSERT_EQ(ccal_xformCalib2Intrinsic_cameraToImage(&perspective, &K2, &far), CSYS_STATUS_OK);
    // The perspective model does divide by the depth of 50: 1 / 50 = 0.02 and 2 / 50 = 0.04.
    EXPECT_DOUBLE_EQ(far.x, 1012.5 * 0.02 + 0.35 * 0.04 + 652.5);
}

TEST(XformCalib2Record, RotationVectorGivesItsRotation) {
    const double pi = std::acos(-1.0);
    struct Case {
        double w[3];
        double expected[9];
    };
    // Matrices are row-major and turns right-handed: a quarter turn about z sends x to y, so m[3]
    // is 1.
    const std::vector<Case> cases = {
        {{0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {{0, 0, pi / 2}, {0, -1, 0, 1, 0, 0, 0, 0, 1}},
        {{pi / 2, 0, 0}, {1, 0, 0, 0, 0, -1, 0, 1, 0}},
        {{0, pi, 0}, {-1, 0, 0, 0, 1, 0, 0, 0, -1}},
        // Small angles: I + [w]x to first order, through the series branch.
        {{1e-9, -2e-9, 3e-9}, {1, -3e-9, -2e-9, 3e-9, 1, -1e-9, 2e-9, 1e-9, 1}},
    };
    for (const Case& tc : cases) {
        ccal_xformCalib2Extrinsic e{};
        for (int i = 0; i < 3; ++i) {
            e.rotation[i] = tc.w[i];
            e.translation[i] = i + 1.0;
        }
        cmath_xform3Linear x{};
        ASSERT_EQ(ccal_xformCalib2Extrinsic_getXform3Linear(&e, &x), CSYS_STATUS_OK);
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(x.m[i], tc.expected[i], 1e-15) << i;
        }
        EXPECT_EQ(x.t[2], 3.0);
    }

    // A general rotation: orthonormal, proper, fixes its axis, turns by its angle.
    const double w[3] = {0.3, -0.5, 0.8};
    ccal_xformCalib2Extrinsic e{{w[0], w[1], w[2]}, {0, 0, 0}};
    cmath_xform3Linear x{};
    ccal_xformCalib2Extrinsic_getXform3Linear(&e, &x);
    const double* m = x.m;
    for (int r = 0; r < 3; ++r) {
        // The axis is an eigenvector with eigenvalue 1, so each row times w gives back that
        // component of w.
        EXPECT_NEAR(m[3 * r] * w[0] + m[3 * r + 1] * w[1] + m[3 * r + 2] * w[2], w[r], 1e-15);
        for (int s = 0; s < 3; ++s) {
            // Dot product of columns r and s.
            const double dot = m[r] * m[s] + m[3 + r] * m[3 + s] + m[6 + r] * m[6 + s];
            EXPECT_NEAR(dot, r == s ? 1.0 : 0.0, 1e-15);
        }
    }
    const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    // The trace gives the angle but not its sign, and also rules out a reflection that fixes the
    // axis, whose trace would be 1 instead of about 2.1. The antisymmetric part below settles the
    // sign.
    EXPECT_NEAR(m[0] + m[4] + m[8], 1.0 + 2.0 * std::cos(angle), 1e-15);
    EXPECT_NEAR(m[7] - m[5], 2.0 * std::sin(angle) * w[0] / angle, 1e-15);
}

TEST(XformCalib2Record, WorldPointThroughPose) {
    ccal_xformCalib2 record;
    ccal_xformCalib2_construct(&record);
    record.extrinsic = {{0, 0, std::acos(-1.0) / 2}, {0, 0, 10}};
    record.intrinsic = makeIntrinsic(4, {});
    const cmath_vect3 world{1.0, 0.0, 0.0};  // -> camera (0, 1, 10) -> z = (0, 0.1)
    cmath_vect pixel{};
    ASSERT_EQ(ccal_xformCalib2_worldToImage(&record, &world, &pixel), CSYS_STATUS_OK);
    // A turn the other way would give z = (0, -0.1) and move y from 598.975 to 397.525. The
    // tolerance is needed because the cosine of the rounded quarter turn is not exactly zero.
    EXPECT_NEAR(pixel.x, 0.35 * 0.1 + 652.5, 1e-12);
    EXPECT_NEAR(pixel.y, 1007.25 * 0.1 + 498.25, 1e-12);
}

TEST(XformCalib2Record, RejectsBadRecordsAndReportsSingularMaps) {
    ccal_xformCalib2Intrinsic in = makeIntrinsic(5, {0.1, 0.0, 0.0});
    const double nine[9] = {};
    // Too many parameters, or a null pointer with a non-zero count, must be refused before the
    // record is touched.
    EXPECT_EQ(ccal_xformCalib2Intrinsic_init(&in, 4, 1, 1, 0, 0, 0, nine, 9),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(ccal_xformCalib2Intrinsic_init(&in, 4, 1, 1, 0, 0, 0, nullptr, 2),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(in.model, 5);  // unchanged
    EXPECT_EQ(in.nParams, 3);

    const cmath_vect p{1.0, 2.0};
    cmath_vect out{};
    // Init accepts three parameters for model 13, which takes four; the mismatch is reported only
    // when a point is mapped, in either direction.
    const ccal_xformCalib2Intrinsic shortD = makeIntrinsic(13, {0.1, 0.01, 0.0});
    EXPECT_EQ(ccal_xformCalib2Intrinsic_z1ToImage(&shortD, &p, &out), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(ccal_xformCalib2Intrinsic_imageToZ1(&shortD, &p, &out), CSYS_STATUS_INVALID_ARGUMENT);

    // A zero x scale makes the linear map's determinant 0 * 1 = 0, so no inverse exists; the
    // output is then set to NaN instead of keeping its old value.
    ccal_xformCalib2Intrinsic singular{};
    ccal_xformCalib2Intrinsic_init(&singular, 4, 0.0, 1.0, 0.0, 0.0, 0.0, nullptr, 0);
    EXPECT_EQ(ccal_xformCalib2Intrinsic_imageToZ1(&singular, &p, &out), CSYS_STATUS_SINGULAR);
    EXPECT_TRUE(std::isnan(out.x) && std::isnan(out.y));

    EXPECT_EQ(ccal_xformCalib2_construct(nullptr), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(ccal_xformCalib2_worldToImage(nullptr, nullptr, nullptr),
              CSYS_STATUS_INVALID_ARGUMENT);
}

}  // namespace

/*
 * Tests the plain C records for 2D linear transforms, quaternions and 3D rigid transforms.
 * Platform types are converted with cfToKernel(), passed through a kernel call and brought back
 * with cfFromKernel() for comparison. The tests also check what a refused call leaves in its
 * output, and this differs: a singular inverse is written, a failed normalisation is not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/base/quaternion.h"
#include "platform/base/status.h"
#include "platform/core/angle_vect.h"
#include "platform/core/kernel_conversions.h"
#include "platform/core/real_eq.h"
#include "platform/kernel/cmath.h"

namespace {

TEST(CmathXformLinear, InverseAndSingularStatus) {
    const cc2XformLinear x(ccMatrix<2>(2, 1, -1, 3), ccVector<2>(4, -5));
    const cmath_xformLinear in = cfToKernel(x);
    cmath_xformLinear out{};
    ASSERT_EQ(cmath_xformLinear_getInverse(&in, &out), CSYS_STATUS_OK);
    EXPECT_TRUE(cfRealEq(cfFromKernel(out) * x, cc2XformLinear(), 1e-15));

    // In place.
    cmath_xformLinear same = in;
    ASSERT_EQ(cmath_xformLinear_getInverse(&same, &same), CSYS_STATUS_OK);
    EXPECT_EQ(cfFromKernel(same), cfFromKernel(out));

    // Singular: the formula result is written over every entry and the status says so.
    const cmath_xformLinear flat{{1, 1}, {1, 2, 2, 4}};
    // The determinant of flat is 1 * 4 - 2 * 2 = 0. The output starts with finite sevens, so a
    // non-finite entry proves that it was written.
    cmath_xformLinear result{{7, 7}, {7, 7, 7, 7}};
    EXPECT_EQ(cmath_xformLinear_getInverse(&flat, &result), CSYS_STATUS_SINGULAR);
    // Callers may test a status for < 0, so a singular matrix has to count as a failure.
    EXPECT_LT(CSYS_STATUS_SINGULAR, 0);
    for (const double v : {result.t[0], result.t[1], result.m[0], result.m[3]}) {
        EXPECT_FALSE(std::isfinite(v));
    }
    EXPECT_EQ(cmath_xformLinear_getInverse(nullptr, &result), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(cmath_xformLinear_getInverse(&flat, nullptr), CSYS_STATUS_INVALID_ARGUMENT);
}

TEST(CmathQuaternion, ValuesAndNormalisation) {
    cmath_quaternion q;
    ASSERT_EQ(cmath_quaternion_initValues(&q, 1, 2, 3, 4), CSYS_STATUS_OK);
    double w, x, y, z;
    ASSERT_EQ(cmath_quaternion_getValues(&q, &w, &x, &y, &z), CSYS_STATUS_OK);
    EXPECT_EQ(w, 1.0);
    EXPECT_EQ(x, 2.0);
    EXPECT_EQ(y, 3.0);
    EXPECT_EQ(z, 4.0);

    struct Case {
        cmath_quaternion in;
        int32_t status;
        cmath_quaternion unit;
    };
    // Nines fit no unit quaternion; reading them back shows that a failed call left its output
    // alone.
    const cmath_quaternion untouched{9, 9, 9, 9};
    // Squaring 3e300 overflows a double and squaring 3e-310 gives zero, so the length cannot come
    // from plain squares. {-1, 1, -1, 1} has length 2 and keeps its negative w.
    const Case cases[] = {
        {{2, 0, 0, 0}, CSYS_STATUS_OK, {1, 0, 0, 0}},
        {{-1, 1, -1, 1}, CSYS_STATUS_OK, {-0.5, 0.5, -0.5, 0.5}},
        {{0, 0, 3e300, 4e300}, CSYS_STATUS_OK, {0, 0, 0.6, 0.8}},    // no overflow
        {{0, 3e-310, 0, 4e-310}, CSYS_STATUS_OK, {0, 0.6, 0, 0.8}},  // nor underflow
        {{0, 0, 0, 0}, CSYS_STATUS_SINGULAR, untouched},
        {{NAN, 0, 0, 1}, CSYS_STATUS_NON_FINITE, untouched},
        {{INFINITY, 0, 0, 1}, CSYS_STATUS_NON_FINITE, untouched},
    };
    for (const Case& c : cases) {
        cmath_quaternionUnit u{untouched};
        EXPECT_EQ(cmath_quaternionUnit_initQuaternion(&u, &c.in), c.status);
        cmath_quaternion back;
        ASSERT_EQ(cmath_quaternionUnit_getQuaternion(&u, &back), CSYS_STATUS_OK);
        // Doubles between 0.5 and 1 are 1.1e-16 apart, so for 0.6 or 0.8 this asks for the exact
        // value.
        EXPECT_NEAR(back.w, c.unit.w, 1e-16);
        EXPECT_NEAR(back.x, c.unit.x, 1e-16);
        EXPECT_NEAR(back.y, c.unit.y, 1e-16);
        EXPECT_NEAR(back.z, c.unit.z, 1e-16);
    }
    EXPECT_EQ(cmath_quaternion_initValues(nullptr, 1, 0, 0, 0), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(cmath_quaternion_getValues(&q, &w, nullptr, &y, &z), CSYS_STATUS_INVALID_ARGUMENT);
}

TEST(CmathXform3Rigid, RoundTripAndNearestRotation) {
    cmath_xform3Rigid r;
    ASSERT_EQ(cmath_xform3Rigid_construct(&r), CSYS_STATUS_OK);
    cmath_xform3Linear x;
    ASSERT_EQ(cmath_xform3Rigid_getXform3Linear(&r, &x), CSYS_STATUS_OK);
    EXPECT_EQ(cfFromKernel(x), ccXform<3>());

    // Rigid transforms come back unchanged, a half turn included.
    for (const ccVector<3>& v : {ccVector<3>(0.3, -1.1, 0.7), ccVector<3>(0, std::numbers::pi, 0),
                                 ccVector<3>(1e-9, 0, 0)}) {
        // v is an axis times an angle. A half turn has w = 0 in its quaternion and 1e-9 is nearly
        // the identity, two spots where going from matrix to quaternion can lose accuracy.
        const ccXform<3> rigid(cc3AngleVect(v).matrix(), ccVector<3>(10, -20, 30));
        const cmath_xform3Linear in = cfToKernel(rigid);
        ASSERT_EQ(cmath_xform3Rigid_setXform3Linear(&r, &in), CSYS_STATUS_OK);
        ASSERT_EQ(cmath_xform3Rigid_getXform3Linear(&r, &x), CSYS_STATUS_OK);
        EXPECT_TRUE(cfRealEq(cfFromKernel(x), rigid, 1e-15));
        const cmath_quaternion& q = r.rotation.q;
        EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0, 1e-15);
    }

    // A perturbed matrix becomes its nearest rotation.
    const ccMatrix<3> rot = cc3AngleVect(ccVector<3>(0.2, 0.4, -0.1)).matrix();
    ccMatrix<3> noisy = rot;
    noisy(0, 1) += 1e-3;
    noisy(2, 2) -= 2e-3;
    const cmath_xform3Linear in = cfToKernel(ccXform<3>(noisy, ccVector<3>(1, 2, 3)));
    ASSERT_EQ(cmath_xform3Rigid_setXform3Linear(&r, &in), CSYS_STATUS_OK);
    ASSERT_EQ(cmath_xform3Rigid_getXform3Linear(&r, &x), CSYS_STATUS_OK);
    // The expected rotation is the platform's own quaternion fit of the noisy matrix; the next
    // check ties it to the original within 2e-3, the larger of the two disturbances.
    EXPECT_TRUE(cfRealEq(cfFromKernel(x).matrix(), cc3Quaternion(noisy).matrix(), 1e-15));
    EXPECT_TRUE(cfRealEq(cfFromKernel(x).matrix(), rot, 2e-3));
    EXPECT_EQ(cfFromKernel(x).translation(), ccVector<3>(1, 2, 3));

    // Refused input leaves the record as it was.
    const cmath_xform3Rigid before = r;
    cmath_xform3Linear zero{};
    EXPECT_EQ(cmath_xform3Rigid_setXform3Linear(&r, &zero), CSYS_STATUS_SINGULAR);
    // The matrix part is still valid; one NaN in the translation is enough to refuse the whole
    // input.
    cmath_xform3Linear bad = in;
    bad.t[1] = NAN;
    EXPECT_EQ(cmath_xform3Rigid_setXform3Linear(&r, &bad), CSYS_STATUS_NON_FINITE);
    EXPECT_EQ(r.rotation.q.x, before.rotation.q.x);
    EXPECT_EQ(r.translation.y, before.translation.y);
    // A zeroed record holds a quaternion of length 0, which is no rotation, so a record must be
    // constructed or set before it is read.
    cmath_xform3Rigid handFilled{};
    EXPECT_EQ(cmath_xform3Rigid_getXform3Linear(&handFilled, &x), CSYS_STATUS_SINGULAR);
    EXPECT_EQ(cmath_xform3Rigid_setXform3Linear(nullptr, &in), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(cmath_xform3Rigid_getXform3Linear(&r, nullptr), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(cmath_xform3Rigid_destruct(&r), CSYS_STATUS_OK);
}

}  // namespace

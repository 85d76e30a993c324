/*
 * Checks the geometry types that the calibration code builds on: vectors, matrices, linear
 * transforms, bounding boxes, tolerant comparison and the conversion to kernel records. Small
 * inputs are worked out by hand and compared exactly where the arithmetic allows it, and with a
 * tolerance where rounding enters. Two conventions run through the tests: a product of transforms
 * applies its right operand first, and matrices are written row by row. Singular, non-finite and
 * out-of-range inputs are covered too, because the types differ in whether they throw or return a
 * non-finite result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/base/exception.h"
#include "platform/base/linear_xform.h"
#include "platform/base/matrix.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/kernel_conversions.h"
#include "platform/core/pair.h"
#include "platform/core/polyline.h"
#include "platform/core/real_eq.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Vector, ArithmeticDotCrossAndUnit) {
    const ccVector<3> a(1.0, 2.0, 3.0);
    const ccVector<3> b(-4.0, 0.5, 2.0);
    EXPECT_EQ(a + b, ccVector<3>(-3.0, 2.5, 5.0));
    EXPECT_EQ(a - b, ccVector<3>(5.0, 1.5, 1.0));
    EXPECT_EQ(-a, ccVector<3>(-1.0, -2.0, -3.0));
    EXPECT_EQ(2.0 * a, a * 2.0);
    EXPECT_EQ(a / 2.0, ccVector<3>(0.5, 1.0, 1.5));
    // The terms are -4 + 1 + 6 = 3. The operands here and in the cross product are exact in
    // binary, so no tolerance is needed.
    EXPECT_EQ(a.dot(b), 3.0);
    // Right-handed: x cross y = z, and the cross product is orthogonal to both operands.
    EXPECT_EQ(ccVector<3>(1, 0, 0).cross(ccVector<3>(0, 1, 0)), ccVector<3>(0, 0, 1));
    EXPECT_EQ(a.cross(b), ccVector<3>(2.5, -14.0, 8.5));
    EXPECT_EQ(a.cross(b).dot(a), 0.0);

    EXPECT_EQ(ccVector<2>(3.0, 4.0).length(), 5.0);
    EXPECT_DOUBLE_EQ(ccVector<2>(3e200, 4e200).length(), 5e200);  // no overflow in the squares
    EXPECT_EQ(ccVector<3>(0.0, 3.0, 4.0).unit(), ccVector<3>(0.0, 0.6, 0.8));
    // A zero vector has no direction, so unit() throws instead of dividing by a zero length.
    EXPECT_THROW(ccVector<3>().unit(), ccMathError::Singular);
    EXPECT_THROW(ccVector<2>().unit(), ccMathError::Singular);

    ccVector<2> c(1.0, 2.0);
    c[1] = 7.0;
    c.x(-1.0);
    EXPECT_EQ(c, ccVector<2>(-1.0, 7.0));
    EXPECT_EQ(ccVector<3>(), ccVector<3>(0, 0, 0));
    EXPECT_NE(ccVector<2>(0, kNaN), ccVector<2>(0, kNaN));  // exact equality: NaN is unequal
}

TEST(Matrix, DeterminantInverseAndFactories) {
    const ccMatrix<3> m(2, -1, 0, 1, 3, -2, 0, 5, 4);
    // Expanded along the first row: 2 x 22 + 1 x 4 = 48. The middle term is added because the
    // entry -1 meets the minus sign of the expansion.
    EXPECT_EQ(m.determinant(), 2 * (12 + 10) + 1 * (4 - 0));
    // A default matrix is the identity. The inverse is checked from both sides, and the next lines
    // use a matrix without symmetry so that mixing up rows and columns would show.
    EXPECT_TRUE(cfRealEq(m * m.inverse(), ccMatrix<3>(), 1e-15));
    EXPECT_TRUE(cfRealEq(m.inverse() * m, ccMatrix<3>(), 1e-15));
    EXPECT_EQ(m.transpose()(0, 1), m(1, 0));
    EXPECT_EQ(m.row(2), ccVector<3>(0, 5, 4));
    EXPECT_EQ(m.column(1), ccVector<3>(-1, 3, 5));
    EXPECT_EQ(ccMatrix<3>::fromRows(m.row(0), m.row(1), m.row(2)), m);
    EXPECT_EQ(ccMatrix<3>::fromColumns(m.column(0), m.column(1), m.column(2)), m);
    EXPECT_EQ(m * ccVector<3>(1, 1, 1), ccVector<3>(1, 2, 9));
    EXPECT_EQ(-m + m, ccMatrix<3>::zero());
    EXPECT_EQ(ccMatrix<3>(), ccMatrix<3>::identity());

    const ccMatrix<2> n(4, 7, 2, 6);
    EXPECT_EQ(n.determinant(), 10.0);
    // The determinant is 24 - 14 = 10, so the inverse is (6, -7; -2, 4) divided by 10.
    EXPECT_EQ(n.inverse(), ccMatrix<2>(0.6, -0.7, -0.2, 0.4));
    EXPECT_EQ(n * ccVector<2>(1, -1), ccVector<2>(-3, -4));

    // Singular and non-finite matrices are refused.
    EXPECT_THROW(ccMatrix<3>(1, 2, 3, 2, 4, 6, 0, 0, 1).inverse(), ccMathError::Singular);
    EXPECT_THROW(ccMatrix<2>(1, 2, 2, 4).inverse(), ccMathError::Singular);
    // The determinant is NaN here, which compares unequal to zero, so a test for zero alone would
    // let this matrix through.
    EXPECT_THROW(ccMatrix<2>(kNaN, 0, 0, 1).inverse(), ccMathError::Singular);
}

TEST(Matrix, FromRotationSkewScale) {
    // Angles 0: exactly diag(scaleX, scaleY).
    EXPECT_EQ(ccMatrix<2>::fromRotationSkewScale(0.0, 0.0, 2.5, -0.75),
              ccMatrix<2>(2.5, 0, 0, -0.75));
    // The x axis is turned by the rotation, the y axis by rotation + skew.
    const double r = 0.4, k = 0.1, sx = 2.0, sy = 3.0;
    const ccMatrix<2> m = ccMatrix<2>::fromRotationSkewScale(r, k, sx, sy);
    EXPECT_TRUE(cfRealEq(m * ccVector<2>(1, 0), sx * ccVector<2>(std::cos(r), std::sin(r)), 1e-15));
    EXPECT_TRUE(cfRealEq(m * ccVector<2>(0, 1), sy * ccVector<2>(-std::sin(r + k), std::cos(r + k)),
                         1e-15));
    // The columns have lengths sx and sy and meet at a right angle plus the skew, so the area
    // factor is sx x sy x cos(k), about 5.97 here. The rotation r cancels out.
    EXPECT_NEAR(m.determinant(), sx * sy * std::cos(k), 1e-15);
}

// (a * b) applies b first, for every transform type; the reverse order gives a different map.
template <class X, class V>
void expectRightOperandFirst(const X& a, const X& b, const V& p) {
    EXPECT_TRUE(cfRealEq((a * b).mapPoint(p), a.mapPoint(b.mapPoint(p)), 1e-12));
    EXPECT_TRUE(cfRealEq((a * b) * p, a * (b * p), 1e-12));
    // Guards the test itself: if a and b happened to commute, the checks above could not tell the
    // two orders apart.
    EXPECT_FALSE(cfRealEq((b * a).mapPoint(p), a.mapPoint(b.mapPoint(p)), 1e-6));
    EXPECT_TRUE(cfRealEq(a.inverse().mapPoint(a.mapPoint(p)), p, 1e-12));
    EXPECT_TRUE(cfRealEq((a * a.inverse()).mapPoint(p), p, 1e-12));
}

TEST(Xform, ProductAppliesTheRightOperandFirstAndInverseUndoes) {
    const ccXform<2> a2(ccMatrix<2>(1.5, 0.2, -0.3, 0.8), ccVector<2>(3, -1));
    const ccXform<2> b2(ccMatrix<2>(0, -1, 1, 0), ccVector<2>(0.5, 2));
    // By hand: b2 takes (0.7, -1.9) to (2.4, 2.7), and a2 takes that to (7.14, 0.44). In the
    // reverse order the point ends at (3.23, 5.67).
    expectRightOperandFirst(a2, b2, ccVector<2>(0.7, -1.9));

    const ccXform<3> a3(ccMatrix<3>(1, 0.1, 0, -0.2, 1.1, 0.3, 0, 0.4, 0.9), ccVector<3>(1, 2, 3));
    const ccXform<3> b3(ccMatrix<3>(0, -1, 0, 1, 0, 0, 0, 0, 1), ccVector<3>(-2, 0, 5));
    expectRightOperandFirst(a3, b3, ccVector<3>(0.3, -0.6, 2.0));

    const cc2XformLinear al(a2);
    const cc2XformLinear bl(b2.matrix(), b2.translation());
    expectRightOperandFirst(al, bl, ccVector<2>(0.7, -1.9));
    // Mixed products give the same map as the all-ccXform<2> product.
    EXPECT_EQ((al * b2).xform(), a2 * b2);
    EXPECT_EQ((a2 * bl).xform(), a2 * b2);
    EXPECT_EQ(ccXform<2>(), ccXform<2>(ccMatrix<2>(), ccVector<2>()));
    EXPECT_EQ(cc2XformLinear().xform(), ccXform<2>());

    const cc1Xform a1(2.0, -3.0), b1(-0.5, 1.0);
    EXPECT_EQ((a1 * b1).mapPoint(4.0), a1.mapPoint(b1.mapPoint(4.0)));
    EXPECT_EQ(a1.inverse().mapPoint(a1.mapPoint(5.0)), 5.0);
    EXPECT_EQ(cc1Xform().mapPoint(7.0), 7.0);
}

TEST(Xform, SingularInverse) {
    // 2D: the formula result, non-finite, and no exception; 3D: ccMathError::Singular.
    const ccXform<2> flat(ccMatrix<2>(1, 2, 2, 4), ccVector<2>(1, 1));
    ccXform<2> inv;
    EXPECT_NO_THROW(inv = flat.inverse());
    EXPECT_FALSE(std::isfinite(inv.matrix()(0, 0)));
    EXPECT_FALSE(std::isfinite(inv.translation().x()));
    EXPECT_NO_THROW(cc2XformLinear(ccMatrix<2>(0, 0, 0, 1), ccVector<2>()).inverse());
    EXPECT_THROW(ccXform<3>(ccMatrix<3>::zero(), ccVector<3>()).inverse(), ccMathError::Singular);
}

TEST(Xform, InvMapAreaIsTheAreaThatMapsOntoTheGivenArea) {
    // |det| = 6 (negative determinant): a unit area at the output comes from 1/6 at the input.
    const cc2XformLinear x(ccMatrix<2>(2, 1, 0, -3), ccVector<2>(10, 20));
    EXPECT_DOUBLE_EQ(x.invMapArea(1.0), 1.0 / 6.0);
    // The area is divided by the size of the determinant, 12 / 6 = 2. Its sign must be dropped, or
    // the mirrored transform would give a negative area.
    EXPECT_DOUBLE_EQ(x.invMapArea(12.0), 2.0);
    EXPECT_DOUBLE_EQ(x.inverse().invMapArea(1.0), 6.0);
    EXPECT_DOUBLE_EQ(x.mapArea(x.invMapArea(5.0)), 5.0);
    // A transform that flattens the plane has determinant 0: no finite area maps onto a unit area,
    // and the answer is infinity and not an exception.
    EXPECT_EQ(cc2XformLinear(ccMatrix<2>(1, 1, 1, 1), ccVector<2>()).invMapArea(1.0), kInf);
}

TEST(Polyline, EnclosePelRect) {
    struct Case {
        std::vector<ccVector<2>> points;
        ccPelRect expected;
    };
    // The lower bounds are rounded down and the upper bounds up. In the fourth case x runs from
    // -1.5 to 2.3, which gives -2 to 3 and a width of 5. Cutting off the fraction instead would
    // start at -1 and lose the point.
    const std::vector<Case> cases = {
        {{}, ccPelRect()},
        {{{2.0, 3.0}, {5.0, 7.0}}, ccPelRect(2, 3, 3, 4)},  // integer corners: itself
        {{{0.5, 0.5}}, ccPelRect(0, 0, 1, 1)},              // one point inside a pixel
        {{{-1.5, 4.0}, {2.3, -0.2}, {0.0, 1.0}}, ccPelRect(-2, -1, 5, 5)},  // negative coords
        {{{-3.0, -3.0}, {-2.9, -2.1}}, ccPelRect(-3, -3, 1, 1)},
    };
    for (const Case& c : cases) {
        const ccRect box = ccPolyline(c.points).boundingBox();
        // A box around a single point has no width or height but still counts as non-empty; only a
        // polyline without points gives an empty box.
        EXPECT_EQ(box.isEmpty(), c.points.empty());
        EXPECT_EQ(box.enclosePelRect(), c.expected);
    }
    const ccRect box = ccPolyline({{-1.5, 4.0}, {2.3, -0.2}}).boundingBox();
    EXPECT_EQ(box.origin(), ccVector<2>(-1.5, -0.2));
    EXPECT_DOUBLE_EQ(box.width(), 3.8);
    EXPECT_DOUBLE_EQ(box.height(), 4.2);
    EXPECT_TRUE(ccRect().enclosePelRect().isEmpty());

    // Bounds that are not finite or do not fit an int are refused, not wrapped.
    EXPECT_THROW(ccPolyline({{0, 0}, {kNaN, 1}}).boundingBox().enclosePelRect(),
                 ccInvariantFailure);
    EXPECT_THROW(ccPolyline({{0, 0}, {kInf, 1}}).boundingBox().enclosePelRect(),
                 ccInvariantFailure);
    EXPECT_THROW(ccPolyline({{0, 0}, {1e12, 1}}).boundingBox().enclosePelRect(),
                 ccInvariantFailure);
    // A negative width is refused when the rectangle is built, so later code need not expect one.
    EXPECT_THROW(ccRect(ccVector<2>(), -1.0, 1.0), ccInvariantFailure);
}

TEST(RealEq, EveryEntryOfATransformIsCompared) {
    const ccXform<3> base(ccMatrix<3>(1, 2, 3, 4, 5, 6, 7, 8, 9), ccVector<3>(10, 11, 12));
    EXPECT_TRUE(cfRealEq(base, base, 0.0));
    for (int i = 0; i < 12; ++i) {
        ccMatrix<3> m = base.matrix();
        ccVector<3> t = base.translation();
        // Indices 0 to 8 walk the matrix row by row and 9 to 11 the translation: 7 is m(2, 1) and
        // 10 is t[1].
        double& entry = i < 9 ? m(i / 3, i % 3) : t[i - 9];
        // The shift of 1e-9 lies between the two tolerances below. If an entry were left out of
        // the comparison, the check with 0.5e-9 would still call the transforms equal.
        entry += 1e-9;
        EXPECT_TRUE(cfRealEq(base, ccXform<3>(m, t), 2e-9)) << "entry " << i;
        EXPECT_FALSE(cfRealEq(base, ccXform<3>(m, t), 0.5e-9)) << "entry " << i;
    }
    EXPECT_TRUE(cfRealEq(1.0, 1.0 + 1e-16, 1e-15));
    // NaN equals nothing, itself included, however wide the tolerance.
    EXPECT_FALSE(cfRealEq(kNaN, kNaN, 1.0));
    // The difference of two infinities is NaN, so equal values have to be accepted directly and
    // not through the difference.
    EXPECT_TRUE(cfRealEq(kInf, kInf, 0.0));
    EXPECT_FALSE(cfRealEq(ccVector<2>(0, 1), ccVector<2>(0, 1.1), 0.05));
    EXPECT_TRUE(cfRealEq(cc2XformLinear(), ccXform<2>(), 0.0));
}

TEST(CrspPairAndConversions, ValuesSurviveTheKernelRecords) {
    const ccCrspPairWeighted p(ccVector<2>(1.5, -2), ccVector<3>(3, 4, 5));
    EXPECT_EQ(p.weight(), 1.0);
    ccCrspPairWeighted q = p;
    EXPECT_EQ(q, p);
    // The pairs now differ in one coordinate of the 3D point and, further down, in weight alone,
    // so equality has to look at both.
    q.physical3D(ccVector<3>(3, 4, 6));
    EXPECT_NE(q, p);
    q = p;
    q.weight(0.5);
    EXPECT_NE(q, p);

    const ccal_crspPair2D3DWeighted r =
        cfToKernel(ccCrspPairWeighted(p.image(), p.physical3D(), 2));
    EXPECT_EQ(r.image_x, 1.5);
    EXPECT_EQ(r.phys_z, 5.0);
    EXPECT_EQ(r.weight, 2.0);
    EXPECT_EQ(cfFromKernel(r), ccCrspPairWeighted(p.image(), p.physical3D(), 2));

    // Kernel layouts: translation first, then the matrix row by row.
    const cc2XformLinear l(ccMatrix<2>(1, 2, 3, 4), ccVector<2>(5, 6));
    const cmath_xformLinear lk = cfToKernel(l);
    EXPECT_EQ(lk.t[0], 5.0);
    EXPECT_EQ(lk.m[1], 2.0);
    // This entry tells the layouts apart: row by row m[2] is 3, while column by column it would be
    // 2. In the 3 x 3 case below m[5] is 6, where the other layout would give 8.
    EXPECT_EQ(lk.m[2], 3.0);
    EXPECT_EQ(cfFromKernel(lk), l);
    const ccXform<3> x(ccMatrix<3>(1, 2, 3, 4, 5, 6, 7, 8, 9), ccVector<3>(10, 11, 12));
    const cmath_xform3Linear xk = cfToKernel(x);
    EXPECT_EQ(xk.t[2], 12.0);
    EXPECT_EQ(xk.m[5], 6.0);
    EXPECT_EQ(cfFromKernel(xk), x);
    EXPECT_EQ(cfFromKernel(cfToKernel(ccVector<3>(1, 2, 3))), ccVector<3>(1, 2, 3));
    EXPECT_EQ(cfFromKernel(cfToKernel(ccVector<2>(1, 2))), ccVector<2>(1, 2));

    const ccPair<ccVector<2>> pair(ccVector<2>(1, 2), ccVector<2>(3, 4));
    EXPECT_EQ(pair.first(), ccVector<2>(1, 2));
    EXPECT_EQ(pair.second(), ccVector<2>(3, 4));
}

}  // namespace

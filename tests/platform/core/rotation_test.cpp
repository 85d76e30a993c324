/*
 * Checks conversions between quaternions, axis-angle vectors, rotation matrices and rigid
 * transforms, along with their products and inverses. Expected values come from helpers that do
 * not use the classes under test: a written-out axis-angle matrix and a nearest rotation from
 * Eigen's SVD. Random inputs come from a generator seeded in each test that needs one. Quaternions
 * are compared up to sign or through their matrices, because q and -q describe one rotation, while
 * identities and stored parameters are compared exactly.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "platform/base/exception.h"
#include "platform/base/quaternion.h"
#include "platform/core/angle_vect.h"
#include "platform/core/quaternion_xform.h"
#include "platform/core/real_eq.h"
#include "platform/core/zrotation_xform.h"

namespace {

// The nearest double lies slightly below pi, so sin(kPi) is about 1.2e-16 and positive rather than
// zero. The half-turn cases depend on which side it falls.
constexpr double kPi = std::numbers::pi;

// A seeded source of test values, identical on every platform (no std distributions).
class TestRandom {
  public:
    // Every draw advances the one generator, so inserting a call to uniform changes the values of
    // the cases that follow it in the same test.
    explicit TestRandom(std::uint64_t seed) : gen_(seed) {}
    double uniform(double lo, double hi) {
        // The top 53 bits fill a double's significand exactly, and the factor 2^-53 brings them
        // into [0, 1). For lo = -1 and hi = 1, a shifted value of 2^52 gives 0.5 and so the result
        // 0.
        return lo + (hi - lo) * static_cast<double>(gen_() >> 11) * 0x1.0p-53;
    }
    // A rotation axis-angle with the angle in [0, pi).
    ccVector<3> rotationVector() {
        const ccVector<3> axis = ccVector<3>(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)).unit();
        // The length of the vector carries the angle and its direction the axis.
        return axis * uniform(0.0, kPi);
    }

  private:
    std::mt19937_64 gen_;
};

// The rotation by `angle` about the unit `axis`, written out independently of the classes.
ccMatrix<3> axisAngleMatrix(const ccVector<3>& axis, double angle) {
    // The axis must have unit length, or the result is not a rotation. For a quarter turn about Z,
    // c = 0, s = 1 and C = 1, which gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1).
    const double c = std::cos(angle), s = std::sin(angle), C = 1.0 - c;
    const double x = axis.x(), y = axis.y(), z = axis.z();
    return ccMatrix<3>(c + x * x * C, x * y * C - z * s, x * z * C + y * s,  //
                       y * x * C + z * s, c + y * y * C, y * z * C - x * s,  //
                       z * x * C - y * s, z * y * C + x * s, c + z * z * C);
}

void expectRotation(const ccMatrix<3>& r, double tol) {
    // A default ccMatrix<3> is the identity. This product is also the identity for a reflection,
    // so the determinant check is needed to tell the two apart.
    EXPECT_TRUE(cfRealEq(r * r.transpose(), ccMatrix<3>(), tol));
    EXPECT_NEAR(r.determinant(), 1.0, tol);
}

// q and -q are the same rotation.
void expectSameUpToSign(const cc3Quaternion& a, const cc3Quaternion& b, double tol) {
    // A negative dot product means the two lie on opposite sides, and b is flipped before the
    // comparison. The components must then agree with one common sign, which comparing absolute
    // values would not ensure.
    const double sign = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]) < 0 ? -1.0 : 1.0;
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(a[k], sign * b[k], tol) << "component " << k;
    }
}

// Ground truth for the nearest rotation: U diag(1, 1, det(U V^T)) V^T from the SVD of m.
ccMatrix<3> nearestRotationBySvd(const ccMatrix<3>& m) {
    Eigen::Matrix3d a;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            a(r, c) = m(r, c);
        }
    }
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
    // The determinant is 1 or -1. Eigen sorts singular values in decreasing order, so a -1 flips
    // the direction with the smallest one, which gives up the least of the trace being maximised.
    Eigen::Vector3d d(1.0, 1.0, (svd.matrixU() * svd.matrixV().transpose()).determinant());
    const Eigen::Matrix3d r = svd.matrixU() * d.asDiagonal() * svd.matrixV().transpose();
    return ccMatrix<3>(r(0, 0), r(0, 1), r(0, 2), r(1, 0), r(1, 1), r(1, 2), r(2, 0), r(2, 1),
                       r(2, 2));
}

// Computes trace(R^T m) as the sum of dot products of matching columns, without forming the
// product. The nearest rotation is the one that maximises it.
double traceOfProduct(const ccMatrix<3>& r, const ccMatrix<3>& m) {
    double t = 0.0;
    for (int i = 0; i < 3; ++i) {
        t += r.column(i).dot(m.column(i));
    }
    return t;
}

TEST(Quaternion, MatrixRoundTripOnRandomRotations) {
    TestRandom rnd(17);
    for (int i = 0; i < 200; ++i) {
        const ccVector<3> v = rnd.rotationVector();
        const double angle = v.length();
        const ccVector<3> axis = v.unit();
        // A quaternion holds the half angle: its scalar part is cos(angle / 2) and its vector part
        // is the axis times sin(angle / 2).
        const ccVector<3> u = axis * std::sin(angle / 2);
        const cc3Quaternion q(std::cos(angle / 2), u.x(), u.y(), u.z());
        const ccMatrix<3> truth = axisAngleMatrix(axis, angle);
        EXPECT_TRUE(cfRealEq(q.matrix(), truth, 1e-15));
        // Scale does not change the rotation.
        EXPECT_TRUE(cfRealEq(cc3Quaternion(-3 * q[0], -3 * q[1], -3 * q[2], -3 * q[3]).matrix(),
                             truth, 1e-15));
        const cc3Quaternion back(truth);
        expectSameUpToSign(back, q, 2e-15);
        // Of the two quaternions for a rotation, the conversion from a matrix returns the one
        // whose scalar part is not negative.
        EXPECT_GE(back[0], 0.0);
        EXPECT_NEAR(back.norm(), 1.0, 1e-15);
        // The Hamilton product composes rotations, the right operand first.
        const cc3Quaternion p(ccMatrix<3>(0, -1, 0, 1, 0, 0, 0, 0, 1));
        // p is a quarter turn about Z. A fixed second factor that does not generally commute with
        // q exposes a swapped operand order.
        EXPECT_TRUE(cfRealEq((q * p).matrix(), truth * p.matrix(), 1e-15));
    }
    EXPECT_EQ(cc3Quaternion().matrix(), ccMatrix<3>());
    EXPECT_EQ(cc3Quaternion(ccMatrix<3>()), cc3Quaternion());
    // A zero quaternion has no direction to normalise, and for the zero matrix below every
    // rotation is equally near. Both are reported as singular, whereas a NaN entry counts as a
    // broken precondition.
    EXPECT_THROW(cc3Quaternion(0, 0, 0, 0).matrix(), ccMathError::Singular);
    EXPECT_THROW(cc3Quaternion{ccMatrix<3>::zero()}, ccMathError::Singular);
    EXPECT_THROW(cc3Quaternion(ccMatrix<3>(NAN, 0, 0, 0, 1, 0, 0, 0, 1)), ccInvariantFailure);
}

TEST(Quaternion, HalfTurnsAndNearHalfTurns) {
    const std::vector<ccVector<3>> axes = {{1, 0, 0},
                                           {0, 1, 0},
                                           {0, 0, 1},
                                           ccVector<3>(1, 1, 1).unit(),
                                           ccVector<3>(1, -1, 0).unit(),
                                           ccVector<3>(-0.2, 0.9, 0.4).unit()};
    for (const ccVector<3>& n : axes) {
        // Near a half turn the scalar part goes to zero: for kPi - 1e-9 it is about 5e-10.
        // Recovering the other components by dividing by it would lose most of their digits.
        for (const double angle : {kPi, kPi - 1e-9, kPi - 1e-4}) {
            const ccMatrix<3> r = axisAngleMatrix(n, angle);
            const cc3Quaternion q(r);
            const ccVector<3> u = n * std::sin(angle / 2);
            expectSameUpToSign(q, cc3Quaternion(std::cos(angle / 2), u.x(), u.y(), u.z()), 1e-15);
            EXPECT_TRUE(cfRealEq(q.matrix(), r, 1e-15));

            const cc3AngleVect av(r);
            EXPECT_NEAR(av.angle(), angle, 1e-14);
            // Turning by pi about n or about -n is the same rotation, so the sign of the recovered
            // axis is left open.
            EXPECT_NEAR(std::fabs(av.axis().dot(n)), 1.0, 1e-15);
            EXPECT_TRUE(cfRealEq(av.matrix(), r, 1e-15));
        }
    }
}

TEST(Quaternion, UnitValueParametrisationRoundTrip) {
    TestRandom rnd(5);
    // Each component the largest in turn, then random ones; all with a non-unit scale.
    std::vector<cc3Quaternion> cases = {{0.9, 0.1, -0.3, 0.2},
                                        {0.1, -0.9, 0.3, 0.2},
                                        {0.1, 0.3, 0.9, -0.2},
                                        {-0.1, 0.3, 0.2, -0.9}};
    for (int i = 0; i < 50; ++i) {
        cases.emplace_back(rnd.uniform(-2, 2), rnd.uniform(-2, 2), rnd.uniform(-2, 2),
                           rnd.uniform(-2, 2));
    }
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const cc3Quaternion original = cases[c];
        long largest = 0;
        for (int k = 1; k < 4; ++k) {
            // The strict comparison keeps the lowest index on a tie.
            if (std::fabs(original[k]) > std::fabs(original[static_cast<int>(largest)])) {
                largest = k;
            }
        }
        cc3Quaternion q = original;
        // Divides by the component of largest magnitude, sign included. For (0.1, -0.9, 0.3, 0.2)
        // the index is 1 and the result is about (-0.111, 1, -0.333, -0.222), the same rotation at
        // another scale.
        q.computeUnitValIndex();
        ASSERT_EQ(q.unitValIndex(), largest) << "case " << c;
        // The four hand-written cases have their largest component at the index equal to their
        // position, which checks the search loop above as well.
        if (c < 4) {
            EXPECT_EQ(q.unitValIndex(), static_cast<long>(c));
        }
        EXPECT_EQ(q[static_cast<int>(largest)], 1.0);
        EXPECT_TRUE(cfRealEq(q.matrix(), original.matrix(), 1e-15));
        // var1..var3: the other components in ascending index order, each within [-1, 1].
        std::vector<double> others;
        for (int k = 0; k < 4; ++k) {
            if (k != largest) {
                others.push_back(q[k]);
            }
        }
        EXPECT_EQ(q.var1(), others[0]);
        EXPECT_EQ(q.var2(), others[1]);
        EXPECT_EQ(q.var3(), others[2]);
        EXPECT_LE(std::fabs(q.var1()), 1.0);

        cc3Quaternion back;
        // The index and the three variables are enough to rebuild the quaternion bit for bit, so
        // the comparison below is exact.
        back.setUsingUnitValIndex(q.unitValIndex(), q.var1(), q.var2(), q.var3());
        EXPECT_EQ(back, q);
        EXPECT_EQ(back.unitValIndex(), q.unitValIndex());
        EXPECT_TRUE(cfRealEq(back.matrix(), original.matrix(), 1e-15));
    }

    // The index given is kept even where another component has become the largest: a solver
    // holds it fixed for a whole run. No renormalisation.
    cc3Quaternion q;
    q.setUsingUnitValIndex(2, 5.0, -3.0, 0.5);
    EXPECT_EQ(q.unitValIndex(), 2);
    EXPECT_EQ(q, cc3Quaternion(5.0, -3.0, 1.0, 0.5));
    EXPECT_EQ(q.var1(), 5.0);
    EXPECT_EQ(q.var3(), 0.5);
    // Valid indices are 0 to 3; the two calls try the first value beyond each end.
    EXPECT_THROW(q.setUsingUnitValIndex(4, 0, 0, 0), ccInvariantFailure);
    EXPECT_THROW(q.setUsingUnitValIndex(-1, 0, 0, 0), ccInvariantFailure);
    cc3Quaternion zero(0, 0, 0, 0);
    EXPECT_THROW(zero.computeUnitValIndex(), ccMathError::Singular);
}

TEST(Quaternion, NearestRotationOfANonOrthogonalMatrix) {
    TestRandom rnd(99);
    for (int i = 0; i < 40; ++i) {
        // A rotation with noise on every entry, and (from i = 20) an arbitrary matrix, whose
        // determinant may be negative.
        const ccMatrix<3> rot = cc3AngleVect(rnd.rotationVector()).matrix();
        // The later cases start from zero and take noise in [-1, 1], so nothing about them is
        // close to a rotation.
        ccMatrix<3> m = i < 20 ? rot : ccMatrix<3>::zero();
        const double noise = i < 20 ? 0.05 : 1.0;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                m(r, c) += rnd.uniform(-noise, noise);
            }
        }
        const ccMatrix<3> truth = nearestRotationBySvd(m);
        const ccMatrix<3> fromQuaternion = cc3Quaternion(m).matrix();
        cc3AngleVect av;
        // Here matrix is called with an argument and sets the rotation from m; without one, as
        // below, it returns the matrix.
        av.matrix(m);
        expectRotation(fromQuaternion, 1e-15);
        // The optimum trace(R^T m) is unique even where R is not; where the top singular values
        // are well separated R is unique too.
        EXPECT_NEAR(traceOfProduct(fromQuaternion, m), traceOfProduct(truth, m), 1e-13);
        // The first 20 matrices are close to a rotation, so their nearest rotation is well
        // determined and can be compared entry by entry.
        if (i < 20) {
            EXPECT_TRUE(cfRealEq(fromQuaternion, truth, 1e-13)) << "case " << i;
            EXPECT_TRUE(cfRealEq(av.matrix(), truth, 1e-13)) << "case " << i;
        }
    }
    // A scaled rotation is projected back onto the rotation.
    const ccMatrix<3> rot = axisAngleMatrix(ccVector<3>(0, 0.6, 0.8), 1.1);
    EXPECT_TRUE(cfRealEq(cc3Quaternion(3.5 * rot).matrix(), rot, 1e-15));
}

TEST(AngleVect, RodriguesAgainstTheQuaternionNearZeroAndInGeneral) {
    EXPECT_EQ(cc3AngleVect().matrix(), ccMatrix<3>());
    EXPECT_EQ(cc3AngleVect(ccMatrix<3>()).vector(), ccVector<3>());
    // A zero rotation has no axis of its own, and Z is returned by convention.
    EXPECT_EQ(cc3AngleVect().axis(), ccVector<3>(0, 0, 1));
    const ccVector<3> n = ccVector<3>(2, -1, 0.5).unit();
    // The values run from tiny to almost a half turn, with 9.9e-5 and 1.01e-4 placed closely on
    // either side of 1e-4, so a jump in the results there would show.
    for (const double angle : {1e-12, 1e-6, 9.9e-5, 1.01e-4, 0.3, 2.0, kPi - 1e-6}) {
        const cc3AngleVect av(n * angle);
        EXPECT_NEAR(av.angle(), angle, 1e-16);
        EXPECT_TRUE(cfRealEq(av.matrix(), axisAngleMatrix(n, angle), 1e-15)) << angle;
        expectRotation(av.matrix(), 1e-15);
        const cc3AngleVect back(av.matrix());
        // The angles stay below pi, so the vector is unique and no sign allowance is needed. Just
        // under pi the sine of the angle is only about 1e-6, and a looser bound applies.
        EXPECT_TRUE(cfRealEq(back.vector(), av.vector(), angle < 3.0 ? 1e-15 : 1e-9)) << angle;
    }
}

TEST(ZRotationXform, ProjectionOntoARotationAboutZ) {
    for (const double angle : {0.0, 0.3, -2.5, kPi / 2, kPi, 3.0}) {
        const cc3ZRotationXform z(angle, ccVector<3>(1, -2, 3.5));
        // Exact on pure Z rotations, idempotent, and the whole translation is kept.
        const cc3ZRotationXform projected(z.xform());
        // The half turn is expected back as +kPi, not -kPi, which fits its sine being slightly
        // positive.
        EXPECT_NEAR(projected.angle(), angle, 1e-15);
        EXPECT_EQ(projected.translation(), z.translation());
        EXPECT_NEAR(cc3ZRotationXform(projected.xform()).angle(), projected.angle(), 1e-15);
        // A tilt about the rotated X axis leaves the projected angle where it was.
        const ccMatrix<3> tilted = z.matrix() * axisAngleMatrix(ccVector<3>(1, 0, 0), 0.2);
        // The tilt on the right keeps the first column (cos, sin, 0) and shrinks the in-plane part
        // of the second by cos(0.2), so the heading in the XY plane does not change.
        EXPECT_NEAR(cc3ZRotationXform(ccXform<3>(tilted, ccVector<3>())).angle(), angle, 1e-15);
    }
    // 3 pi / 2 comes back as -pi / 2; angle 0 gives exactly the identity.
    EXPECT_NEAR(cc3ZRotationXform(cc3ZRotationXform(1.5 * kPi, {}).xform()).angle(), -kPi / 2,
                1e-15);
    // Exact comparison: rounding must not creep in for the identity.
    EXPECT_EQ(cc3ZRotationXform(ccXform<3>()).xform(), ccXform<3>());
    EXPECT_EQ(cc3ZRotationXform().xform(), ccXform<3>());
    EXPECT_EQ(cc3ZRotationXform(kPi / 2, {}).mapPoint(ccVector<3>(1, 0, 7)).z(), 7.0);
    EXPECT_TRUE(cfRealEq(cc3ZRotationXform(kPi / 2, {}) * ccVector<3>(1, 0, 0),
                         ccVector<3>(0, 1, 0), 1e-16));
}

TEST(RigidXforms, ProductsInverseAndConversions) {
    TestRandom rnd(3);
    const ccVector<3> p(0.4, -1.2, 2.2);
    for (int i = 0; i < 20; ++i) {
        const cc3QuaternionXform a(cc3Quaternion(cc3AngleVect(rnd.rotationVector()).matrix()),
                                   ccVector<3>(rnd.uniform(-5, 5), 1, 2));
        // An unnormalised quaternion maps like its normalised one.
        const cc3Quaternion qb(cc3AngleVect(rnd.rotationVector()).matrix());
        const cc3QuaternionXform b(cc3Quaternion(2 * qb[0], 2 * qb[1], 2 * qb[2], 2 * qb[3]),
                                   ccVector<3>(-1, rnd.uniform(-5, 5), 0.5));
        // The right operand acts first, as with matrices. Here b carries a quaternion of norm 2,
        // so the product has to cope with a factor that is not normalised.
        EXPECT_TRUE(cfRealEq((a * b).mapPoint(p), a.mapPoint(b.mapPoint(p)), 1e-14));
        EXPECT_TRUE(cfRealEq((a * b).xform(), a.xform() * b.xform(), 1e-14));
        EXPECT_TRUE(cfRealEq(a.inverse().mapPoint(a * p), p, 1e-14));
        // Repeated for b because an inverse that assumes a unit quaternion could scale the
        // translation wrongly.
        EXPECT_TRUE(cfRealEq(b.inverse().xform(), b.xform().inverse(), 1e-14));
        EXPECT_TRUE(cfRealEq(cc3QuaternionXform(a.xform()).xform(), a.xform(), 1e-15));

        const cc3ZRotationXform za(rnd.uniform(-3, 3), ccVector<3>(1, 2, 3));
        const cc3ZRotationXform zb(rnd.uniform(-3, 3), ccVector<3>(-2, 0.5, 1));
        // The matrices are compared and not the angles, since a sum can leave the principal range:
        // 2.5 + 2 = 4.5 is the same rotation as about -1.783.
        EXPECT_TRUE(cfRealEq((za * zb).xform(), za.xform() * zb.xform(), 1e-14));
        EXPECT_TRUE(cfRealEq(za.inverse().xform(), za.xform().inverse(), 1e-14));
    }
    EXPECT_EQ(cc3QuaternionXform().xform(), ccXform<3>());
    // A transform made from a zero quaternion must not yield a matrix; the check covers
    // construction and conversion together.
    EXPECT_THROW(cc3QuaternionXform(cc3Quaternion(0, 0, 0, 0), {}).xform(), ccMathError::Singular);
}

}  // namespace

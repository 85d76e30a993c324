/*
 * Checks analytic derivatives of a weighted sum of squared plane residuals, and of the rotation
 * matrix itself, against central differences. The same terms take two paths: they are folded into
 * an accumulator that goes to the function under test with a pose, and they are summed directly
 * for a cost that is evaluated with one parameter moved up and down. QuaternionParams joins the
 * two paths by producing both the pose and the cost from one set of numbers, so its parameter
 * order has to match the order of the analytic output. Failure cases fill the output with a marker
 * value first and expect it to survive.
 */
#include "platform/core/quaternion_derivatives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "platform/base/quaternion.h"
#include "platform/base/status.h"
#include "platform/base/vector.h"
#include "platform/core/quaternion_xform.h"
#include "platform/core/zrotation_xform.h"

namespace {

using Vec3 = std::array<double, 3>;

// One accumulated plane term w (N . (R P + t) + c)^2, kept as the explicit ground truth.
struct Term {
    // The point before the pose is applied; explicitCost moves it by R and t.
    Vec3 point;
    // Not of unit length in the random terms, so the residual is a scaled distance and the code
    // under test cannot rely on a normalised N.
    Vec3 normal;
    double c;
    // Multiplies the squared residual, not the residual: w = 2 with a residual of 3 adds 18.
    double w;
};

// Weights start at 0.1, so no term drops out of the sum. The generator is taken by reference, and
// a test that goes on drawing its poses from it gets different poses if count changes.
std::vector<Term> randomTerms(std::mt19937& rng, int count) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> weight(0.1, 2.0);
    std::vector<Term> terms;
    for (int k = 0; k < count; ++k) {
        // Braced initialisers are evaluated left to right, so the order of the draws within a term
        // is fixed. Rewriting this as a call with parentheses would leave that order to the
        // compiler.
        terms.push_back(
            {{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}, 2.0 * u(rng), weight(rng)});
    }
    return terms;
}

// sum w (N . (R P + t) + c)^2 with R given row-major.
double explicitCost(const std::vector<Term>& terms, const double R[9], const Vec3& t) {
    double sum = 0.0;
    for (const Term& term : terms) {
        const Vec3& p = term.point;
        // R is read three entries per row; passing a column-major matrix would apply the inverse
        // rotation without any other sign of trouble.
        const Vec3 moved = {R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + t[0],
                            R[3] * p[0] + R[4] * p[1] + R[5] * p[2] + t[1],
                            R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + t[2]};
        const double r = term.normal[0] * moved[0] + term.normal[1] * moved[1] +
                         term.normal[2] * moved[2] + term.c;
        sum += term.w * r * r;
    }
    return sum;
}

// The rotation of the normalised quaternion q (scalar first), written out independently of the
// code under test.
void rotationOf(const double q[4], double R[9]) {
    // Dividing by the norm makes the result independent of the scale of q. The numeric derivatives
    // therefore include the effect of normalisation, which the analytic ones must account for too.
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
    const double rows[9] = {
        1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
        2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
        2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    std::copy(rows, rows + 9, R);
}

// The solvers' parameters of a quaternion pose: unit-value index u, the three free variables
// (the components other than q_u = 1, ascending) and the translation.
struct QuaternionParams {
    // The component of q held at 1, from 0 (the scalar part) to 3. It stays fixed while the other
    // parameters are perturbed.
    long u;
    double v[3];
    Vec3 t;

    double cost(const std::vector<Term>& terms) const {
        double q[4];
        int k = 0;
        for (int m = 0; m < 4; ++m) {
            // The counter k advances only when a free variable is used, so the variables fill the
            // gaps around u. With u = 2 and v = {0.3, -0.5, 0.2}, q becomes (0.3, -0.5, 1, 0.2).
            q[m] = m == u ? 1.0 : v[k++];
        }
        double R[9];
        rotationOf(q, R);
        return explicitCost(terms, R, t);
    }
    // Passes the same index and variables on without normalising. The index has to travel with the
    // pose because it decides which three components the first three derivatives refer to.
    cc3QuaternionXform pose() const {
        cc3Quaternion q;
        q.setUsingUnitValIndex(u, v[0], v[1], v[2]);
        return cc3QuaternionXform(q, ccVector<3>(t[0], t[1], t[2]));
    }
};

// The accumulator must be initialised before the first term is added. The status check is an
// EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
c3d_ptRayGenericPoly accumulate(const std::vector<Term>& terms) {
    c3d_ptRayGenericPoly acc;
    c3d_ptRayGenericPoly_init(&acc);
    for (const Term& term : terms) {
        const cmath_vect3 P{term.point[0], term.point[1], term.point[2]};
        const cmath_vect3 N{term.normal[0], term.normal[1], term.normal[2]};
        EXPECT_EQ(c3d_ptRayGenericPoly_addToValsWeighted(&acc, &P, &N, term.c, term.w),
                  CSYS_STATUS_OK);
    }
    return acc;
}

// Gives 0 for n = 0. The tests use it as the scale of a tolerance, as a bound on near-zero results
// and as a check on marker values.
double maxAbs(const double* v, int n) {
    double m = 0.0;
    for (int k = 0; k < n; ++k) {
        m = std::max(m, std::fabs(v[k]));
    }
    return m;
}

// Every unit-value index, with free variables both below 1 (the index of the largest component,
// as computeUnitValIndex picks it) and above (an index kept from an earlier pose).
TEST(QuaternionPartialDerivatives, MatchCentralDifferencesForEveryUnitValueIndex) {
    std::mt19937 rng(41);
    const std::vector<Term> terms = randomTerms(rng, 300);
    const c3d_ptRayGenericPoly acc = accumulate(terms);
    std::uniform_real_distribution<double> small(-0.9, 0.9), large(-3.0, 3.0), shift(-2.0, 2.0);
    for (long u = 0; u < 4; ++u) {
        for (const bool largeVariables : {false, true}) {
            std::uniform_real_distribution<double>& variable = largeVariables ? large : small;
            const QuaternionParams params{u,
                                          {variable(rng), variable(rng), variable(rng)},
                                          {shift(rng), shift(rng), shift(rng)}};
            SCOPED_TRACE(testing::Message() << "u " << u << (largeVariables ? " large" : " small"));
            double analytic[6];
            ASSERT_EQ(cfGetQuaternionPartialDerivatives(params.pose(), acc, analytic),
                      CSYS_STATUS_OK);
            // The tolerance is relative to the largest of the six derivatives. A small derivative
            // comes from subtracting two large, nearly equal costs, so an error bound relative to
            // its own size would be too strict.
            const double scale = maxAbs(analytic, 6);
            // A zero scale would make the tolerance zero, and an all-zero result would say little
            // about correctness.
            ASSERT_GT(scale, 0.0);
            const double h = 1e-6;
            for (int p = 0; p < 6; ++p) {
                QuaternionParams plus = params, minus = params;
                // Parameters 0 to 2 are the free variables and 3 to 5 the translation, so p = 4
                // moves t[1]. The references point into the two copies, which leaves params itself
                // unchanged for the next parameter.
                double& plusValue = p < 3 ? plus.v[p] : plus.t[p - 3];
                double& minusValue = p < 3 ? minus.v[p] : minus.t[p - 3];
                plusValue += h;
                minusValue -= h;
                // In the two-sided difference the even-order error terms cancel, which leaves a
                // truncation error of order h squared.
                const double numeric = (plus.cost(terms) - minus.cost(terms)) / (2 * h);
                EXPECT_NEAR(analytic[p], numeric, 1e-7 * scale) << "parameter " << p;
            }
        }
    }
}

// At the pose that generated exact planes every term vanishes: the derivatives are zero there
// and not at a neighbouring pose.
TEST(QuaternionPartialDerivatives, VanishAtThePoseOfExactData) {
    std::mt19937 rng(42);
    const QuaternionParams truth{2, {0.3, -0.5, 0.2}, {0.4, -1.0, 6.0}};
    // The full quaternion of truth, with 1 at index 2 and the free variables around it. It must be
    // edited together with truth, or the data no longer belongs to that pose.
    double q[4] = {0.3, -0.5, 1.0, 0.2};
    double R[9];
    rotationOf(q, R);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Term> terms;
    for (int k = 0; k < 200; ++k) {
        const Vec3 p = {u(rng), u(rng), u(rng)};
        const Vec3 N = {u(rng), u(rng), u(rng)};
        const Vec3 moved = {R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + truth.t[0],
                            R[3] * p[0] + R[4] * p[1] + R[5] * p[2] + truth.t[1],
                            R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + truth.t[2]};
        // The offset cancels the plane term at the true pose: if N . moved is 2.5, c is -2.5 and
        // the residual is 0.
        terms.push_back({p, N, -(N[0] * moved[0] + N[1] * moved[1] + N[2] * moved[2]), 1.0});
    }
    const c3d_ptRayGenericPoly acc = accumulate(terms);
    double atTruth[6];
    ASSERT_EQ(cfGetQuaternionPartialDerivatives(truth.pose(), acc, atTruth), CSYS_STATUS_OK);
    // Not compared with exact zero, since the accumulated sums of 200 terms cancel only to
    // rounding.
    EXPECT_LT(maxAbs(atTruth, 6), 1e-11);
    QuaternionParams moved = truth;
    // For u = 2, v[1] is q[1], which goes from -0.5 to -0.499. The gradient near the minimum grows
    // in proportion to this step, so a function that returned zeros would fail the check below.
    moved.v[1] += 1e-3;
    double nearTruth[6];
    ASSERT_EQ(cfGetQuaternionPartialDerivatives(moved.pose(), acc, nearTruth), CSYS_STATUS_OK);
    EXPECT_GT(maxAbs(nearTruth, 6), 1e-3);
}

TEST(QuaternionPartialDerivatives, NonFinitePoseFailsAndLeavesTheOutput) {
    std::mt19937 rng(43);
    const c3d_ptRayGenericPoly acc = accumulate(randomTerms(rng, 10));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One pose has the NaN in its translation and the other in its rotation, so a finiteness check
    // on one part alone does not pass.
    const QuaternionParams badTranslation{0, {0.1, 0.2, 0.3}, {0.0, nan, 1.0}};
    const QuaternionParams badRotation{1, {0.1, nan, 0.3}, {0.0, 0.0, 1.0}};
    for (const QuaternionParams& params : {badTranslation, badRotation}) {
        double out[6] = {7, 7, 7, 7, 7, 7};
        EXPECT_EQ(cfGetQuaternionPartialDerivatives(params.pose(), acc, out),
                  CSYS_STATUS_NON_FINITE);
        EXPECT_EQ(maxAbs(out, 6), 7.0);
    }
    // This pose is non-finite as well, so the expected status also fixes the precedence: a null
    // output is reported before a bad pose.
    EXPECT_EQ(cfGetQuaternionPartialDerivatives(badTranslation.pose(), acc, nullptr),
              CSYS_STATUS_INVALID_ARGUMENT);
}

// The rotation's derivatives against central differences of cc3Quaternion::matrix() with one
// free variable moved, for every unit-value index; the quaternion's scale does not matter, as
// the variables are taken relative to q_u = 1.
TEST(QuaternionRotationDerivatives, MatchCentralDifferencesOfTheRotationMatrix) {
    std::mt19937 rng(45);
    std::uniform_real_distribution<double> small(-0.9, 0.9), large(-3.0, 3.0);
    for (long u = 0; u < 4; ++u) {
        for (const bool largeVariables : {false, true}) {
            std::uniform_real_distribution<double>& variable = largeVariables ? large : small;
            const double v[3] = {variable(rng), variable(rng), variable(rng)};
            SCOPED_TRACE(testing::Message() << "u " << u << (largeVariables ? " large" : " small"));
            cc3Quaternion q;
            q.setUsingUnitValIndex(u, v[0], v[1], v[2]);
            // One row-major 3x3 matrix for each free variable, in ascending component order.
            double dR[3][9];
            ASSERT_EQ(cfGetQuaternionRotationDerivatives(q, dR), CSYS_STATUS_OK);
            // The rotation is smooth in the variables: with h = 1e-6 the truncation error is
            // about 1e-12 and the rounding about 1e-10.
            const double h = 1e-6;
            for (int k = 0; k < 3; ++k) {
                double plus[3] = {v[0], v[1], v[2]}, minus[3] = {v[0], v[1], v[2]};
                plus[k] += h;
                minus[k] -= h;
                cc3Quaternion qPlus, qMinus;
                qPlus.setUsingUnitValIndex(u, plus[0], plus[1], plus[2]);
                qMinus.setUsingUnitValIndex(u, minus[0], minus[1], minus[2]);
                const ccMatrix<3> Rp = qPlus.matrix(), Rm = qMinus.matrix();
                for (int e = 0; e < 9; ++e) {
                    // Entry e is row e / 3 and column e % 3, so e = 5 is R(1, 2).
                    const double numeric = (Rp(e / 3, e % 3) - Rm(e / 3, e % 3)) / (2.0 * h);
                    EXPECT_NEAR(dR[k][e], numeric, 1e-8) << "variable " << k << " entry " << e;
                }
            }
            // Guards against an agreement in which both sides are close to zero.
            EXPECT_GT(maxAbs(&dR[0][0], 27), 0.1);

            cc3Quaternion scaled = q;
            for (int m = 0; m < 4; ++m) {
                // The component at u becomes -2.5 instead of 1 while the ratios to it stay the
                // same. The derivatives match only if they are taken with respect to those ratios
                // and not to the raw components.
                scaled[m] *= -2.5;
            }
            double dScaled[3][9];
            ASSERT_EQ(cfGetQuaternionRotationDerivatives(scaled, dScaled), CSYS_STATUS_OK);
            for (int e = 0; e < 27; ++e) {
                EXPECT_NEAR(dScaled[e / 9][e % 9], dR[e / 9][e % 9], 1e-14) << "scaled, " << e;
            }
        }
    }
}

TEST(QuaternionRotationDerivatives, FailuresLeaveTheOutput) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    cc3Quaternion notFinite;
    notFinite.setUsingUnitValIndex(1, 0.2, nan, 0.4);
    cc3Quaternion unitValueZero;
    unitValueZero.setUsingUnitValIndex(2, 0.2, 0.3, 0.4);
    // The unit-value index remains 2, so the free variables would have to be taken relative to a
    // zero component. The values are finite, hence SINGULAR and not NON_FINITE.
    unitValueZero[2] = 0.0;
    const struct {
        cc3Quaternion q;
        int32_t status;
    } cases[] = {{notFinite, CSYS_STATUS_NON_FINITE}, {unitValueZero, CSYS_STATUS_SINGULAR}};
    for (const auto& c : cases) {
        double dR[3][9];
        std::fill(&dR[0][0], &dR[0][0] + 27, 7.0);
        EXPECT_EQ(cfGetQuaternionRotationDerivatives(c.q, dR), c.status);
        EXPECT_TRUE(std::all_of(&dR[0][0], &dR[0][0] + 27, [](double d) { return d == 7.0; }));
    }
    EXPECT_EQ(cfGetQuaternionRotationDerivatives(cc3Quaternion(), nullptr),
              CSYS_STATUS_INVALID_ARGUMENT);
}

// The Z-rotation pose: exact derivatives in theta and t from the half-angle kernels.
TEST(ZRotationXformPartialDerivatives, MatchCentralDifferencesAtAnyAngle) {
    std::mt19937 rng(44);
    const std::vector<Term> terms = randomTerms(rng, 300);
    c3d_ptRayZRotGenericPoly acc;
    c3d_ptRayZRotGenericPoly_init(&acc);
    for (const Term& term : terms) {
        const cmath_vect3 P{term.point[0], term.point[1], term.point[2]};
        const cmath_vect3 N{term.normal[0], term.normal[1], term.normal[2]};
        ASSERT_EQ(c3d_ptRayZRotGenericPoly_addToValsWeighted(&acc, &P, &N, term.c, term.w),
                  CSYS_STATUS_OK);
    }
    // The pose is ordered as the angle followed by the translation, the same order as the four
    // analytic derivatives.
    const auto cost = [&terms](const std::array<double, 4>& pose) {
        const double c = std::cos(pose[0]), s = std::sin(pose[0]);
        const double R[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
        return explicitCost(terms, R, {pose[1], pose[2], pose[3]});
    };
    // Covers no rotation, both signs and a half turn, where cos(theta / 2) vanishes up to rounding
    // and a formula dividing by it would break down.
    for (const double theta : {0.0, 0.8, -2.0, 3.141592653589793}) {
        SCOPED_TRACE(testing::Message() << "theta " << theta);
        const std::array<double, 4> pose = {theta, -0.6, 1.5, 3.0};
        double analytic[4];
        ASSERT_EQ(
            cfGetZRotationXformPartialDerivatives(
                cc3ZRotationXform(theta, ccVector<3>(pose[1], pose[2], pose[3])), acc, analytic),
            CSYS_STATUS_OK);
        const double scale = maxAbs(analytic, 4);
        const double h = 1e-5;
        for (int p = 0; p < 4; ++p) {
            std::array<double, 4> plus = pose, minus = pose;
            plus[p] += h;
            minus[p] -= h;
            const double numeric = (cost(plus) - cost(minus)) / (2 * h);
            EXPECT_NEAR(analytic[p], numeric, 1e-7 * scale) << "parameter " << p;
        }
    }
    // The two failing calls share this array and it is checked once after both, so neither the bad
    // angle nor the bad translation may write a larger value into it.
    double out[4] = {5, 5, 5, 5};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(cfGetZRotationXformPartialDerivatives(cc3ZRotationXform(nan, ccVector<3>(0, 0, 0)),
                                                    acc, out),
              CSYS_STATUS_NON_FINITE);
    EXPECT_EQ(cfGetZRotationXformPartialDerivatives(cc3ZRotationXform(0.1, ccVector<3>(0, 0, nan)),
                                                    acc, out),
              CSYS_STATUS_NON_FINITE);
    EXPECT_EQ(maxAbs(out, 4), 5.0);
}

}  // namespace

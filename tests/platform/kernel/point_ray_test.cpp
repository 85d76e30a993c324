/*
 * Compares a kernel that folds weighted squared point-to-plane terms into fixed-size accumulators
 * with direct sums over the same terms. Random points, normals, offsets and weights go both into
 * the kernel and into plain loops, and the two costs are compared at several poses, with
 * derivatives compared to central differences. An accumulator is initialised first, then terms are
 * added singly, as plane pairs or as a batch, and then it is evaluated at a pose. Refused calls
 * are checked by status and by outputs or accumulator bytes that must stay as they were.
 */
#include "platform/kernel/point_ray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/base/status.h"

namespace {

using Vec3 = std::array<double, 3>;

cmath_vect3 toVect(const Vec3& v) {
    return {v[0], v[1], v[2]};
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// x -> M x + t.
struct Pose {
    // Row-major, entry (i, j) at m[3 * i + j]. kernel() hands the nine values over in this order,
    // and the derivative test pairs dM with them index by index.
    double m[9];
    Vec3 t;
    Vec3 apply(const Vec3& x) const {
        return {m[0] * x[0] + m[1] * x[1] + m[2] * x[2] + t[0],
                m[3] * x[0] + m[4] * x[1] + m[5] * x[2] + t[1],
                m[6] * x[0] + m[7] * x[1] + m[8] * x[2] + t[2]};
    }
    // R^T x.
    Vec3 rotateTransposed(const Vec3& x) const {
        // Reads the columns of m as rows and leaves t out, so it suits directions such as plane
        // normals, not points.
        return {m[0] * x[0] + m[3] * x[1] + m[6] * x[2], m[1] * x[0] + m[4] * x[1] + m[7] * x[2],
                m[2] * x[0] + m[5] * x[1] + m[8] * x[2]};
    }
    // The inverse of a rigid pose.
    Pose inverse() const {
        Pose inv{};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                inv.m[3 * i + j] = m[3 * j + i];
            }
        }
        for (int i = 0; i < 3; ++i) {
            inv.t[i] = -(inv.m[3 * i] * t[0] + inv.m[3 * i + 1] * t[1] + inv.m[3 * i + 2] * t[2]);
        }
        return inv;
    }
    cmath_xform3Linear kernel() const {
        cmath_xform3Linear x{};
        std::copy(std::begin(m), std::end(m), x.m);
        std::copy(t.begin(), t.end(), x.t);
        return x;
    }
};

// The rotation of a random unit quaternion, and a translation in [-3, 3]^3.
Pose randomRigidPose(std::mt19937& rng) {
    // Four independent normal draws scaled to unit length give a direction with no preferred axis,
    // so the rotations are spread evenly.
    std::normal_distribution<double> normal;
    double q[4];
    double norm2 = 0.0;
    for (double& qk : q) {
        qk = normal(rng);
        norm2 += qk * qk;
    }
    // The squared length must be complete before the first division, hence a second loop.
    for (double& qk : q) {
        qk /= std::sqrt(norm2);
    }
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    std::uniform_real_distribution<double> translation(-3.0, 3.0);
    // w is the scalar part. For q = (1, 0, 0, 0) this is the identity; for q = (cos(a/2), 0, 0,
    // sin(a/2)) the first entry is 1 - 2 sin^2(a/2) = cos a, a turn by a about z. The braces fix
    // the order of the three translation draws.
    return Pose{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                 2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                 2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
                {translation(rng), translation(rng), translation(rng)}};
}

// Components lie in [lo, hi). A braced list is evaluated left to right, so x, y and z take their
// draws in that order, which separate function arguments would not ensure.
Vec3 randomVec(std::mt19937& rng, double lo, double hi) {
    std::uniform_real_distribution<double> u(lo, hi);
    return {u(rng), u(rng), u(rng)};
}

// One accumulated term, kept explicitly as the ground truth the accumulators must reproduce.
struct Term {
    Vec3 point;
    // Not scaled to unit length by the random helpers, so normal . x + c is the plane distance
    // times |normal|.
    Vec3 normal;
    // Added to the dot product: a plane written as n . x = d enters with c = -d.
    double c;
    // Multiplies the squared residual and is not squared itself.
    double w;
};

std::vector<Term> randomTerms(std::mt19937& rng, int count) {
    std::uniform_real_distribution<double> offset(-2.0, 2.0);
    // Weights stay at or above 0.1, so the explicit cost is a sum of non-negative terms and can
    // serve as the scale of a relative tolerance.
    std::uniform_real_distribution<double> weight(0.1, 2.0);
    std::vector<Term> terms;
    for (int k = 0; k < count; ++k) {
        terms.push_back(
            {randomVec(rng, -1.0, 1.0), randomVec(rng, -1.0, 1.0), offset(rng), weight(rng)});
    }
    return terms;
}

// Moves each point first, then measures it against its fixed plane. At the identity, point (1, 0,
// 0), normal (2, 0, 0), c = -1 and w = 0.5 give r = 2 - 1 = 1 and add 0.5.
double explicitCost(const std::vector<Term>& terms, const Pose& pose) {
    double sum = 0.0;
    for (const Term& term : terms) {
        const double r = dot(term.normal, pose.apply(term.point)) + term.c;
        sum += term.w * r * r;
    }
    return sum;
}

// Counterclockwise about z: theta = pi/2 takes (1, 0, 0) to (0, 1, 0), and z is kept.
Vec3 rotateZ(double theta, const Vec3& p) {
    return {std::cos(theta) * p[0] - std::sin(theta) * p[1],
            std::sin(theta) * p[0] + std::cos(theta) * p[1], p[2]};
}

// The pose is {theta, tx, ty, tz}, with the rotation applied before the translation. The
// derivative test relies on this order when it steps one parameter at a time.
double explicitZRotCost(const std::vector<Term>& terms, const std::array<double, 4>& pose) {
    double sum = 0.0;
    for (const Term& term : terms) {
        const Vec3 rotated = rotateZ(pose[0], term.point);
        const Vec3 moved = {rotated[0] + pose[1], rotated[1] + pose[2], rotated[2] + pose[3]};
        const double r = dot(term.normal, moved) + term.c;
        sum += term.w * r * r;
    }
    return sum;
}

// count points, every planarEvery-th on z = 0, each on two random planes with one weight drawn
// from [minWeight, 2): the explicit terms (two per point) and the same as kernel pairs.
struct PairSet {
    // Pair k is terms 2k and 2k + 1, which share its point and weight.
    std::vector<Term> terms;
    std::vector<c3d_ptRayPlanePair> pairs;
};

// planarEvery is a divisor and must not be zero. A negative minWeight gives some negative weights,
// so the cost may then cancel or fall below zero.
PairSet randomPairs(std::mt19937& rng, int count, double minWeight, int planarEvery) {
    std::uniform_real_distribution<double> offset(-2.0, 2.0), weight(minWeight, 2.0);
    PairSet set;
    for (int k = 0; k < count; ++k) {
        Vec3 point = randomVec(rng, -1.0, 1.0);
        // The point is drawn in full before z is cleared, so planarEvery does not shift the later
        // draws. With planarEvery = 3, points 0, 3, 6 and so on are planar.
        if (k % planarEvery == 0) {
            point[2] = 0.0;
        }
        const Vec3 n1 = randomVec(rng, -1.0, 1.0), n2 = randomVec(rng, -1.0, 1.0);
        const double c1 = offset(rng), c2 = offset(rng), w = weight(rng);
        set.terms.push_back({point, n1, c1, w});
        set.terms.push_back({point, n2, c2, w});
        set.pairs.push_back({toVect(point), toVect(n1), c1, toVect(n2), c2, w});
    }
    return set;
}

// The accumulator holds no values until init has run, so init comes before the first add. EXPECT
// is used because a fatal ASSERT needs a function returning void, and this one returns the
// accumulator.
c3d_ptRayGenericPoly accumulate(const std::vector<Term>& terms) {
    c3d_ptRayGenericPoly acc;
    EXPECT_EQ(c3d_ptRayGenericPoly_init(&acc), CSYS_STATUS_OK);
    for (const Term& term : terms) {
        const cmath_vect3 W = toVect(term.point);
        const cmath_vect3 N = toVect(term.normal);
        EXPECT_EQ(c3d_ptRayGenericPoly_addToValsWeighted(&acc, &W, &N, term.c, term.w),
                  CSYS_STATUS_OK);
    }
    return acc;
}

// Same sequence as accumulate, for poses that only turn about z; the term's arguments go in the
// same order.
c3d_ptRayZRotGenericPoly accumulateZRot(const std::vector<Term>& terms) {
    c3d_ptRayZRotGenericPoly acc;
    EXPECT_EQ(c3d_ptRayZRotGenericPoly_init(&acc), CSYS_STATUS_OK);
    for (const Term& term : terms) {
        const cmath_vect3 P = toVect(term.point);
        const cmath_vect3 N = toVect(term.normal);
        EXPECT_EQ(c3d_ptRayZRotGenericPoly_addToValsWeighted(&acc, &P, &N, term.c, term.w),
                  CSYS_STATUS_OK);
    }
    return acc;
}

// Gives 0 for n = 0. The tests use it both as the scale of a tolerance and to show that all
// entries are zero.
double maxAbs(const double* v, int n) {
    double m = 0.0;
    for (int k = 0; k < n; ++k) {
        m = std::max(m, std::fabs(v[k]));
    }
    return m;
}

// ---------------------------------------------------------------------------------------------
// The plane pair through a line.

TEST(PlanePairThroughLine, AxisParallelPlanesThroughTheLine) {
    // A fixed seed makes the engine repeat its sequence, so a failure can be reproduced with the
    // same standard library.
    std::mt19937 rng(7);
    struct Case {
        Vec3 p1, p2;
    };
    // Each line here has a z extent, which planes scaled to a unit x or y part need: their z part
    // is minus the slope of the line against z.
    std::vector<Case> cases = {
        {{0, 0, 0}, {0.3, -0.2, 1.0}},           // a camera ray through (mx, my, 1)
        {{0, 0, 0}, {0, 0, 1}},                  // the optical axis
        {{1, 2, 3}, {1, 2, -4}},                 // along -z
        {{-4, 1, 7}, {-4 + 1e-9, 1, 7 + 1e-9}},  // a tiny separation
        {{1e6, -2e6, 3e5}, {-1e6, 4e6, 2e6}},    // huge coordinates
        {{1, 1, 1}, {2, 2, 2}},                  // equal components
        {{0, 0, 0}, {3e200, -1e200, 2e200}},     // a direction whose squares would overflow
    };
    for (int k = 0; k < 20; ++k) {
        cases.push_back({randomVec(rng, -10, 10), randomVec(rng, -10, 10)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "p1 (" << c.p1[0] << ", " << c.p1[1] << ", " << c.p1[2] << ") p2 ("
                     << c.p2[0] << ", " << c.p2[1] << ", " << c.p2[2] << ")");
        const cmath_vect3 p1 = toVect(c.p1), p2 = toVect(c.p2);
        cmath_vect3 n1, n2;
        double d1, d2;
        // ASSERT ends the test on failure, because the checks below read outputs that were given
        // no initial values.
        ASSERT_EQ(c3d_computeBothCoordAxesPlanePerpsAndDots(&p1, &p2, &n1, &d1, &n2, &d2),
                  CSYS_STATUS_OK);
        // Parallel to the y axis and to the x axis respectively, scaled to a unit x or y part.
        EXPECT_EQ(n1.x, 1.0);
        EXPECT_EQ(n1.y, 0.0);
        EXPECT_EQ(n2.x, 0.0);
        EXPECT_EQ(n2.y, 1.0);
        // For the ray through (0.3, -0.2, 1) the planes are n1 = (1, 0, -0.3) and n2 = (0, 1, 0.2)
        // with d1 = d2 = 0: 0.3 - 0.3 = 0 and -0.2 + 0.2 = 0.
        const Vec3 a = {n1.x, n1.y, n1.z}, b = {n2.x, n2.y, n2.z};
        // Rounding in a dot product grows with its products, not with its result, so the tolerance
        // scales with the largest coordinate times the largest normal component. On the huge line
        // n2.z is about -3.53, so p1 gets 2e6 * 3.53 * 1e-15, about 7e-9. The floor of 1 covers
        // points at the origin.
        const auto size = [](const Vec3& p, const Vec3& n) {
            return std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2]), 1.0}) *
                   std::max({std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])});
        };
        // Both points lie on both planes.
        EXPECT_NEAR(dot(a, c.p1), d1, 1e-15 * size(c.p1, a));
        EXPECT_NEAR(dot(b, c.p1), d2, 1e-15 * size(c.p1, b));
        EXPECT_NEAR(dot(a, c.p2), d1, 1e-14 * size(c.p2, a));
        EXPECT_NEAR(dot(b, c.p2), d2, 1e-14 * size(c.p2, b));
    }
}

TEST(PlanePairThroughLine, CameraRayTermsAreTheErrorAtZEqualsOne) {
    std::mt19937 rng(11);
    for (int k = 0; k < 50; ++k) {
        const double mx = std::uniform_real_distribution<>(-0.8, 0.8)(rng);
        const double my = std::uniform_real_distribution<>(-0.6, 0.6)(rng);
        const cmath_vect3 origin{0, 0, 0}, rayPoint{mx, my, 1.0};
        cmath_vect3 n1, n2;
        double d1, d2;
        ASSERT_EQ(c3d_computeBothCoordAxesPlanePerpsAndDots(&origin, &rayPoint, &n1, &d1, &n2, &d2),
                  CSYS_STATUS_OK);
        // The line passes through the origin, so n . 0 = d leaves exactly zero for both offsets.
        EXPECT_EQ(d1, 0.0);
        EXPECT_EQ(d2, 0.0);
        // The depth starts at 0.5, which keeps the divisions by K[2] well away from zero.
        const Vec3 K = {std::uniform_real_distribution<>(-3, 3)(rng),
                        std::uniform_real_distribution<>(-3, 3)(rng),
                        std::uniform_real_distribution<>(0.5, 20)(rng)};
        // With n1 = (1, 0, -mx), r1 is K.x - mx K.z, the image error times the depth. For mx =
        // 0.2, K.x = 1 and K.z = 4, r1 = 1 - 0.8 = 0.2, and 0.2 / 4 = 0.05 equals 1/4 - 0.2.
        const double r1 = dot({n1.x, n1.y, n1.z}, K) - d1;
        const double r2 = dot({n2.x, n2.y, n2.z}, K) - d2;
        const double ex = K[0] / K[2] - mx, ey = K[1] / K[2] - my;
        // The added 1 keeps an absolute tolerance when the image error is close to zero.
        EXPECT_NEAR((r1 * r1 + r2 * r2) / (K[2] * K[2]), ex * ex + ey * ey,
                    1e-13 * (1.0 + ex * ex + ey * ey));
    }
}

// Outputs are filled with known values before each failing call, so a write made before the input
// is refused shows up.
TEST(PlanePairThroughLine, DegenerateInputFailsAndLeavesOutputs) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        cmath_vect3 p1, p2;
        int32_t status;
    };
    // The nearly parallel line has a z extent of 1e-13 against 3 in y. In the last case the z
    // parts are equal too, yet non-finite is the status required: 1e308 - (-1e308) = 2e308 exceeds
    // the largest double, about 1.8e308.
    const Case cases[] = {
        {{1, 2, 3}, {1, 2, 3}, CSYS_STATUS_SINGULAR},
        {{0, 0, 0}, {0, 0, 0}, CSYS_STATUS_SINGULAR},
        {{1, 2, 3}, {2, 2, 3}, CSYS_STATUS_SINGULAR},          // parallel to z = const
        {{1, 2, 3}, {1, 5, 3 + 1e-13}, CSYS_STATUS_SINGULAR},  // nearly so
        {{nan, 0, 0}, {0, 0, 1}, CSYS_STATUS_NON_FINITE},
        {{0, 0, 0}, {0, inf, 1}, CSYS_STATUS_NON_FINITE},
        {{-1e308, 0, 0}, {1e308, 0, 0}, CSYS_STATUS_NON_FINITE},  // the direction overflows
    };
    for (const Case& c : cases) {
        // Four different values, so a swapped output is caught as well as an overwritten one.
        cmath_vect3 n1{7, 7, 7}, n2{8, 8, 8};
        double d1 = 9, d2 = 10;
        EXPECT_EQ(c3d_computeBothCoordAxesPlanePerpsAndDots(&c.p1, &c.p2, &n1, &d1, &n2, &d2),
                  c.status);
        EXPECT_EQ(n1.x, 7);
        EXPECT_EQ(n2.z, 8);
        EXPECT_EQ(d1, 9);
        EXPECT_EQ(d2, 10);
    }
    const cmath_vect3 p{0, 0, 0};
    cmath_vect3 n;
    double d;
    EXPECT_EQ(c3d_computeBothCoordAxesPlanePerpsAndDots(nullptr, &p, &n, &d, &n, &d),
              CSYS_STATUS_INVALID_ARGUMENT);
    // The two points coincide, but the null output must be reported ahead of the singular line.
    EXPECT_EQ(c3d_computeBothCoordAxesPlanePerpsAndDots(&p, &p, &n, &d, nullptr, &d),
              CSYS_STATUS_INVALID_ARGUMENT);
}

// ---------------------------------------------------------------------------------------------
// The general-pose accumulator.

TEST(GeneralPoseAccumulator, CostIsTheExplicitSumAtAnyPose) {
    std::mt19937 rng(11);
    const std::vector<Term> terms = randomTerms(rng, 3000);
    const c3d_ptRayGenericPoly acc = accumulate(terms);
    for (int k = 0; k < 5; ++k) {
        Pose pose = randomRigidPose(rng);
        if (k == 4) {
            pose.m[1] += 0.7;  // the form is a quadratic in M and t, rotation or not
            pose.m[8] *= -2.0;
        }
        // Converted after the entries were changed, so the kernel and explicitCost see the same
        // matrix.
        const cmath_xform3Linear x = pose.kernel();
        double cost = 0.0;
        // Null derivative pointers are allowed and ask for the cost alone; the derivative test
        // passes a null cost instead.
        ASSERT_EQ(c3d_ptRayGenericPoly_evaluate(&acc, &x, &cost, nullptr, nullptr), CSYS_STATUS_OK);
        const double expected = explicitCost(terms, pose);
        // The tolerance is relative to the explicit sum, which the positive weights keep from
        // cancelling.
        EXPECT_NEAR(cost, expected, 1e-11 * expected);
    }

    c3d_ptRayGenericPoly empty;
    c3d_ptRayGenericPoly_init(&empty);
    const cmath_xform3Linear x = randomRigidPose(rng).kernel();
    // The cost starts at -1, so a call that succeeded without writing it would fail the zero
    // check. With no terms added, the cost and derivatives must be exactly zero.
    double cost = -1.0, dM[9], dt[3];
    ASSERT_EQ(c3d_ptRayGenericPoly_evaluate(&empty, &x, &cost, dM, dt), CSYS_STATUS_OK);
    EXPECT_EQ(cost, 0.0);
    EXPECT_EQ(maxAbs(dM, 9), 0.0);
    EXPECT_EQ(maxAbs(dt, 3), 0.0);
}

TEST(GeneralPoseAccumulator, DerivativesMatchCentralDifferencesOfTheExplicitSum) {
    std::mt19937 rng(12);
    const std::vector<Term> terms = randomTerms(rng, 200);
    const c3d_ptRayGenericPoly acc = accumulate(terms);
    for (int k = 0; k < 5; ++k) {
        const Pose pose = randomRigidPose(rng);
        const cmath_xform3Linear x = pose.kernel();
        double dM[9], dt[3];
        ASSERT_EQ(c3d_ptRayGenericPoly_evaluate(&acc, &x, nullptr, dM, dt), CSYS_STATUS_OK);
        // The twelve parameters in one array: 0 to 8 are the entries of M, 9 to 11 those of t. The
        // loop below maps p the same way.
        double analytic[12];
        std::copy(dM, dM + 9, analytic);
        std::copy(dt, dt + 3, analytic + 9);
        // Entries near zero are judged against the largest derivative, since their own size would
        // make a relative tolerance meaningless.
        const double scale = maxAbs(analytic, 12);
        ASSERT_GT(scale, 0.0);
        // The cost is quadratic, so central differences are exact but for rounding.
        const double h = 1e-3;
        for (int p = 0; p < 12; ++p) {
            Pose plus = pose, minus = pose;
            // Refers into the local copy, so one entry moves and pose stays as it was; p = 10 is
            // t[1]. Stepping a single entry of M leaves the rotations, which is right here because
            // dM is taken with respect to the raw entries.
            double& plusEntry = p < 9 ? plus.m[p] : plus.t[p - 9];
            double& minusEntry = p < 9 ? minus.m[p] : minus.t[p - 9];
            plusEntry += h;
            minusEntry -= h;
            const double numeric =
                (explicitCost(terms, plus) - explicitCost(terms, minus)) / (2 * h);
            // Dividing by 2h = 2e-3 magnifies the rounding of the two sums 500 times, so this
            // tolerance is much wider than the one for costs.
            EXPECT_NEAR(analytic[p], numeric, 1e-7 * scale) << "entry " << p;
        }
    }
}

TEST(GeneralPoseAccumulator, BadArgumentsLeaveEverythingUntouched) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937 rng(13);
    // Ten terms are added first, so a reset to the empty state would also be noticed.
    c3d_ptRayGenericPoly acc = accumulate(randomTerms(rng, 10));
    const c3d_ptRayGenericPoly before = acc;
    const cmath_vect3 good{0.1, 0.2, 0.3};
    const cmath_vect3 bad{0.1, nan, 0.3};
    const cmath_vect3 worse{inf, 0.0, 0.0};

    EXPECT_EQ(c3d_ptRayGenericPoly_init(nullptr), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(c3d_ptRayGenericPoly_addToValsWeighted(nullptr, &good, &good, 0, 1),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(c3d_ptRayGenericPoly_addToValsWeighted(&acc, nullptr, &good, 0, 1),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(c3d_ptRayGenericPoly_addToValsWeighted(&acc, &good, nullptr, 0, 1),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(c3d_ptRayGenericPoly_addToValsWeighted(&acc, &bad, &good, 0, 1),
              CSYS_STATUS_NON_FINITE);
    EXPECT_EQ(c3d_ptRayGenericPoly_addToValsWeighted(&acc, &good, &worse, 0, 1),
              CSYS_STATUS_NON_FINITE);
    EXPECT_EQ(c3d_ptRayGenericPoly_addToValsWeighted(&acc, &good, &good, nan, 1),
              CSYS_STATUS_NON_FINITE);
    EXPECT_EQ(c3d_ptRayGenericPoly_addToValsWeighted(&acc, &good, &good, 0, inf),
              CSYS_STATUS_NON_FINITE);
    // Compares bytes, so not even one partly updated sum may remain from the refused calls above.
    EXPECT_EQ(std::memcmp(&acc, &before, sizeof(acc)), 0);

    cmath_xform3Linear pose = randomRigidPose(rng).kernel();
    // Known starting values, 5 for the cost and zeros for the derivatives, show whether a refused
    // evaluation wrote to them.
    double cost = 5.0, dM[9] = {}, dt[3] = {};
    EXPECT_EQ(c3d_ptRayGenericPoly_evaluate(nullptr, &pose, &cost, dM, dt),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(c3d_ptRayGenericPoly_evaluate(&acc, nullptr, &cost, dM, dt),
              CSYS_STATUS_INVALID_ARGUMENT);
    // One NaN among the twelve pose entries is enough; it must be found before the first output is
    // written.
    pose.m[4] = nan;
    EXPECT_EQ(c3d_ptRayGenericPoly_evaluate(&acc, &pose, &cost, dM, dt), CSYS_STATUS_NON_FINITE);
    EXPECT_EQ(cost, 5.0);
    EXPECT_EQ(maxAbs(dM, 9), 0.0);
}

// One point on the two planes through an observed ray, added in one update, is the sum of the
// two terms added one by one: the same cost and derivatives at any pose, to rounding (the two
// sums are formed in a different order), and the cost is the explicit sum of the terms. Half
// the points lie in the plane z = 0 (a flat plate in its own frame), half off it. The same pairs
// added as one batch (several of the kernel's chunks and a partial one) give the same sums.
TEST(GeneralPoseAccumulator, APlanePairIsItsTwoTermsAddedOneByOne) {
    std::mt19937 rng(14);
    c3d_ptRayGenericPoly pairs, singles, batch;
    // The three accumulators receive the same terms by different routes: pair by pair, term by
    // term, and as one array.
    c3d_ptRayGenericPoly_init(&pairs);
    c3d_ptRayGenericPoly_init(&singles);
    c3d_ptRayGenericPoly_init(&batch);
    const PairSet set = randomPairs(rng, 500, 0.1, 2);
    const std::vector<Term>& terms = set.terms;
    for (const c3d_ptRayPlanePair& p : set.pairs) {
        ASSERT_EQ(
            c3d_ptRayGenericPoly_addPlanePairWeighted(&pairs, &p.W, &p.N1, p.c1, &p.N2, p.c2, p.w),
            CSYS_STATUS_OK);
        ASSERT_EQ(c3d_ptRayGenericPoly_addToValsWeighted(&singles, &p.W, &p.N1, p.c1, p.w),
                  CSYS_STATUS_OK);
        ASSERT_EQ(c3d_ptRayGenericPoly_addToValsWeighted(&singles, &p.W, &p.N2, p.c2, p.w),
                  CSYS_STATUS_OK);
    }
    ASSERT_EQ(
        c3d_ptRayGenericPoly_addPlanePairsWeighted(&batch, set.pairs.data(), set.pairs.size()),
        CSYS_STATUS_OK);
    for (int k = 0; k < 5; ++k) {
        const Pose pose = randomRigidPose(rng);
        const cmath_xform3Linear x = pose.kernel();
        // Index 0 is pairs, 1 is singles and 2 is batch. Each row of d holds dM in its first nine
        // places and dt in the last three, hence the d[i] + 9 argument.
        double cost[3], d[3][12];
        ASSERT_EQ(c3d_ptRayGenericPoly_evaluate(&pairs, &x, &cost[0], d[0], d[0] + 9),
                  CSYS_STATUS_OK);
        ASSERT_EQ(c3d_ptRayGenericPoly_evaluate(&singles, &x, &cost[1], d[1], d[1] + 9),
                  CSYS_STATUS_OK);
        ASSERT_EQ(c3d_ptRayGenericPoly_evaluate(&batch, &x, &cost[2], d[2], d[2] + 9),
                  CSYS_STATUS_OK);
        // The term-by-term sum is the reference for both other routes. They are held to it ten
        // times more tightly than to the explicit sum, which is computed in another way
        // altogether.
        EXPECT_NEAR(cost[0], cost[1], 1e-12 * cost[1]);
        EXPECT_NEAR(cost[2], cost[1], 1e-12 * cost[1]);
        const double expected = explicitCost(terms, pose);
        EXPECT_NEAR(cost[0], expected, 1e-11 * expected);
        const double scale = maxAbs(d[1], 12);
        ASSERT_GT(scale, 0.0);
        for (int p = 0; p < 12; ++p) {
            EXPECT_NEAR(d[0][p], d[1][p], 1e-12 * scale) << "entry " << p;
            EXPECT_NEAR(d[2][p], d[1][p], 1e-12 * scale) << "entry " << p;
        }
    }
}

TEST(GeneralPoseAccumulator, APlanePairWithBadArgumentsLeavesTheAccumulator) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937 rng(15);
    c3d_ptRayGenericPoly acc = accumulate(randomTerms(rng, 10));
    const c3d_ptRayGenericPoly before = acc;
    const cmath_vect3 good{0.1, 0.2, 0.3};
    const cmath_vect3 bad{0.1, nan, 0.3};
    const cmath_vect3 worse{0.0, 0.0, -inf};
    // Points and normals are held by pointer so that a row can pass null. The six non-finite rows
    // must stay ahead of the null ones, because the batch loop below dereferences the first six.
    const struct {
        const cmath_vect3 *W, *N1;
        double c1;
        const cmath_vect3* N2;
        double c2, w;
        int32_t status;
    } cases[] = {
        {&bad, &good, 0.5, &good, -0.5, 1.0, CSYS_STATUS_NON_FINITE},
        {&good, &worse, 0.5, &good, -0.5, 1.0, CSYS_STATUS_NON_FINITE},
        {&good, &good, nan, &good, -0.5, 1.0, CSYS_STATUS_NON_FINITE},
        {&good, &good, 0.5, &bad, -0.5, 1.0, CSYS_STATUS_NON_FINITE},
        {&good, &good, 0.5, &good, inf, 1.0, CSYS_STATUS_NON_FINITE},
        {&good, &good, 0.5, &good, -0.5, nan, CSYS_STATUS_NON_FINITE},
        {nullptr, &good, 0.5, &good, -0.5, 1.0, CSYS_STATUS_INVALID_ARGUMENT},
        {&good, nullptr, 0.5, &good, -0.5, 1.0, CSYS_STATUS_INVALID_ARGUMENT},
        {&good, &good, 0.5, nullptr, -0.5, 1.0, CSYS_STATUS_INVALID_ARGUMENT},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        EXPECT_EQ(c3d_ptRayGenericPoly_addPlanePairWeighted(&acc, c.W, c.N1, c.c1, c.N2, c.c2, c.w),
                  c.status)
            << "case " << k;
    }
    // A batch with one bad pair among good ones adds none of them.
    for (size_t k = 0; k < 6; ++k) {
        const auto& c = cases[k];
        std::vector<c3d_ptRayPlanePair> pairs(100, {good, good, 0.5, good, -0.5, 1.0});
        // Seventy good pairs come before the bad one, so a kernel that added pairs while checking
        // them would already have changed the accumulator.
        pairs[70] = {*c.W, *c.N1, c.c1, *c.N2, c.c2, c.w};
        EXPECT_EQ(c3d_ptRayGenericPoly_addPlanePairsWeighted(&acc, pairs.data(), pairs.size()),
                  CSYS_STATUS_NON_FINITE)
            << "case " << k;
    }
    // A null array is accepted when the count is zero; with a count of 1, further down, it is an
    // invalid argument.
    EXPECT_EQ(c3d_ptRayGenericPoly_addPlanePairsWeighted(&acc, nullptr, 0), CSYS_STATUS_OK);
    // One comparison covers the single pairs, the batches and the empty batch, since acc was
    // passed to all of them.
    EXPECT_EQ(std::memcmp(&acc, &before, sizeof(acc)), 0);
    EXPECT_EQ(c3d_ptRayGenericPoly_addPlanePairWeighted(nullptr, &good, &good, 0, &good, 0, 1),
              CSYS_STATUS_INVALID_ARGUMENT);
    // A valid pair, so the null accumulator is the sole reason for the refusal.
    const c3d_ptRayPlanePair one{good, good, 0.5, good, -0.5, 1.0};
    EXPECT_EQ(c3d_ptRayGenericPoly_addPlanePairsWeighted(nullptr, &one, 1),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(c3d_ptRayGenericPoly_addPlanePairsWeighted(&acc, nullptr, 1),
              CSYS_STATUS_INVALID_ARGUMENT);
}

// ---------------------------------------------------------------------------------------------
// The Z-rotation accumulator.

TEST(ZRotationAccumulator, CostIsTheExplicitSum) {
    std::mt19937 rng(21);
    const std::vector<Term> terms = randomTerms(rng, 3000);
    const c3d_ptRayZRotGenericPoly acc = accumulateZRot(terms);
    // The angles include zero and values near both ends of the turn. 3.14159 is about 2.65e-6
    // short of pi, where tan(theta / 2) is about 7.5e5, a hard point for a half-angle form.
    for (const std::array<double, 4> pose : {std::array<double, 4>{0.0, 0.0, 0.0, 0.0},
                                             {0.4, 1.0, -2.0, 0.5},
                                             {-2.9, -0.3, 0.2, 3.0},
                                             {3.14159, 0.1, 0.1, -1.0}}) {
        double cost = 0.0;
        ASSERT_EQ(c3d_ptRayZRotGenericPoly_cost(&acc, pose[0], pose[1], pose[2], pose[3], &cost),
                  CSYS_STATUS_OK);
        const double expected = explicitZRotCost(terms, pose);
        EXPECT_NEAR(cost, expected, 1e-11 * expected);
    }
}

// The library recovers dC/dtheta as DT s^2 and dC/dt as DTX s (s = 1 / (1 + T^2)); at theta = 0
// the values are exact unscaled.
TEST(ZRotationAccumulator, ScaledHalfAngleDerivativesAreTheExactDerivatives) {
    std::mt19937 rng(22);
    const std::vector<Term> terms = randomTerms(rng, 300);
    const c3d_ptRayZRotGenericPoly acc = accumulateZRot(terms);
    for (const double theta : {0.0, 0.3, -1.1, 2.5, -3.0}) {
        SCOPED_TRACE(testing::Message() << "theta " << theta);
        const std::array<double, 4> pose = {theta, 0.7, -1.3, 2.1};
        // The derivative calls take T, not the angle, while the cost call takes theta. For theta =
        // 2.5, T is about 3.01 and s about 0.099. The test angles keep clear of pi, where T has a
        // pole.
        const double T = std::tan(0.5 * theta);
        const double s = 1.0 / (1.0 + T * T);
        double DT, DTX, DTY, DTZ;
        ASSERT_EQ(c3d_ptRayZRotGenericPoly_DT(&acc, T, pose[1], pose[2], pose[3], &DT),
                  CSYS_STATUS_OK);
        ASSERT_EQ(c3d_ptRayZRotGenericPoly_DTX(&acc, T, pose[1], pose[2], pose[3], &DTX),
                  CSYS_STATUS_OK);
        ASSERT_EQ(c3d_ptRayZRotGenericPoly_DTY(&acc, T, pose[1], pose[2], pose[3], &DTY),
                  CSYS_STATUS_OK);
        ASSERT_EQ(c3d_ptRayZRotGenericPoly_DTZ(&acc, T, pose[1], pose[2], pose[3], &DTZ),
                  CSYS_STATUS_OK);
        // Same order as pose, so index p names the same parameter in the analytic and the numeric
        // values.
        const double analytic[4] = {DT * s * s, DTX * s, DTY * s, DTZ * s};
        if (theta == 0.0) {
            EXPECT_EQ(analytic[0], DT);
            EXPECT_EQ(analytic[1], DTX);
        }
        const double scale = maxAbs(analytic, 4);
        // The angle enters through sin and cos: the difference step is small enough that its
        // truncation error stays below the tolerance.
        const double h = 1e-5;
        // Truncation is of order h^2 = 1e-10, while rounding is magnified by 1 / (2h) = 5e4; a
        // much smaller h would let the rounding take over.
        for (int p = 0; p < 4; ++p) {
            std::array<double, 4> plus = pose, minus = pose;
            plus[p] += h;
            minus[p] -= h;
            const double numeric =
                (explicitZRotCost(terms, plus) - explicitZRotCost(terms, minus)) / (2 * h);
            EXPECT_NEAR(analytic[p], numeric, 1e-7 * scale) << "parameter " << p;
        }
    }
}

// Pairs added as one batch (several chunks and a partial one; some weights negative, as the
// kernel allows) are the terms added one by one, to rounding: the same cost at any pose. A pair
// with a NaN or an infinity among the good ones adds nothing.
TEST(ZRotationAccumulator, APlanePairBatchIsItsTermsAddedOneByOne) {
    std::mt19937 rng(24);
    // A lower weight bound of -0.5 mixes signs, and every third point lies on z = 0.
    const PairSet set = randomPairs(rng, 300, -0.5, 3);
    const std::vector<Term>& terms = set.terms;
    const std::vector<c3d_ptRayPlanePair>& pairs = set.pairs;
    const c3d_ptRayZRotGenericPoly singles = accumulateZRot(terms);
    c3d_ptRayZRotGenericPoly batch;
    ASSERT_EQ(c3d_ptRayZRotGenericPoly_init(&batch), CSYS_STATUS_OK);
    ASSERT_EQ(c3d_ptRayZRotGenericPoly_addPlanePairsWeighted(&batch, pairs.data(), pairs.size()),
              CSYS_STATUS_OK);
    // Mixed signs can cancel a single coefficient almost to zero, so all of them are judged
    // against the largest one.
    double scale = 0.0;
    for (const double q : singles.q) {
        scale = std::max(scale, std::fabs(q));
    }
    // Compared place by place, so the batch route must store its sums in the same layout as the
    // single adds.
    for (int k = 0; k < 21; ++k) {
        EXPECT_NEAR(batch.q[k], singles.q[k], 1e-12 * scale) << k;
    }
    for (const std::array<double, 4> pose :
         {std::array<double, 4>{0.4, 1.0, -2.0, 0.5}, {-2.9, -0.3, 0.2, 3.0}}) {
        double cost = 0.0;
        ASSERT_EQ(c3d_ptRayZRotGenericPoly_cost(&batch, pose[0], pose[1], pose[2], pose[3], &cost),
                  CSYS_STATUS_OK);
        const double expected = explicitZRotCost(terms, pose);
        // With negative weights the explicit cost may be negative or close to zero, hence the
        // absolute value and the small fixed allowance.
        EXPECT_NEAR(cost, expected, 1e-11 * std::fabs(expected) + 1e-12);
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Taken after the good batch, so the refused calls are tested on an accumulator that holds
    // real sums.
    const c3d_ptRayZRotGenericPoly before = batch;
    for (int bad = 0; bad < 4; ++bad) {
        // A fresh copy on each pass, so just one value is bad at a time.
        std::vector<c3d_ptRayPlanePair> some(pairs.begin(), pairs.begin() + 100);
        // A reference into the copy. The four passes set W.x to NaN, N2.z to infinity, c1 to NaN
        // and w to infinity, which touches the point, a normal, an offset and the weight.
        c3d_ptRayPlanePair& p = some[70];
        (bad == 0 ? p.W.x : bad == 1 ? p.N2.z : bad == 2 ? p.c1 : p.w) = bad % 2 == 0 ? nan : inf;
        EXPECT_EQ(c3d_ptRayZRotGenericPoly_addPlanePairsWeighted(&batch, some.data(), some.size()),
                  CSYS_STATUS_NON_FINITE)
            << bad;
    }
    EXPECT_EQ(c3d_ptRayZRotGenericPoly_addPlanePairsWeighted(&batch, nullptr, 1),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(c3d_ptRayZRotGenericPoly_addPlanePairsWeighted(nullptr, pairs.data(), 1),
              CSYS_STATUS_INVALID_ARGUMENT);
    // An empty batch succeeds even with a null array, and the byte comparison below shows that it
    // adds nothing.
    EXPECT_EQ(c3d_ptRayZRotGenericPoly_addPlanePairsWeighted(&batch, nullptr, 0), CSYS_STATUS_OK);
    EXPECT_EQ(std::memcmp(&batch, &before, sizeof(batch)), 0);
}

TEST(ZRotationAccumulator, BadArgumentsLeaveEverythingUntouched) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937 rng(23);
    c3d_ptRayZRotGenericPoly acc = accumulateZRot(randomTerms(rng, 10));
    const c3d_ptRayZRotGenericPoly before = acc;
    const cmath_vect3 good{0.1, 0.2, 0.3};
    const cmath_vect3 bad{0.1, 0.2, nan};
    EXPECT_EQ(c3d_ptRayZRotGenericPoly_init(nullptr), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(c3d_ptRayZRotGenericPoly_addToValsWeighted(&acc, &bad, &good, 0, 1),
              CSYS_STATUS_NON_FINITE);
    EXPECT_EQ(c3d_ptRayZRotGenericPoly_addToValsWeighted(&acc, &good, &good, 0, nan),
              CSYS_STATUS_NON_FINITE);
    EXPECT_EQ(c3d_ptRayZRotGenericPoly_addToValsWeighted(&acc, &good, nullptr, 0, 1),
              CSYS_STATUS_INVALID_ARGUMENT);
    // Covers the refused adds only; the calls after it take the accumulator as const.
    EXPECT_EQ(std::memcmp(&acc, &before, sizeof(acc)), 0);

    using Derivative =
        int32_t (*)(const c3d_ptRayZRotGenericPoly*, double, double, double, double, double*);
    // The four derivatives share one signature, with the half-angle tangent first and the
    // translation after it, so a single loop puts them through the same refusals.
    for (const Derivative derivative :
         {&c3d_ptRayZRotGenericPoly_DT, &c3d_ptRayZRotGenericPoly_DTX,
          &c3d_ptRayZRotGenericPoly_DTY, &c3d_ptRayZRotGenericPoly_DTZ}) {
        double out = 4.0;
        EXPECT_EQ(derivative(&acc, nan, 0, 0, 0, &out), CSYS_STATUS_NON_FINITE);
        EXPECT_EQ(derivative(&acc, 0, 0, 0, nan, &out), CSYS_STATUS_NON_FINITE);
        EXPECT_EQ(derivative(nullptr, 0, 0, 0, 0, &out), CSYS_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(derivative(&acc, 0, 0, 0, 0, nullptr), CSYS_STATUS_INVALID_ARGUMENT);
        // Checked after the whole series, so no refused call may have written its output.
        EXPECT_EQ(out, 4.0);
    }
    double cost = 4.0;
    EXPECT_EQ(c3d_ptRayZRotGenericPoly_cost(&acc, 0, nan, 0, 0, &cost), CSYS_STATUS_NON_FINITE);
    EXPECT_EQ(c3d_ptRayZRotGenericPoly_cost(&acc, 0, 0, 0, 0, nullptr),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(cost, 4.0);
}

// ---------------------------------------------------------------------------------------------
// The point-ray terms of one set of observations, as the solvers add them: each observed ray
// contributes once to the camera's accumulator (the planes through the ray in the camera frame,
// the world point) and once to the plate's (the same planes carried into the world frame with the
// camera pose, the plate point). Both are the same plane distances, so the two costs agree at any
// pair of poses that images the same points, and exact rays make the true poses a stationary
// point of both.
TEST(PointRayTerms, CameraAndPlateTermsOfOneObservationAreOneCost) {
    std::mt19937 rng(31);
    const Pose plate = randomRigidPose(rng);  // plate -> world
    // A camera that looks at the plate's centre from about 5 units away.
    Pose camera = randomRigidPose(rng);  // world -> camera
    // plate.t is where the plate's origin lands in the world, so this is the plate's centre in the
    // camera frame.
    const Vec3 centre = camera.apply(plate.t);
    // Changing only t shifts all camera coordinates alike and puts the centre at (0.2, -0.1, 5).
    // Plate points lie within sqrt(3), about 1.73, of it, so their depth stays above 3.2 and the
    // division by K[2] below is well defined.
    camera.t = {camera.t[0] - centre[0] + 0.2, camera.t[1] - centre[1] - 0.1,
                camera.t[2] - centre[2] + 5.0};
    std::normal_distribution<double> noise(0.0, 1e-3);

    // The rounding floor of a folded quadratic form: the size of its terms, sum w |a|^2 |z|^2,
    // not of its residuals.
    const auto termSize = [](const cmath_vect3& point, const cmath_vect3& normal, double c,
                             double w, const Pose& pose) {
        // The residual is a . z. The vector a holds the products n_i p_j, the n_i and c, so |a|^2
        // = |n|^2 (|p|^2 + 1) + c^2. The vector z holds M, t and 1, so |z|^2 = 3 + |t|^2 + 1,
        // where the 3 comes from the unit rows of a rotation; the pose must therefore be rigid.
        const double n2 = normal.x * normal.x + normal.y * normal.y + normal.z * normal.z;
        const double p2 = point.x * point.x + point.y * point.y + point.z * point.z;
        const double a2 = n2 * (p2 + 1.0) + c * c;
        const double z2 = 3.0 + dot(pose.t, pose.t) + 1.0;
        return w * a2 * z2;
    };

    // Both passes draw from the same engine in turn, so the noisy pass uses new points and starts
    // with new accumulators.
    for (const bool exact : {true, false}) {
        SCOPED_TRACE(exact ? "exact rays" : "noisy rays");
        c3d_ptRayGenericPoly cameraAcc, plateAcc;
        c3d_ptRayGenericPoly_init(&cameraAcc);
        c3d_ptRayGenericPoly_init(&plateAcc);
        double cameraSize = 0.0, plateSize = 0.0;
        for (int k = 0; k < 500; ++k) {
            const Vec3 P = randomVec(rng, -1.0, 1.0);
            const Vec3 W = plate.apply(P);
            const Vec3 K = camera.apply(W);
            // The noise is added on the plane z = 1, where the ray is written as (mx, my, 1).
            const double mx = K[0] / K[2] + (exact ? 0.0 : noise(rng));
            const double my = K[1] / K[2] + (exact ? 0.0 : noise(rng));
            // The plane residuals are image errors times the depth, so this weight turns their
            // squares back into squared image errors; a depth of 5 gives 0.04. It uses the true
            // depth, in the noisy pass too.
            const double w = 1.0 / (K[2] * K[2]);

            const cmath_vect3 origin{0, 0, 0}, rayPoint{mx, my, 1.0};
            cmath_vect3 n[2];
            double d[2];
            ASSERT_EQ(c3d_computeBothCoordAxesPlanePerpsAndDots(&origin, &rayPoint, &n[0], &d[0],
                                                                &n[1], &d[1]),
                      CSYS_STATUS_OK);
            const cmath_vect3 Wk = toVect(W);
            for (int j = 0; j < 2; ++j) {
                // The kernel adds its offset while the planes are written n . x = d, hence the
                // minus sign.
                ASSERT_EQ(c3d_ptRayGenericPoly_addToValsWeighted(&cameraAcc, &Wk, &n[j], -d[j], w),
                          CSYS_STATUS_OK);
                cameraSize += termSize(Wk, n[j], -d[j], w, camera);
            }

            // n . (R_c W + t_c) - d = (R_c^T n) . W + (n . t_c - d) in the world frame.
            const cmath_vect3 Pk = toVect(P);
            // At the plate pose P is moved to W, so each of these terms has the residual of its
            // camera counterpart and takes the same weight.
            for (int j = 0; j < 2; ++j) {
                const Vec3 nj = {n[j].x, n[j].y, n[j].z};
                // Valid because the camera pose is a rotation and a shift: the transpose undoes
                // the rotation, and the shift goes into the offset c.
                const Vec3 nWorld = camera.rotateTransposed(nj);
                const cmath_vect3 Nw = toVect(nWorld);
                const double c = dot(nj, camera.t) - d[j];
                ASSERT_EQ(c3d_ptRayGenericPoly_addToValsWeighted(&plateAcc, &Pk, &Nw, c, w),
                          CSYS_STATUS_OK);
                plateSize += termSize(Pk, Nw, c, w, plate);
            }
        }

        const cmath_xform3Linear cameraPose = camera.kernel(), platePose = plate.kernel();
        double cameraCost, plateCost, dM[9], dt[3];
        ASSERT_EQ(c3d_ptRayGenericPoly_evaluate(&cameraAcc, &cameraPose, &cameraCost, dM, dt),
                  CSYS_STATUS_OK);
        ASSERT_EQ(
            c3d_ptRayGenericPoly_evaluate(&plateAcc, &platePose, &plateCost, nullptr, nullptr),
            CSYS_STATUS_OK);
        if (exact) {
            // Every term vanishes: what is left is the rounding of the folded form.
            EXPECT_NEAR(cameraCost, 0.0, 1e-14 * cameraSize);
            EXPECT_NEAR(plateCost, 0.0, 1e-14 * plateSize);
            // The derivative of w r^2 carries the factor r, so exact rays leave nothing but
            // rounding here as well.
            EXPECT_LT(maxAbs(dM, 9), 1e-14 * cameraSize);
            EXPECT_LT(maxAbs(dt, 3), 1e-14 * cameraSize);
        } else {
            // The noise must stand at least 1e4 above the rounding floor, otherwise the agreement
            // checked next would prove little. The expected cost is about 500 * 2 * (1e-3)^2 =
            // 1e-3.
            EXPECT_GT(cameraCost, 1e4 * 1e-14 * (cameraSize + plateSize));
            // Given the bound just checked, this tolerance is at most 1e-4 of the camera cost.
            EXPECT_NEAR(plateCost, cameraCost, 1e-14 * (cameraSize + plateSize));
        }
    }
}

}  // namespace

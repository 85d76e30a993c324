/*
 * Checks numerical inverses of two distortion functions and of a cubic, along with the derivatives
 * of the first two. The pattern is to choose a root, evaluate the forward function there, invert
 * the result and put it back into the forward function. Accepted residuals scale with machine
 * epsilon times the sum of the absolute terms, and root errors with that bound divided by the
 * slope. Inputs beyond the increasing branch that starts at zero must give its end with a clamped
 * status, while the cubic goes on to its remaining real root. Derivatives are compared with
 * central differences of the inverse.
 */
#include "platform/kernel/distortion_inverse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace {

// Spacing of doubles just above 1, about 2.2e-16; the tolerances below are small multiples of it.
constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The double nearest to pi/2 lies slightly below it, so its tangent is huge but finite and
// positive. One test compares a result with this value exactly.
constexpr double kHalfPi = 1.5707963267948966;

// ---- rho (1 + k1 rho^2 + k2 rho^4) = r ---------------------------------------------------------

double radial(double k1, double k2, double rho) {
    return rho + k1 * rho * rho * rho + k2 * rho * rho * rho * rho * rho;
}
// Sum of the absolute terms, the scale of the rounding error when the terms cancel. For k1 = -0.3,
// k2 = 0 and rho = 1 the function is 0.7 but the magnitude is 1.3, so a bound relative to r alone
// would be too tight.
double radialMagnitude(double k1, double k2, double rho) {
    return std::abs(rho) + std::abs(k1 * rho * rho * rho) +
           std::abs(k2 * rho * rho * rho * rho * rho);
}
// Derivative of radial with respect to rho. It is 1 at rho = 0, and its first zero ends the branch
// on which the inverse is defined: for k1 = -0.3, k2 = 0 that is 1 / sqrt(0.9), about 1.054.
double radialSlope(double k1, double k2, double rho) {
    return 1.0 + 3.0 * k1 * rho * rho + 5.0 * k2 * rho * rho * rho * rho;
}

struct RadialCase {
    double k1;
    double k2;
    double rho;  // the root, on the monotone branch
};

TEST(InverseRadial, RecoversTheRootOnTheMonotoneBranch) {
    // Includes tiny and huge radii and one case close to its turning point: k1 = -0.25 turns at
    // about 1.1547, and at 1.15 the slope is only about 0.008. The permitted root error grows by
    // the inverse of that, roughly 120 times.
    const std::vector<RadialCase> cases = {
        {0.0, 0.0, 0.7},     {0.2, 0.0, 0.5},   {0.0, 0.1, 0.9},      {0.3, 0.05, 1.2},
        {-0.3, 0.0, 0.6},    {-0.2, 0.05, 0.8}, {0.1, -0.05, 1.0},    {-0.5, -0.1, 0.4},
        {-1.0, 1.0, 2.0},    {0.2, 0.05, 1e-9}, {-0.2, 0.05, 1e-150}, {0.2, 0.05, 1e5},
        {1e-20, 1e-30, 1e6}, {5.0, 3.0, 40.0},  {-0.25, 0.0, 1.15},   {1e6, 0.0, 1e-2},
    };
    for (const RadialCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "k1 " << c.k1 << " k2 " << c.k2 << " rho " << c.rho);
        const double r = radial(c.k1, c.k2, c.rho);
        // A negative start value can't be mistaken for a result, since the expected roots are
        // positive.
        double rho = -1.0;
        ASSERT_EQ(ccal_xformCalib2_inv2ParamRadial_(c.k1, c.k2, r, &rho), CSYS_STATUS_OK);
        // The forward function at the returned rho must reproduce r to within rounding, however
        // badly conditioned the root itself is.
        EXPECT_LE(std::abs(radial(c.k1, c.k2, rho) - r),
                  4 * kEps * radialMagnitude(c.k1, c.k2, rho));
        // Relative error of the root = residual / slope.
        EXPECT_NEAR(rho, c.rho,
                    8 * kEps * radialMagnitude(c.k1, c.k2, c.rho) / radialSlope(c.k1, c.k2, c.rho));
    }
}

// The first positive root of 1 + 3 k1 rho^2 + 5 k2 rho^4, from the quadratic in rho^2.
double turningPoint(double k1, double k2) {
    // With k2 = 0 the quadratic becomes 1 + 3 k1 u = 0, which has a positive solution only for k1
    // < 0. Callers must pass coefficients for which a turning point exists.
    if (k2 == 0.0) {
        return std::sqrt(-1.0 / (3.0 * k1));
    }
    // Discriminant of 5 k2 u^2 + 3 k1 u + 1 with u = rho^2. For k1 = -1, k2 = 0.4 it is 1, the
    // roots are u = 0.5 and u = 1, and the smaller one gives rho = 0.707.
    const double disc = 9 * k1 * k1 - 20 * k2;
    double u = kInf;
    for (const double v :
         {(-3 * k1 - std::sqrt(disc)) / (10 * k2), (-3 * k1 + std::sqrt(disc)) / (10 * k2)}) {
        // A negative k2 gives one negative root, which belongs to no real rho, so only positive
        // roots compete for the minimum.
        if (v > 0) {
            u = std::min(u, v);
        }
    }
    return std::sqrt(u);
}

// Beyond the turning point the result is the turning point itself, flagged as clamped.
TEST(InverseRadial, ClampsAtTheTurningPoint) {
    for (const auto& [k1, k2] : std::vector<std::pair<double, double>>{
             {-0.3, 0.0}, {0.0, -0.2}, {0.1, -0.05}, {-1.0, 0.4}, {-2.0, -3.0}}) {
        SCOPED_TRACE(testing::Message() << "k1 " << k1 << " k2 " << k2);
        // For k1 = -1, k2 = 0.4 the polynomial rises again beyond rho = 1 and would reach 1.5 *
        // peak near 1.3. The inverse must still stop at the first turning point, 0.707, and not
        // jump to that outer branch.
        const double rhoStar = turningPoint(k1, k2);
        const double peak = radial(k1, k2, rhoStar);
        double rho = 0.0;
        EXPECT_EQ(ccal_xformCalib2_inv2ParamRadial_(k1, k2, 1.5 * peak, &rho),
                  CCAL_XFORMCALIB2_STATUS_CLAMPED);
        EXPECT_NEAR(rho, rhoStar, 4 * kEps * rhoStar);
        // Just below the peak: a root close to the turning point, never past it.
        const double target = rhoStar * (1 - 1e-4);
        const double below = radial(k1, k2, target);
        ASSERT_EQ(ccal_xformCalib2_inv2ParamRadial_(k1, k2, below, &rho), CSYS_STATUS_OK);
        EXPECT_LE(rho, rhoStar);
        EXPECT_LE(std::abs(radial(k1, k2, rho) - below), 4 * kEps * radialMagnitude(k1, k2, rho));
        // Here the slope is nearly zero, about 2e-4 for k1 = -0.3, k2 = 0, which magnifies
        // rounding in the residual by thousands. Hence a looser bound than in the test above.
        EXPECT_NEAR(rho, target, 1e-10);
    }
}

TEST(InverseRadial, RandomCoefficientsAndRadii) {
    // The fixed seed makes the sequence repeat, so a failing trial can be run again.
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> coefficient(-2.0, 2.0);
    std::uniform_real_distribution<double> logRadius(-6.0, 2.0);
    for (int trial = 0; trial < 20000; ++trial) {
        const double k1 = coefficient(generator);
        // One trial in three has k2 = 0 and so takes the purely cubic case, which random draws
        // would practically never give.
        const double k2 = coefficient(generator) * (trial % 3 == 0 ? 0.0 : 1.0);
        // Radii are spread evenly in the exponent, from 1e-6 to 100, so small ones get as many
        // trials as large ones.
        const double r = std::pow(10.0, logRadius(generator));
        double rho = kNaN;
        const int32_t status = ccal_xformCalib2_inv2ParamRadial_(k1, k2, r, &rho);
        // Both OK and the clamped status are acceptable here; the branches below check what each
        // of them promises.
        ASSERT_GE(status, 0);
        ASSERT_TRUE(std::isfinite(rho) && rho >= 0.0);
        // The result stays on the monotone branch.
        for (double t = 0.0; t < rho; t += rho / 64) {
            // Samples the slope in steps of rho / 64 from the axis towards the result, so a root
            // beyond a turning point is caught even if its residual is perfect. The small negative
            // margin allows for rounding next to a clamped end, where the slope is zero.
            ASSERT_GT(radialSlope(k1, k2, t), -1e-12) << k1 << " " << k2 << " " << r;
        }
        if (status == CSYS_STATUS_OK) {
            ASSERT_LE(std::abs(radial(k1, k2, rho) - r), 4 * kEps * radialMagnitude(k1, k2, rho))
                << k1 << " " << k2 << " " << r;
        } else {
            ASSERT_EQ(status, CCAL_XFORMCALIB2_STATUS_CLAMPED);
            // Clamping is justified only if r exceeds the value at the returned point, and that
            // point has to be the turning point, where the slope vanishes.
            ASSERT_GT(r, radial(k1, k2, rho));
            ASSERT_LE(std::abs(radialSlope(k1, k2, rho)), 1e-12);
        }
    }
}

// Only the status and a finite, non-negative result are checked. The forward function can't serve
// as a check here, since a term such as 1e300 cubed overflows a double.
TEST(InverseRadial, ExtremeButFiniteInputTerminates) {
    const std::vector<std::array<double, 3>> cases = {
        {1e300, 1e300, 1e300}, {-1e300, 1e300, 1.0},     {1e-300, -1e-300, 1e150},
        {1e200, 0.0, 1e-200},  {-1e-200, 1e-200, 1e300}, {0.0, 1e-320, 1e300},
        {1e10, -1e10, 1e-5},   {0.5, 0.0, 1e-320},
    };
    for (const auto& [k1, k2, r] : cases) {
        double rho = kNaN;
        EXPECT_GE(ccal_xformCalib2_inv2ParamRadial_(k1, k2, r, &rho), 0) << k1 << " " << k2;
        EXPECT_TRUE(std::isfinite(rho) && rho >= 0.0) << k1 << " " << k2;
    }
}

TEST(InverseRadial, ZeroNegativeAndBadInput) {
    double rho = 5.0;
    // Zero has to come back as exactly zero, without a tolerance.
    EXPECT_EQ(ccal_xformCalib2_inv2ParamRadial_(0.2, 0.1, 0.0, &rho), CSYS_STATUS_OK);
    EXPECT_EQ(rho, 0.0);
    // Odd extension.
    double positive = 0.0;
    ASSERT_EQ(ccal_xformCalib2_inv2ParamRadial_(-0.2, 0.05, 0.6, &positive), CSYS_STATUS_OK);
    ASSERT_EQ(ccal_xformCalib2_inv2ParamRadial_(-0.2, 0.05, -0.6, &rho), CSYS_STATUS_OK);
    // Exact equality: the negative side must mirror the positive one bit for bit, not merely to
    // rounding.
    EXPECT_EQ(rho, -positive);

    for (const auto& [k1, k2, r] : std::vector<std::array<double, 3>>{
             {kNaN, 0.0, 1.0}, {0.0, kInf, 1.0}, {0.1, 0.1, kNaN}, {0.1, 0.1, -kInf}}) {
        // Reset in each round, so that a write by one rejected call can't be hidden by the next.
        rho = 5.0;
        EXPECT_EQ(ccal_xformCalib2_inv2ParamRadial_(k1, k2, r, &rho), CSYS_STATUS_NON_FINITE);
        EXPECT_EQ(rho, 5.0);  // untouched
    }
    EXPECT_EQ(ccal_xformCalib2_inv2ParamRadial_(0.1, 0.1, 1.0, nullptr),
              CSYS_STATUS_INVALID_ARGUMENT);
}

// ---- a tan(theta / b) + c sin(theta / d) = r ---------------------------------------------------

struct SinTanParams {
    // A zero a or c switches its term off, and then the matching b or d isn't used as a divisor
    // and may itself be zero.
    double a;
    double b;
    double c;
    double d;
};

// The tests for zero matter: without them a = 0, b = 0 would compute 0 * tan(theta / 0), which is
// NaN and not the intended 0.
double sinTan(const SinTanParams& p, double theta) {
    return (p.a != 0 ? p.a * std::tan(theta / p.b) : 0.0) +
           (p.c != 0 ? p.c * std::sin(theta / p.d) : 0.0);
}
// Sum of the absolute terms, used like radialMagnitude to scale tolerances when tangent and sine
// have opposite signs.
double sinTanMagnitude(const SinTanParams& p, double theta) {
    return (p.a != 0 ? std::abs(p.a * std::tan(theta / p.b)) : 0.0) +
           (p.c != 0 ? std::abs(p.c * std::sin(theta / p.d)) : 0.0);
}
// Derivative with respect to theta, using 1 + tan^2 for the derivative of the tangent. At theta =
// 0 it is a / b + c / d, whose sign decides whether there is an increasing branch at all.
double sinTanSlope(const SinTanParams& p, double theta) {
    double slope = 0.0;
    if (p.a != 0) {
        const double t = std::tan(theta / p.b);
        slope += p.a / p.b * (1 + t * t);
    }
    if (p.c != 0) {
        slope += p.c / p.d * std::cos(theta / p.d);
    }
    return slope;
}

// The end of the increasing branch by brute force: the first sign change of the slope on a fine
// grid over [0, thetaMax], refined by bisection.
double referenceBranchEnd(const SinTanParams& p) {
    // The branch ends at pi/2 at the latest. A tangent term has its pole at |b| * pi/2, which
    // comes first if |b| < 1; the factor keeps the search just below it, since the tangent changes
    // sign there.
    double thetaMax = kHalfPi;
    if (p.a != 0) {
        thetaMax = std::min(thetaMax, std::abs(p.b) * kHalfPi * (1 - 4 * kEps));
    }
    // A function that falls from the start has no increasing branch, so its end is the axis.
    if (sinTanSlope(p, 0.0) < 0.0) {
        return 0.0;
    }
    // Grid steps are at most about 8e-6 wide. A dip of the slope narrower than that could slip
    // between two points, so new shapes need wider dips than this.
    const int n = 200000;
    for (int i = 1; i <= n; ++i) {
        const double hi = thetaMax * i / n;
        if (sinTanSlope(p, hi) <= 0.0) {
            double lo = thetaMax * (i - 1) / n;
            double up = hi;
            // The slope is positive at lo, except possibly at the axis, and not positive at up. A
            // hundred halvings shrink the interval to the resolution of a double.
            for (int k = 0; k < 100; ++k) {
                const double mid = 0.5 * (lo + up);
                (sinTanSlope(p, mid) > 0 ? lo : up) = mid;
            }
            // Returns the side where the function still rises, so the reference doesn't lie past
            // the turning point.
            return lo;
        }
    }
    return thetaMax;
}

// Parameter sets that reach every shape of the branch: monotone to pi/2 or to the tangent's
// pole, a turning point from a negative tangent term, a sine that turns first, a sine that dips
// the slope below zero inside its first negative half-lobe, one that dips without crossing, and
// negative b, d.
const std::vector<std::pair<std::string, SinTanParams>> kSinTanShapes = {
    {"unit", {1, 1, 1, 1}},
    {"coarse start", {0.5, 1, 0.5, 1}},
    {"tangent dominates", {1, 2, -0.5, 1}},
    {"sine only", {0, 1, 1, 1}},
    {"tangent only, pole", {0.3, 0.5, 0, 1}},
    {"negative tangent", {-0.2, 1, 1, 1}},
    {"sine turns", {0.05, 1, 1, 0.5}},
    {"sine lobe crossing", {0.3, 1, 1, 1 / 3.0}},
    {"sine lobe dip crossing", {0.4, 1, 0.3, 0.3}},
    {"sine lobe dip positive", {0.5, 1, 0.3, 0.3}},
    {"negative b and d", {-1, -1, -1, -1}},
    {"small d", {0.01, 1, 0.02, 0.01}},
};

TEST(InverseSinTan, BranchEndMatchesBruteForce) {
    for (const auto& [name, p] : kSinTanShapes) {
        SCOPED_TRACE(name);
        const double expected = referenceBranchEnd(p);
        double theta = kNaN;
        // A radius of 1e300 is beyond what these functions reach, even next to a pole, where the
        // tangent of a double stays near 1e16 in size. The call must therefore clamp and so
        // reveals the branch end.
        EXPECT_EQ(ccal_xformCalib2_invSinTan_(p.a, p.b, p.c, p.d, 1e300, &theta),
                  CCAL_XFORMCALIB2_STATUS_CLAMPED);
        EXPECT_NEAR(theta, expected, 1e-9);
    }
}

TEST(InverseSinTan, RecoversTheAngleOnTheBranch) {
    for (const auto& [name, p] : kSinTanShapes) {
        // Uses the huge radius again to get the end of the branch; the test above checks that
        // value on its own.
        double end = 0.0;
        ccal_xformCalib2_invSinTan_(p.a, p.b, p.c, p.d, 1e300, &end);
        // The fractions stop short of 1 because the slope may vanish at the end, where the angle
        // is poorly determined.
        for (const double fraction : {1e-12, 1e-3, 0.1, 0.37, 0.5, 0.8, 0.95, 0.999}) {
            SCOPED_TRACE(testing::Message() << name << " at " << fraction);
            const double expected = fraction * end;
            const double r = sinTan(p, expected);
            double theta = kNaN;
            ASSERT_EQ(ccal_xformCalib2_invSinTan_(p.a, p.b, p.c, p.d, r, &theta), CSYS_STATUS_OK);
            EXPECT_LE(std::abs(sinTan(p, theta) - r), 4 * kEps * sinTanMagnitude(p, theta));
            // The first part is residual over slope, as for the radial case; the second allows a
            // few units of rounding in the angle itself.
            EXPECT_NEAR(theta, expected,
                        8 * kEps * sinTanMagnitude(p, expected) / sinTanSlope(p, expected) +
                            4 * kEps * expected);
        }
    }
}

// {1, 1, 1, 1}: the image radius of a ray at angle theta is tan(theta) + sin(theta).
TEST(InverseSinTan, UnitParametersInvertTanPlusSin) {
    // theta is atan(zRadius), so tan(theta) recovers the given number: 1e3 puts the angle within
    // about 0.001 of pi/2, and 1e-8 puts it next to the axis.
    for (const double zRadius : {1e-8, 0.01, 0.3, 1.0, 4.0, 1e3}) {
        const double theta = std::atan(zRadius);
        double found = 0.0;
        ASSERT_EQ(
            ccal_xformCalib2_invSinTan_(1, 1, 1, 1, std::tan(theta) + std::sin(theta), &found),
            CSYS_STATUS_OK);
        EXPECT_NEAR(found, theta, 4 * kEps * theta) << zRadius;
    }
}

TEST(InverseSinTan, RandomParameters) {
    std::mt19937 generator(11);
    std::uniform_real_distribution<double> coefficient(-1.5, 1.5);
    std::uniform_real_distribution<double> divisor(0.2, 3.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 5000; ++trial) {
        // b is positive in odd trials and negative in even ones, so the tangent term gets both
        // signs for either sign of a. Divisors stay at least 0.2 away from zero.
        const SinTanParams p{coefficient(generator), divisor(generator) * (trial % 2 ? 1 : -1),
                             coefficient(generator), divisor(generator)};
        double end = kNaN;
        ASSERT_GE(ccal_xformCalib2_invSinTan_(p.a, p.b, p.c, p.d, 1e300, &end), 0);
        ASSERT_GE(end, 0.0);
        ASSERT_LE(end, kHalfPi);
        // An end at the axis is right only if the slope there isn't positive: a = 1, b = -1, c =
        // 0.5, d = 1 starts at -0.5. Such a set has no branch to draw an angle from, so the trial
        // stops here.
        if (end == 0.0) {
            ASSERT_LE(sinTanSlope(p, 0.0), 0.0);
            continue;
        }
        // Taking the radius from an angle on the branch guarantees that a root exists, which is
        // why only OK is accepted below.
        const double r = sinTan(p, unit(generator) * end);
        double theta = kNaN;
        ASSERT_EQ(ccal_xformCalib2_invSinTan_(p.a, p.b, p.c, p.d, r, &theta), CSYS_STATUS_OK);
        ASSERT_LE(theta, end);
        ASSERT_LE(std::abs(sinTan(p, theta) - r), 4 * kEps * sinTanMagnitude(p, theta))
            << p.a << " " << p.b << " " << p.c << " " << p.d << " " << r;
    }
}

TEST(InverseSinTan, DegenerateAndBadInput) {
    double theta = kNaN;
    // The coarse start {0, 1, 0, 1} maps everything to the axis; zero b or d are then harmless.
    for (const SinTanParams p : {SinTanParams{0, 1, 0, 1}, SinTanParams{0, 0, 0, 0}}) {
        // The function is zero everywhere, so no angle can produce 0.4. Either non-negative status
        // will do, but the angle must be 0.
        EXPECT_GE(ccal_xformCalib2_invSinTan_(p.a, p.b, p.c, p.d, 0.4, &theta), 0);
        EXPECT_EQ(theta, 0.0);
    }
    // A slope that does not start positive: no increasing branch.
    EXPECT_EQ(ccal_xformCalib2_invSinTan_(0.5, 1, -1, 1, 0.4, &theta),
              CCAL_XFORMCALIB2_STATUS_CLAMPED);
    // The slope at the axis is 0.5 / 1 - 1 / 1 = -0.5, so the result is clamped to the axis.
    EXPECT_EQ(theta, 0.0);
    // r = 0 and the odd extension.
    EXPECT_EQ(ccal_xformCalib2_invSinTan_(1, 1, 1, 1, 0.0, &theta), CSYS_STATUS_OK);
    EXPECT_EQ(theta, 0.0);
    double positive = 0.0;
    ASSERT_EQ(ccal_xformCalib2_invSinTan_(1, 1, 1, 1, 0.7, &positive), CSYS_STATUS_OK);
    ASSERT_EQ(ccal_xformCalib2_invSinTan_(1, 1, 1, 1, -0.7, &theta), CSYS_STATUS_OK);
    EXPECT_EQ(theta, -positive);
    // b = 0 with a tangent term, d = 0 with a sine term; a zero b without one is fine.
    theta = 5.0;
    EXPECT_EQ(ccal_xformCalib2_invSinTan_(1, 0, 1, 1, 0.4, &theta), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(ccal_xformCalib2_invSinTan_(1, 1, 1, 0, 0.4, &theta), CSYS_STATUS_INVALID_ARGUMENT);
    // Not zero, but so small that 1 / b overflows to infinity; it is rejected just like b = 0.
    EXPECT_EQ(ccal_xformCalib2_invSinTan_(1, 1e-310, 1, 1, 0.4, &theta),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(theta, 5.0);
    // With a = 0 the zero b is unused and the function is sin(theta), so the expected angle is
    // 0.3.
    EXPECT_EQ(ccal_xformCalib2_invSinTan_(0, 0, 1, 1, std::sin(0.3), &theta), CSYS_STATUS_OK);
    EXPECT_NEAR(theta, 0.3, 1e-15);
    // Non-finite input, null output.
    theta = 5.0;
    for (const auto& v : std::vector<std::array<double, 5>>{
             {kNaN, 1, 1, 1, 0.4}, {1, kInf, 1, 1, 0.4}, {1, 1, 1, 1, kNaN}, {1, 1, 1, 1, kInf}}) {
        EXPECT_EQ(ccal_xformCalib2_invSinTan_(v[0], v[1], v[2], v[3], v[4], &theta),
                  CSYS_STATUS_NON_FINITE);
    }
    // Still the marker value: none of the four rejected calls wrote a result.
    EXPECT_EQ(theta, 5.0);
    EXPECT_EQ(ccal_xformCalib2_invSinTan_(1, 1, 1, 1, 0.4, nullptr), CSYS_STATUS_INVALID_ARGUMENT);
}

TEST(InverseSinTan, TinyAndHugeRadii) {
    double theta = kNaN;
    ASSERT_EQ(ccal_xformCalib2_invSinTan_(1, 1, 1, 1, 1e-300, &theta), CSYS_STATUS_OK);
    // Near zero tan(theta) + sin(theta) is about 2 theta, so the angle is half the radius.
    EXPECT_NEAR(theta, 0.5e-300, 1e-315);
    // The tangent's pole lies beyond pi/2 for b = 2: the branch ends at pi/2.
    ASSERT_EQ(ccal_xformCalib2_invSinTan_(1, 2, 0, 1, 5.0, &theta),
              CCAL_XFORMCALIB2_STATUS_CLAMPED);
    // At pi/2 the function is tan(pi/4) = 1, well below the requested 5, so the exact upper limit
    // is expected.
    EXPECT_EQ(theta, kHalfPi);
    // With b = 0.5 it lies before pi/2 and every radius is reached.
    ASSERT_EQ(ccal_xformCalib2_invSinTan_(1, 0.5, 0, 1, 1e12, &theta), CSYS_STATUS_OK);
    // Without a sine term the inverse has the closed form b * atan(r / a).
    EXPECT_NEAR(theta, 0.5 * std::atan(1e12), 1e-15);
}

// ---- x + k x^3 = c ------------------------------------------------------------------------------

TEST(SolveCubic, RecoversTheRootNearestTheIdentity) {
    struct CubicCase {
        double k;
        double x;  // the expected root
    };
    // Negative k is paired only with roots before the turning point, where 1 + 3 k x^2 > 0. For k
    // = -0.2, x = -1.2 this is 1 - 0.864 = 0.136. A root past that point would not be the one the
    // solver is expected to choose.
    const std::vector<CubicCase> cases = {
        {0.0, 0.3},  {1e-300, 2.0}, {1e-12, 0.5},    {1e-5, -3.0},  {0.2, 0.7},      {0.2, -0.7},
        {5.0, 1e3},  {1e6, 1e-4},   {1e300, 1e-100}, {-0.2, 0.5},   {-0.2, -1.2},    {-1e-5, 10.0},
        {-1.0, 0.5}, {-3.0, 0.3},   {-1e-9, 1e4},    {0.5, 1e-200}, {1e-200, 1e100},
    };
    for (const CubicCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "k " << c.k << " x " << c.x);
        const double target = c.x + c.k * c.x * c.x * c.x;
        double x = kNaN;
        ASSERT_EQ(cmath_solveForYEqualsXPlusXXXKMinusC(target, c.k, &x), CSYS_STATUS_OK);
        const double magnitude = std::abs(x) + std::abs(c.k * x * x * x);
        EXPECT_LE(std::abs(x + c.k * x * x * x - target), 4 * kEps * magnitude);
        // Again residual over slope, with the slope 1 + 3 k x^2 taken at the expected root.
        EXPECT_NEAR(x, c.x, 8 * kEps * magnitude / std::abs(1 + 3 * c.k * c.x * c.x));
    }
}

TEST(SolveCubic, AtAndBeyondTheTurningPoint) {
    // k < 0: x + k x^3 peaks at x* = 1/sqrt(-3k) with value 2 x* / 3, a double root.
    const double k = -0.3;
    // 1 / sqrt(0.9) is about 1.054 and the peak value about 0.703, so 0.71 in the loop below lies
    // just beyond it.
    const double xStar = 1 / std::sqrt(0.9);
    double x = kNaN;
    ASSERT_EQ(cmath_solveForYEqualsXPlusXXXKMinusC(2 * xStar / 3, k, &x), CSYS_STATUS_OK);
    EXPECT_NEAR(x, xStar, 1e-7);  // a double root: determined to sqrt(eps)
    // Beyond the peak the only real root is negative, the far branch of the cubic.
    for (const double c : {0.71, 2.0, 1e6}) {
        ASSERT_EQ(cmath_solveForYEqualsXPlusXXXKMinusC(c, k, &x), CSYS_STATUS_OK);
        // Past the peak the two positive roots are gone. The solver follows the remaining one and
        // reports OK, unlike the radial inverse, which clamps.
        EXPECT_LT(x, -xStar);
        EXPECT_LE(std::abs(x + k * x * x * x - c),
                  4 * kEps * (std::abs(x) + std::abs(k * x * x * x)));
    }
}

TEST(SolveCubic, RandomCoefficientsGiveTheSmallestRoot) {
    std::mt19937 generator(3);
    std::uniform_real_distribution<double> logValue(-8.0, 8.0);
    for (int trial = 0; trial < 20000; ++trial) {
        // The sign of c changes with every trial and that of k with every second one, so the four
        // sign combinations occur equally often.
        const double c = std::pow(10.0, logValue(generator)) * (trial % 2 ? 1 : -1);
        const double k = std::pow(10.0, logValue(generator)) * (trial % 4 < 2 ? 1 : -1);
        double x = kNaN;
        ASSERT_EQ(cmath_solveForYEqualsXPlusXXXKMinusC(c, k, &x), CSYS_STATUS_OK);
        const double magnitude = std::abs(x) + std::abs(k * x * x * x);
        ASSERT_LE(std::abs(x + k * x * x * x - c), 8 * kEps * magnitude) << c << " " << k;
        // No root of smaller magnitude: on the branch through the identity while it exists.
        const double m = k * c * c;
        // With y = x / c the equation becomes y + m y^3 = 1, so m alone decides the case. The
        // roots on the identity branch exist down to m = -4/27, where y reaches 1.5.
        if (m >= -4.0 / 27.0) {
            ASSERT_GT(x / c, 0.0);
            // The extra 1e-7 covers the double root at the limit, which is determined only to
            // about the square root of epsilon.
            ASSERT_LE(x / c, 1.5 + 1e-7);
            ASSERT_GE(1 + 3 * k * x * x, -1e-6);
        } else {
            // Beyond the limit the only real root has the opposite sign to c.
            ASSERT_LT(x / c, 0.0);
        }
    }
}

TEST(SolveCubic, ZeroAndBadInput) {
    double x = kNaN;
    EXPECT_EQ(cmath_solveForYEqualsXPlusXXXKMinusC(0.0, -2.0, &x), CSYS_STATUS_OK);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(cmath_solveForYEqualsXPlusXXXKMinusC(0.25, 0.0, &x), CSYS_STATUS_OK);
    // With k = 0 the equation is x = c, which must hold exactly.
    EXPECT_EQ(x, 0.25);
    x = 5.0;
    EXPECT_EQ(cmath_solveForYEqualsXPlusXXXKMinusC(kNaN, 1.0, &x), CSYS_STATUS_NON_FINITE);
    EXPECT_EQ(cmath_solveForYEqualsXPlusXXXKMinusC(1.0, -kInf, &x), CSYS_STATUS_NON_FINITE);
    EXPECT_EQ(x, 5.0);
    EXPECT_EQ(cmath_solveForYEqualsXPlusXXXKMinusC(1.0, 1.0, nullptr),
              CSYS_STATUS_INVALID_ARGUMENT);
}

}  // namespace

// The implicit derivatives against central differences of the inverse itself, on the branch
// (both signs of r and of the coefficients) and at its end, where only the coefficients move it.
TEST(InverseDerivatives, RadialAgreesWithCentralDifferences) {
    // The last row lies beyond its turning point, at a peak of about 0.73 against r = 10, and so
    // covers the clamped end. There the derivative with respect to r must be 0.
    const struct {
        double k1, k2, r;
    } cases[] = {{-0.2, 0.05, 0.3}, {0.3, 0.1, 0.5},  {-0.02, -0.01, -0.4},
                 {0.0, 0.0, 0.2},   {-0.3, 0.0, 0.5}, {-0.3, 0.02, 10.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.k1 << ", " << c.k2 << ", " << c.r);
        double rho = 0.0;
        double d[3] = {};
        const int32_t status =
            ccal_xformCalib2_inv2ParamRadialDerivatives_(c.k1, c.k2, c.r, &rho, d);
        ASSERT_GE(status, 0);
        double plain = 0.0;
        ccal_xformCalib2_inv2ParamRadial_(c.k1, c.k2, c.r, &plain);
        // Exact equality: asking for derivatives must not change the root.
        EXPECT_EQ(rho, plain);
        const auto at = [](double k1, double k2, double r) {
            double v = 0.0;
            ccal_xformCalib2_inv2ParamRadial_(k1, k2, r, &v);
            return v;
        };
        // A compromise for central differences: a larger step adds truncation error, a smaller one
        // more rounding error from the subtraction. The tolerance below has an absolute part
        // because some expected values are 0.
        const double h = 1e-6;
        // This order, r first and then k1 and k2, is the order the function must use in its output
        // array.
        const double expected[3] = {
            (at(c.k1, c.k2, c.r + h) - at(c.k1, c.k2, c.r - h)) / (2 * h),
            (at(c.k1 + h, c.k2, c.r) - at(c.k1 - h, c.k2, c.r)) / (2 * h),
            (at(c.k1, c.k2 + h, c.r) - at(c.k1, c.k2 - h, c.r)) / (2 * h),
        };
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(d[k], expected[k], 1e-6 * std::abs(expected[k]) + 1e-8) << k;
        }
    }
    double rho = 0.0;
    EXPECT_EQ(ccal_xformCalib2_inv2ParamRadialDerivatives_(0.1, 0.1, 0.2, &rho, nullptr),
              CSYS_STATUS_INVALID_ARGUMENT);
    double d[3] = {};
    EXPECT_EQ(ccal_xformCalib2_inv2ParamRadialDerivatives_(kNaN, 0.1, 0.2, &rho, d),
              CSYS_STATUS_NON_FINITE);
}

TEST(InverseDerivatives, SinTanAgreesWithCentralDifferences) {
    // Each row is a, b, c, d, r. The last has a = 0, yet its derivative by a isn't zero, because
    // stepping a by h switches the tangent term on; the derivative by b is zero there.
    const std::array<double, 5> cases[] = {
        {0.6, 1.0, 0.4, 1.1, 0.5}, {1.3, 1.6, -0.4, 0.7, 0.8}, {0.0, 1.0, 1.0, 2.0, -0.3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c[0] << ", " << c[1] << ", " << c[2] << ", " << c[3] << ", " << c[4]);
        double theta = 0.0;
        double d[5] = {};
        ASSERT_GE(ccal_xformCalib2_invSinTanDerivatives_(c[0], c[1], c[2], c[3], c[4], &theta, d),
                  0);
        const double h = 1e-6;
        // Order of the derivatives: r, then a, b, c, d.
        const int argument[5] = {4, 0, 1, 2, 3};
        for (int k = 0; k < 5; ++k) {
            std::array<double, 5> plus = c;
            std::array<double, 5> minus = c;
            // Maps derivative k to the input it belongs to: k = 0 moves entry 4, the radius, and k
            // = 1 moves entry 0, which is a. Only one input moves at a time.
            plus[static_cast<std::size_t>(argument[k])] += h;
            minus[static_cast<std::size_t>(argument[k])] -= h;
            double tp = 0.0;
            double tm = 0.0;
            ccal_xformCalib2_invSinTan_(plus[0], plus[1], plus[2], plus[3], plus[4], &tp);
            ccal_xformCalib2_invSinTan_(minus[0], minus[1], minus[2], minus[3], minus[4], &tm);
            const double expected = (tp - tm) / (2 * h);
            EXPECT_NEAR(d[k], expected, 1e-6 * std::abs(expected) + 1e-8) << k;
        }
    }
}

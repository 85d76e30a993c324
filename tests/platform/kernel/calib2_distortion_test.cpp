/*
 * Tests the calls that move one point on the Z = 1 plane between its undistorted and distorted
 * place. Two helpers wrap the C calls, and modelCases() pairs model numbers and coefficients with
 * formulas written out here. The main test sends the field points through the formula's direction,
 * compares, and returns through the opposite call. The other tests cover zero offsets, the fold of
 * a cubic, bad arguments and non-finite numbers.
 */
#include "platform/kernel/calib2_distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace {

struct Vec2 {
    double x;
    double y;
};

// Z = 1 points over a camera's field of view (|z| up to about 0.8), with the centre, the axes
// and the corners.
std::vector<Vec2> fieldPoints() {
    std::vector<Vec2> points;
    // The grid is 9 by 9, x from -0.6 to 0.6 and y from -0.48 to 0.48, so a corner lies at |z| =
    // 0.77.
    for (int i = -4; i <= 4; ++i) {
        for (int j = -4; j <= 4; ++j) {
            points.push_back({0.15 * i, 0.12 * j});
        }
    }
    // Near the origin but not on it: for a model expanded about the origin, r2 is 5e-14 here.
    points.push_back({1e-7, 2e-7});
    return points;
}

// P holds the coefficients alone; the centre goes in separately. EXPECT is used because gtest's
// fatal ASSERT macros need a void function, so after a failed status the caller still gets a point
// and goes on.
Vec2 distort(int32_t model, const std::vector<double>& P, Vec2 c, Vec2 z) {
    const cmath_vect in{z.x, z.y};
    cmath_vect out{};
    const int32_t status = ccal_xformCalib2_distortZ1(
        model, P.data(), static_cast<int32_t>(P.size()), c.x, c.y, &in, &out);
    EXPECT_GE(status, 0);
    return {out.x, out.y};
}

Vec2 undistort(int32_t model, const std::vector<double>& P, Vec2 c, Vec2 q) {
    const cmath_vect in{q.x, q.y};
    cmath_vect out{};
    const int32_t status = ccal_xformCalib2_undistortZ1(
        model, P.data(), static_cast<int32_t>(P.size()), c.x, c.y, &in, &out);
    EXPECT_GE(status, 0);
    return {out.x, out.y};
}

// One model with realistic coefficients, and that model's formula in one direction written out
// independently: the kernel must reproduce it and invert it.
struct ModelCase {
    std::string name;
    int32_t model;
    std::vector<double> P;
    Vec2 centre;
    // true: `formula` is undistorted -> distorted; false: distorted -> undistorted.
    bool formulaDistorts;
    std::function<Vec2(Vec2)> formula;
};

// Scales the offset of p from c. With c at the origin, p = (0.5, 0) and factor 1.02 give (0.51,
// 0).
Vec2 radialAbout(Vec2 c, Vec2 p, double factor) {
    return {c.x + (p.x - c.x) * factor, c.y + (p.y - c.y) * factor};
}

std::vector<ModelCase> modelCases() {
    const Vec2 c{0.004, -0.003};
    std::vector<ModelCase> cases;
    // Both signs of k. For k = -0.12 the cubic s + k s^3 turns back at s = 1/sqrt(0.36) = 1.67,
    // well outside the field points.
    for (const double k : {0.08, -0.12}) {
        // [=] copies c and k into the lambda, which outlives this function inside the returned
        // ModelCase; captured references would dangle.
        cases.push_back({"radial1 k=" + std::to_string(k), 5, {k}, c, false, [=](Vec2 p) {
                             const double r2 =
                                 (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y);
                             return radialAbout(c, p, 1.0 + k * r2);
                         }});
    }
    for (const auto& [kx, ky] :
         {std::pair{0.07, 0.10}, std::pair{-0.09, 0.05}, std::pair{0.08, 0.08}}) {
        // The init captures copy the two numbers out of the structured binding, whose names a
        // C++17 lambda cannot capture directly.
        cases.push_back({"radialXY", 9, {kx, ky}, c, false, [=, kx = kx, ky = ky](Vec2 p) {
                             const Vec2 d{p.x - c.x, p.y - c.y};
                             const double r2 = d.x * d.x + d.y * d.y;
                             // Both axes share r2 but have their own coefficient. At offset (0.3,
                             // 0.4), r2 = 0.25 and the first pair adds 0.25 * 0.07 * 0.3 = 0.00525
                             // to x.
                             return Vec2{p.x + r2 * kx * d.x, p.y + r2 * ky * d.y};
                         }});
    }
    for (const auto& [k1, k2] : {std::pair{0.06, 0.015}, std::pair{-0.1, 0.01}}) {
        cases.push_back({"radial2", 13, {k1, k2}, c, false, [=, k1 = k1, k2 = k2](Vec2 p) {
                             const double r2 =
                                 (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y);
                             return radialAbout(c, p, 1.0 + k1 * r2 + k2 * r2 * r2);
                         }});
        // The polynomial of radial2 in the other direction and about the origin. The centre is
        // still passed, so agreement also shows that the kernel ignores it.
        cases.push_back({"radial2Projection", 12, {k1, k2}, c, true, [=, k1 = k1, k2 = k2](Vec2 z) {
                             const double r2 = z.x * z.x + z.y * z.y;
                             return radialAbout({0, 0}, z, 1.0 + k1 * r2 + k2 * r2 * r2);
                         }});
    }
    for (const std::vector<double>& P :
         {std::vector<double>{0.6, 1.0, 0.4, 1.1}, std::vector<double>{1, 1, 1, 1}}) {
        // P works as two pairs of amplitude and divisor, P[0] with P[1] on the tangent and P[2]
        // with P[3] on the sine. With all ones rho = r + r / sqrt(1 + r^2), so the scale near the
        // centre is 2, not 1.
        cases.push_back({"sinTan", 1, P, c, true, [=](Vec2 z) {
                             // No field point coincides with c, so r is not zero; the division by
                             // r below relies on that.
                             const double r = std::hypot(z.x - c.x, z.y - c.y);
                             const double t = std::atan(r);
                             const double rho =
                                 P[0] * std::tan(t / P[1]) + P[2] * std::sin(t / P[3]);
                             return radialAbout(c, z, rho / r);
                         }});
    }
    // The one-coefficient sine model, written in both directions.
    const double k = 1.5;
    cases.push_back({"sin1 forward", 0, {k}, c, true, [=](Vec2 z) {
                         const double r = std::hypot(z.x - c.x, z.y - c.y);
                         return radialAbout(c, z, std::sin(std::atan(r) / k) / r);
                     }});
    // Solves rho = sin(atan(r) / k) for r. This needs k * asin(rho) below pi/2: the farthest field
    // point has rho = 0.773, and 1.5 * asin(0.773) = 1.33.
    cases.push_back({"sin1 inverse", 0, {k}, c, false, [=](Vec2 q) {
                         const double rho = std::hypot(q.x - c.x, q.y - c.y);
                         return radialAbout(c, q, std::tan(k * std::asin(rho)) / rho);
                     }});
    // The order matters: the first two entries drive the tangential terms, the last three multiply
    // r2, r2^2 and r2^3.
    const std::vector<double> lens{4e-4, -3e-4, -0.06, 0.008, -0.001};
    cases.push_back(
        {"lensDistData", 2, lens, c, true, [=](Vec2 z) {
             const double dx = z.x - c.x;
             const double dy = z.y - c.y;
             const double r2 = dx * dx + dy * dy;
             const double radial = 1.0 + lens[2] * r2 + lens[3] * r2 * r2 + lens[4] * r2 * r2 * r2;
             return Vec2{c.x + dx * radial + 2 * lens[0] * dx * dy + lens[1] * (r2 + 2 * dx * dx),
                         c.y + dy * radial + lens[0] * (r2 + 2 * dy * dy) + 2 * lens[1] * dx * dy};
         }});
    return cases;
}

// The formula's direction is held to 1e-14 and the round trip to 1e-12, which leaves room for the
// errors of two calls. ASSERT stops at the first bad point, and the trace names the model.
TEST(Calib2Distortion, EveryModelFollowsItsFormulaAndInvertsIt) {
    for (const ModelCase& mc : modelCases()) {
        SCOPED_TRACE(mc.name);
        const auto distortIt = [&](Vec2 p) { return distort(mc.model, mc.P, mc.centre, p); };
        const auto undistortIt = [&](Vec2 p) { return undistort(mc.model, mc.P, mc.centre, p); };
        // The direction the formula describes, and its inverse.
        const std::function<Vec2(Vec2)> forward =
            mc.formulaDistorts ? std::function<Vec2(Vec2)>(distortIt) : undistortIt;
        // Wrapping one branch in std::function gives the conditional a common type; two different
        // capturing lambdas have none.
        const std::function<Vec2(Vec2)> inverse =
            mc.formulaDistorts ? std::function<Vec2(Vec2)>(undistortIt) : distortIt;
        for (const Vec2 p : fieldPoints()) {
            const Vec2 mapped = forward(p);
            const Vec2 expected = mc.formula(p);
            ASSERT_NEAR(mapped.x, expected.x, 1e-14) << p.x << ", " << p.y;
            ASSERT_NEAR(mapped.y, expected.y, 1e-14) << p.x << ", " << p.y;
            const Vec2 back = inverse(mapped);
            ASSERT_NEAR(back.x, p.x, 1e-12) << p.x << ", " << p.y;
            ASSERT_NEAR(back.y, p.y, 1e-12) << p.x << ", " << p.y;
        }
    }
}

TEST(Calib2Distortion, ZeroCoefficientsAndModelsWithoutDistortionAreTheIdentity) {
    const Vec2 c{0.01, 0.02};
    struct Case {
        int32_t model;
        std::vector<double> P;
    };
    // The first row has models that take no coefficients and numbers such as -1 and 1000, which
    // must pass points through and not fail. Models 0 and 1 are absent: their formulas divide by
    // coefficients and mean nothing at zero.
    const std::vector<Case> cases = {
        {4, {}},    {7, {}},         {3, {}},          {-1, {}},         {1000, {}},
        {5, {0.0}}, {9, {0.0, 0.0}}, {13, {0.0, 0.0}}, {12, {0.0, 0.0}}, {2, {0, 0, 0, 0, 0}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.model);
        for (const Vec2 z : {Vec2{0.0, 0.0}, Vec2{1e-7, 2e-7}, Vec2{0.3, -0.4}, c}) {
            const Vec2 q = distort(tc.model, tc.P, c, z);
            EXPECT_NEAR(q.x, z.x, 1e-15);
            EXPECT_NEAR(q.y, z.y, 1e-15);
            const Vec2 u = undistort(tc.model, tc.P, c, z);
            EXPECT_NEAR(u.x, z.x, 1e-15);
            EXPECT_NEAR(u.y, z.y, 1e-15);
        }
    }
}

TEST(Calib2Distortion, EqualAxisCoefficientsAgreeWithTheRadialModel) {
    // kx = ky makes the quintic's two leading coefficients vanish; the truncated solve must still
    // give the radial inverse.
    const Vec2 c{0.004, -0.003};
    for (const double k : {0.1, -0.1}) {
        for (const Vec2 z : fieldPoints()) {
            const Vec2 xy = distort(9, {k, k}, c, z);
            const Vec2 radial = distort(5, {k}, c, z);
            EXPECT_NEAR(xy.x, radial.x, 1e-13);
            EXPECT_NEAR(xy.y, radial.y, 1e-13);
        }
    }
}

TEST(Calib2Distortion, CentresAndOriginMapToThemselves) {
    const Vec2 c{0.004, -0.003};
    // For models 0 and 1 the ratio rho / r becomes 0 / 0 at the centre, so the result there cannot
    // come from the plain formula.
    const std::vector<std::pair<int32_t, std::vector<double>>> centred = {
        {5, {0.1}}, {9, {0.1, 0.2}}, {13, {0.1, 0.01}}, {1, {1, 1, 1, 1}}, {0, {1.5}}};
    for (const auto& [model, P] : centred) {
        SCOPED_TRACE(model);
        const Vec2 q = distort(model, P, c, c);
        EXPECT_DOUBLE_EQ(q.x, c.x);
        EXPECT_DOUBLE_EQ(q.y, c.y);
        const Vec2 u = undistort(model, P, c, c);
        EXPECT_DOUBLE_EQ(u.x, c.x);
        EXPECT_DOUBLE_EQ(u.y, c.y);
    }
    // The projection model has no centre: the origin is fixed whatever (cx, cy) is.
    const Vec2 u = undistort(12, {0.1, 0.01}, c, {0.0, 0.0});
    EXPECT_EQ(u.x, 0.0);
    EXPECT_EQ(u.y, 0.0);
}

TEST(Calib2Distortion, BeyondTheTurningPointTheResultIsNoWorseThanNoDistortion) {
    // s + k s^3 peaks at s = 1/sqrt(-3k); for k = -0.5 that is 0.816 with value 0.544.
    const double k = -0.5;
    const double r = 0.8;
    const Vec2 q = distort(5, {k}, {0, 0}, {r, 0.0});
    ASSERT_TRUE(std::isfinite(q.x));
    // Returning r unchanged would leave a residual of |k r^3| = 0.5 * 0.512 = 0.256, which is the
    // bound checked next.
    const double residual = std::fabs(q.x + k * q.x * q.x * q.x - r);
    EXPECT_LE(residual, std::fabs(k * r * r * r));
}

// The radial inverse s + k s^3 = r, from the usual distortion to the strong and the nearly
// vanishing, on both sides of k and up to the turning point of a negative k: the root on the
// branch through 0 (3 k s^2 + 1 > 0), to rounding. (Newton from the first-order inverse takes
// the common cases, the closed form the others.)
TEST(Calib2Distortion, RadialInverseIsTheRootOnTheBranchThroughZero) {
    // For k = -0.5 and -2 the peaks are 0.544 and 0.272, so r = 0.54 and 0.27 lie just below them,
    // where the slope is small.
    const struct {
        double k, r;
    } cases[] = {{0.08, 0.6},  {0.08, 1e-9}, {1e-14, 0.7}, {5.0, 1.0},   {40.0, 3.0},
                 {-0.12, 0.6}, {-0.5, 0.5},  {-0.5, 0.54}, {-2.0, 0.27}, {-1e-13, 2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.k) + ", " + std::to_string(c.r));
        const double s = distort(5, {c.k}, {0, 0}, {c.r, 0.0}).x;
        // The slope of s + k s^3 tells the branches apart. For k = -0.5 and r = 0.5 both 0.618 and
        // 1 solve the cubic, with slopes 0.43 and -0.5; the test accepts the first.
        const double slope = 3.0 * c.k * s * s + 1.0;
        EXPECT_GT(slope, 0.0);
        // Rounding: a few ulps of s through the slope, and of r.
        EXPECT_NEAR(s + c.k * s * s * s, c.r, 4e-16 * (c.r + s * slope));
    }
}

TEST(Calib2Distortion, RejectsShortParameterArraysAndNullPoints) {
    const cmath_vect z{0.1, 0.2};
    cmath_vect out{};
    const double P[5] = {0.1, 0.2, 0.3, 0.4, 0.5};
    struct Case {
        int32_t model;
        int32_t needed;
    };
    for (const Case tc :
         {Case{0, 1}, Case{1, 4}, Case{2, 5}, Case{5, 1}, Case{9, 2}, Case{12, 2}, Case{13, 2}}) {
        SCOPED_TRACE(tc.model);
        EXPECT_EQ(ccal_xformCalib2_coefficientCount(tc.model), tc.needed);
        EXPECT_EQ(ccal_xformCalib2_distortZ1(tc.model, P, tc.needed - 1, 0, 0, &z, &out),
                  CSYS_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(ccal_xformCalib2_undistortZ1(tc.model, P, tc.needed - 1, 0, 0, &z, &out),
                  CSYS_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(ccal_xformCalib2_distortZ1(tc.model, nullptr, tc.needed, 0, 0, &z, &out),
                  CSYS_STATUS_INVALID_ARGUMENT);
        // A longer array is legal.
        EXPECT_GE(ccal_xformCalib2_distortZ1(tc.model, P, 5, 0, 0, &z, &out), 0);
    }
    // Model 4 takes no coefficients, so what these two calls probe is the missing point.
    EXPECT_EQ(ccal_xformCalib2_distortZ1(4, nullptr, 0, 0, 0, nullptr, &out),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(ccal_xformCalib2_undistortZ1(4, nullptr, 0, 0, 0, &z, nullptr),
              CSYS_STATUS_INVALID_ARGUMENT);
}

TEST(Calib2Distortion, ParameterArrayLayout) {
    struct Case {
        int32_t model;
        int32_t hasCentre;
        int32_t size;
    };
    for (const Case tc :
         {Case{0, 1, 3}, Case{1, 1, 6}, Case{2, 1, 7}, Case{4, 0, 0}, Case{5, 1, 3}, Case{7, 0, 0},
          Case{9, 1, 4}, Case{12, 0, 2}, Case{13, 1, 4}, Case{3, 0, 0}, Case{-5, 0, 0}}) {
        SCOPED_TRACE(tc.model);
        // The size is the coefficient count plus two for a centre: 5 + 2 = 7 for model 2, but 2 +
        // 0 = 2 for model 12. Numbers such as 3 and -5 give zero.
        EXPECT_EQ(ccal_xformCalib2_hasCentre(tc.model), tc.hasCentre);
        EXPECT_EQ(ccal_xformCalib2_paramArraySize(tc.model), tc.size);
    }
}

TEST(Calib2Distortion, NonFiniteInputGivesNaNWithoutFailing) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int32_t model;
        std::vector<double> P;
        Vec2 c;
        Vec2 z;
    };
    // The bad number enters by a different door from row to row: the point, a coefficient or the
    // centre.
    const std::vector<Case> cases = {
        {5, {0.1}, {0, 0}, {nan, 0.1}},       {13, {0.1, 0.01}, {0, 0}, {inf, 0.0}},
        {9, {nan, 0.1}, {0, 0}, {0.1, 0.1}},  {1, {1, 1, 1, 1}, {nan, 0}, {0.1, 0.1}},
        {12, {0.1, inf}, {0, 0}, {0.1, 0.1}}, {2, {0, 0, 0, 0, nan}, {0, 0}, {0.1, 0.1}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.model);
        const cmath_vect z{tc.z.x, tc.z.y};
        cmath_vect out{};
        ASSERT_EQ(
            ccal_xformCalib2_distortZ1(tc.model, tc.P.data(), static_cast<int32_t>(tc.P.size()),
                                       tc.c.x, tc.c.y, &z, &out),
            CSYS_STATUS_OK);
        // Both outputs must be NaN even where a single input component is bad, as with the centre
        // of model 1.
        EXPECT_TRUE(std::isnan(out.x) && std::isnan(out.y));
        ASSERT_EQ(
            ccal_xformCalib2_undistortZ1(tc.model, tc.P.data(), static_cast<int32_t>(tc.P.size()),
                                         tc.c.x, tc.c.y, &z, &out),
            CSYS_STATUS_OK);
        EXPECT_TRUE(std::isnan(out.x) && std::isnan(out.y));
    }
    // The projection model ignores the centre, so a non-finite centre does not matter to it.
    const cmath_vect z{0.1, 0.2};
    cmath_vect out{};
    const double P[2] = {0.1, 0.01};
    ASSERT_EQ(ccal_xformCalib2_distortZ1(12, P, 2, nan, nan, &z, &out), CSYS_STATUS_OK);
    EXPECT_TRUE(std::isfinite(out.x));
}

}  // namespace

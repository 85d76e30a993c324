#include "platform/kernel/distortion_inverse.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include "platform/base/status.h"
#include "platform/kernel/bracketed_newton.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;

bool allFinite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// ---- rho (1 + k1 rho^2 + k2 rho^4) = r -------------------------------------------------------

struct RadialPolynomial {
    double k1;
    double k2;

    double value(double rho) const {
        const double u = rho * rho;
        return rho * (1.0 + u * (k1 + k2 * u));
    }
    double slope(double rho) const {
        const double u = rho * rho;
        return 1.0 + u * (3.0 * k1 + 5.0 * k2 * u);
    }

    // The first positive root of the slope 1 + 3 k1 u + 5 k2 u^2 in u = rho^2, as rho; 0 when the
    // slope has no positive root (a double root, where the slope only touches zero, counts as
    // none: the polynomial still increases through it).
    double turningPoint() const {
        if (k2 == 0.0) {
            return k1 < 0.0 ? std::sqrt(-1.0 / (3.0 * k1)) : 0.0;
        }
        // sqrt(9 k1^2 - 20 k2), scaled by the larger of |k1| and sqrt|k2| against overflow.
        double rootDiscriminant = 0.0;
        if (k1 * k1 >= std::abs(k2)) {
            const double t = k2 / k1 / k1;
            const double inner = 9.0 - 20.0 * t;
            if (inner <= 0.0) {
                return 0.0;
            }
            rootDiscriminant = std::abs(k1) * std::sqrt(inner);
        } else {
            const double s = std::sqrt(std::abs(k2));
            const double w = k1 / s;
            const double inner = 9.0 * w * w - (k2 > 0.0 ? 20.0 : -20.0);
            if (inner <= 0.0) {
                return 0.0;
            }
            rootDiscriminant = s * std::sqrt(inner);
        }
        // The two roots without cancellation: q / (5 k2) and 1 / q.
        const double q = -0.5 * (3.0 * k1 + std::copysign(rootDiscriminant, k1));
        const double u1 = q / (5.0 * k2);
        const double u2 = 1.0 / q;
        double u = std::numeric_limits<double>::infinity();
        if (u1 > 0.0) {
            u = u1;
        }
        if (u2 > 0.0) {
            u = std::min(u, u2);
        }
        return std::isfinite(u) ? std::sqrt(u) : 0.0;
    }

    // An upper bound on the root when the polynomial increases on all of [0, inf). With k1, k2 >=
    // 0 each term alone bounds it; otherwise (k1 < 0 < k2, 9 k1^2 <= 20 k2) the factor
    // 1 + k1 u + k2 u^2 is at least 4/9 and at least k2 u^2 / 9.
    double monotoneUpperBound(double r) const {
        const bool large = std::abs(k1) * r * r + std::abs(k2) * r * r * r * r > 1.0;
        if (k1 >= 0.0) {
            double hi = r;
            if (large && k1 > 0.0) {
                hi = std::min(hi, std::cbrt(r / k1));
            }
            if (large && k2 > 0.0) {
                hi = std::min(hi, std::pow(r / k2, 0.2));
            }
            return hi;
        }
        double hi = 2.25 * r;
        if (large) {
            hi = std::min(hi, std::pow(9.0 * r / k2, 0.2));
        }
        return hi;
    }
};

// The turning point and the value there, once per coefficient pair (peak infinite when the
// polynomial increases on all of [0, inf)).
ccal_xformCalib2_radial2Inverse prepareRadial(double k1, double k2) {
    const RadialPolynomial f{k1, k2};
    ccal_xformCalib2_radial2Inverse inverse{k1, k2, 0.0, std::numeric_limits<double>::infinity()};
    if (k1 != 0.0 || k2 != 0.0) {
        inverse.turning = f.turningPoint();
        if (inverse.turning > 0.0) {
            inverse.peak = f.value(inverse.turning);
        }
    }
    return inverse;
}

int32_t invertRadial(const ccal_xformCalib2_radial2Inverse& inverse, double r, double* rho) {
    const double k1 = inverse.k1;
    const double k2 = inverse.k2;
    if (r == 0.0 || (k1 == 0.0 && k2 == 0.0)) {
        *rho = r;
        return CSYS_STATUS_OK;
    }
    const RadialPolynomial f{k1, k2};
    double hi = 0.0;
    if (inverse.turning > 0.0) {
        if (r >= inverse.peak) {
            *rho = inverse.turning;
            return r > inverse.peak ? CCAL_XFORMCALIB2_STATUS_CLAMPED : CSYS_STATUS_OK;
        }
        hi = inverse.turning;
    } else {
        hi = f.monotoneUpperBound(r);
    }
    // For moderate distortion the series of the inverse to fifth order,
    // r (1 - k1 r^2 + (3 k1^2 - k2) r^4), is close (Newton then needs a step or two); otherwise
    // start from the upper bound, from where Newton descends on the convex polynomials.
    const double u = r * r * (k1 + k2 * r * r);
    double start = hi;
    if (u > -0.5 && u < 1.0) {
        const double r2 = r * r;
        const double series = r * (1.0 - r2 * (k1 - (3.0 * k1 * k1 - k2) * r2));
        start = (series > 0.0 && series < hi) ? series : r / (1.0 + u);
    }
    *rho = cfBracketedNewton(
        [&f, r](double x) {
            return std::pair{f.value(x) - r, f.slope(x)};
        },
        0.0, hi, start);
    return CSYS_STATUS_OK;
}

// ---- a tan(theta / b) + c sin(theta / d) = r -------------------------------------------------

struct SinTan {
    double a;
    double b;
    double c;
    double d;
    double A;  // a / b: the tangent term's slope at 0
    double C;  // c / d: the sine term's slope at 0

    double value(double theta) const {
        double h = 0.0;
        if (a != 0.0) {
            h += a * std::tan(theta / b);
        }
        if (c != 0.0) {
            h += c * std::sin(theta / d);
        }
        return h;
    }
    // {value, slope} with one sine and cosine per term, shared when b = d.
    std::pair<double, double> valueAndSlope(double theta) const {
        double h = 0.0;
        double h1 = 0.0;
        double su = 0.0;
        double cu = 1.0;
        if (a != 0.0) {
            su = std::sin(theta / b);
            cu = std::cos(theta / b);
            h += a * (su / cu);
            h1 += A / (cu * cu);
        }
        if (c != 0.0) {
            const bool shared = a != 0.0 && d == b;
            h += c * (shared ? su : std::sin(theta / d));
            h1 += C * (shared ? cu : std::cos(theta / d));
        }
        return {h, h1};
    }
    double slope(double theta) const {
        double h1 = 0.0;
        if (a != 0.0) {
            const double t = std::tan(theta / b);
            h1 += A * (1.0 + t * t);
        }
        if (c != 0.0) {
            h1 += C * std::cos(theta / d);
        }
        return h1;
    }
    double curvature(double theta) const {
        double h2 = 0.0;
        if (a != 0.0) {
            const double t = std::tan(theta / b);
            h2 += 2.0 * A * (1.0 + t * t) * t / b;
        }
        if (c != 0.0) {
            h2 -= C * std::sin(theta / d) / d;
        }
        return h2;
    }
    double thirdDerivative(double theta) const {
        double h3 = 0.0;
        if (a != 0.0) {
            const double t = std::tan(theta / b);
            const double s = 1.0 + t * t;
            h3 += 2.0 * A * s * (s + 2.0 * t * t) / (b * b);
        }
        if (c != 0.0) {
            h3 -= C * std::cos(theta / d) / (d * d);
        }
        return h3;
    }

    // First root of the slope in [lo, hi], given slope(lo) > 0 >= slope(hi).
    double slopeRoot(double lo, double hi) const {
        return cfBracketedNewton(
            [this](double x) {
                return std::pair{-slope(x), -curvature(x)};
            },
            lo, hi, 0.5 * (lo + hi));
    }

    // The end of the branch that increases from 0, within [0, thetaMax]; 0 when the function
    // does not increase from 0.
    //
    // With B = |b|, D = |d| the slope is A sec^2(theta/B) + C cos(theta/D), and sec^2 >= 1
    // increases towards the pole. So A >= |C| (A > 0) increases everywhere, A + C <= 0 never
    // starts to. For A <= 0 < C both terms decrease up to D pi / 2, where the slope is A sec^2
    // <= 0: one root before it. For 0 < A < C the slope is positive while the cosine is, and on
    // the cosine's first negative half-lobe [D pi/2, D pi] it is convex (sum of two convex
    // terms): its first root lies there or nowhere, since beyond D pi the slope stays above
    // A sec^2(D pi / B) - C, its value at D pi.
    double branchEnd(double thetaMax) const {
        if (A > 0.0 && A >= std::abs(C)) {
            return thetaMax;
        }
        if (A + C <= 0.0) {
            return 0.0;
        }
        const double D = std::abs(d);
        if (A <= 0.0) {
            const double end = std::min(D * kHalfPi, thetaMax);
            if (A == 0.0) {
                return end;
            }
            return slope(end) > 0.0 ? thetaMax : slopeRoot(0.0, end);
        }
        const double lobeStart = D * kHalfPi;
        if (lobeStart >= thetaMax) {
            return thetaMax;
        }
        const double lobeMiddle = std::min(D * kPi, thetaMax);
        if (slope(lobeMiddle) <= 0.0) {
            return slopeRoot(lobeStart, lobeMiddle);
        }
        // Positive at both ends of a convex stretch: it dips below zero only if its minimum does.
        if (curvature(lobeStart) >= 0.0 || curvature(lobeMiddle) <= 0.0) {
            return thetaMax;
        }
        const double lowest = cfBracketedNewton(
            [this](double x) {
                return std::pair{curvature(x), thirdDerivative(x)};
            },
            lobeStart, lobeMiddle, 0.5 * (lobeStart + lobeMiddle));
        return slope(lowest) < 0.0 ? slopeRoot(lobeStart, lowest) : thetaMax;
    }
};

// The branch of one parameter set: its end and the value there.
struct SinTanBranch {
    double end;
    double peak;
};

SinTanBranch sinTanBranch(const SinTan& h) {
    // Just below the tangent's pole, far enough that theta / b cannot round onto or past it.
    double thetaMax = kHalfPi;
    if (h.a != 0.0) {
        thetaMax = std::min(thetaMax, std::abs(h.b) * kHalfPi * (1.0 - 4.0 * kEps));
    }
    const double end = h.branchEnd(thetaMax);
    return {end, end > 0.0 ? h.value(end) : 0.0};
}

// A solver evaluation inverts every correspondence with the same parameters, so the branch of
// the last parameter set is kept per thread; the result does not depend on it.
SinTanBranch cachedSinTanBranch(const SinTan& h) {
    struct Entry {
        double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
        SinTanBranch branch{0.0, 0.0};
        bool valid = false;
    };
    thread_local Entry last;
    if (!(last.valid && last.a == h.a && last.b == h.b && last.c == h.c && last.d == h.d)) {
        last = Entry{h.a, h.b, h.c, h.d, sinTanBranch(h), true};
    }
    return last.branch;
}

int32_t invertSinTan(double a, double b, double c, double d, double r, double* theta) {
    if (r == 0.0) {
        *theta = 0.0;
        return CSYS_STATUS_OK;
    }
    const SinTan h{a, b, c, d, a != 0.0 ? a / b : 0.0, c != 0.0 ? c / d : 0.0};
    if (!std::isfinite(h.A) || !std::isfinite(h.C)) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    const SinTanBranch branch = cachedSinTanBranch(h);
    if (branch.end <= 0.0) {
        *theta = 0.0;
        return CCAL_XFORMCALIB2_STATUS_CLAMPED;
    }
    if (r >= branch.peak) {
        *theta = branch.end;
        return r > branch.peak ? CCAL_XFORMCALIB2_STATUS_CLAMPED : CSYS_STATUS_OK;
    }
    *theta = cfBracketedNewton(
        [&h, r](double x) {
            const auto [value, slope] = h.valueAndSlope(x);
            return std::pair{value - r, slope};
        },
        0.0, branch.end, r / (h.A + h.C));
    return CSYS_STATUS_OK;
}

// ---- x + k x^3 = c ----------------------------------------------------------------------------

// y + m y^3 = 1 (m = k c^2, x = c y), the root of smallest magnitude.
double solveScaledCubic(double m) {
    double y = 1.0;
    if (std::abs(m) < 1e-4) {
        y = 1.0 - m + 3.0 * m * m;  // the series; the polish below removes its 12 m^3 error
    } else if (m > 0.0) {
        // One real root: y = 2/sqrt(3m) sinh(asinh(sqrt(27 m)/2) / 3).
        const double z = std::sqrt(27.0) * std::sqrt(m) / 2.0;
        y = 2.0 / (std::sqrt(3.0) * std::sqrt(m)) * std::sinh(std::asinh(z) / 3.0);
    } else if (m >= -4.0 / 27.0) {
        // Three real roots; the smaller positive one is the branch through the identity.
        const double p = -1.0 / (3.0 * m);
        const double v = std::max(-1.0, -std::sqrt(-27.0 * m) / 2.0);
        y = 2.0 * std::sqrt(p) * std::cos((std::acos(v) - 2.0 * kPi) / 3.0);
    } else {
        // One real root, negative: y = -2 sqrt(p) cosh(acosh(sqrt(27|m|)/2) / 3).
        const double p = -1.0 / (3.0 * m);
        const double w = std::sqrt(27.0) * std::sqrt(-m) / 2.0;
        y = -2.0 * std::sqrt(p) * std::cosh(std::acosh(w) / 3.0);
    }
    // Newton polish; a step is kept only if it lowers the residual (the double root at m = -4/27
    // has a vanishing slope).
    double residual = y + m * y * y * y - 1.0;
    for (int iteration = 0; iteration < 4 && residual != 0.0; ++iteration) {
        const double next = y - residual / (1.0 + 3.0 * m * y * y);
        const double nextResidual = next + m * next * next * next - 1.0;
        if (!(std::abs(nextResidual) < std::abs(residual))) {
            break;
        }
        y = next;
        residual = nextResidual;
    }
    return y;
}

}  // namespace

extern "C" {

int32_t ccal_xformCalib2_inv2ParamRadial_(double k1, double k2, double r, double* rho) {
    if (rho == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (!allFinite({k1, k2, r})) {
        return CSYS_STATUS_NON_FINITE;
    }
    return ccal_xformCalib2_radial2InverseApply(prepareRadial(k1, k2), r, rho, nullptr);
}

int32_t ccal_xformCalib2_radial2InversePrepare(double k1, double k2,
                                               ccal_xformCalib2_radial2Inverse* inverse) {
    if (inverse == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (!allFinite({k1, k2})) {
        return CSYS_STATUS_NON_FINITE;
    }
    *inverse = prepareRadial(k1, k2);
    return CSYS_STATUS_OK;
}

int32_t ccal_xformCalib2_radial2InverseApply(ccal_xformCalib2_radial2Inverse inverse, double r,
                                             double* rho, double* derivatives) {
    if (rho == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (!allFinite({inverse.k1, inverse.k2, r})) {
        return CSYS_STATUS_NON_FINITE;
    }
    double a = 0.0;
    const int32_t status = invertRadial(inverse, std::abs(r), &a);
    *rho = std::copysign(a, r);
    if (derivatives == nullptr) {
        return status;
    }
    const double k1 = inverse.k1;
    const double k2 = inverse.k2;
    const double g2 = a * a;
    double dr = 0.0;
    double dk1 = 0.0;
    double dk2 = 0.0;
    if (inverse.turning > 0.0 && a == inverse.turning) {
        // The end of the branch, f'(g*) = 0: g* moves with the coefficients only,
        // (6 k1 g + 20 k2 g^3) dg = -(3 g^2 dk1 + 5 g^4 dk2).
        const double curvature = a * (6.0 * k1 + 20.0 * k2 * g2);
        if (curvature != 0.0) {
            dk1 = -3.0 * g2 / curvature;
            dk2 = -5.0 * g2 * g2 / curvature;
        }
    } else {
        const double slope = RadialPolynomial{k1, k2}.slope(a);
        dr = 1.0 / slope;
        dk1 = -a * g2 / slope;
        dk2 = -a * g2 * g2 / slope;
    }
    // The odd extension: g(-r) = -g(r).
    const double sign = r < 0.0 ? -1.0 : 1.0;
    derivatives[0] = dr;
    derivatives[1] = sign * dk1;
    derivatives[2] = sign * dk2;
    return status;
}

int32_t ccal_xformCalib2_invSinTan_(double a, double b, double c, double d, double r,
                                    double* theta) {
    if (theta == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (!allFinite({a, b, c, d, r})) {
        return CSYS_STATUS_NON_FINITE;
    }
    if (a == 0.0 && c == 0.0) {
        *theta = 0.0;
        return r == 0.0 ? CSYS_STATUS_OK : CCAL_XFORMCALIB2_STATUS_CLAMPED;
    }
    if ((a != 0.0 && b == 0.0) || (c != 0.0 && d == 0.0)) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    double result = 0.0;
    const int32_t status = invertSinTan(a, b, c, d, std::abs(r), &result);
    if (status < 0) {
        return status;
    }
    *theta = std::copysign(result, r);
    return status;
}

int32_t ccal_xformCalib2_inv2ParamRadialDerivatives_(double k1, double k2, double r, double* rho,
                                                     double* derivatives) {
    if (rho == nullptr || derivatives == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (!allFinite({k1, k2, r})) {
        return CSYS_STATUS_NON_FINITE;
    }
    return ccal_xformCalib2_radial2InverseApply(prepareRadial(k1, k2), r, rho, derivatives);
}

int32_t ccal_xformCalib2_invSinTanDerivatives_(double a, double b, double c, double d, double r,
                                               double* theta, double* derivatives) {
    if (theta == nullptr || derivatives == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    double t = 0.0;
    const int32_t status = ccal_xformCalib2_invSinTan_(a, b, c, d, r, &t);
    if (status < 0) {
        return status;
    }
    for (int k = 0; k < 5; ++k) {
        derivatives[k] = 0.0;
    }
    *theta = t;
    if (status == CCAL_XFORMCALIB2_STATUS_CLAMPED) {
        return status;
    }
    const double u = std::abs(t);
    // A term whose amplitude is 0 still moves theta with its amplitude (where its divisor is
    // not 0).
    const double tb = b != 0.0 ? std::tan(u / b) : 0.0;
    const double secb2 = 1.0 + tb * tb;
    const double cd = d != 0.0 ? std::cos(u / d) : 0.0;
    const double sd = d != 0.0 ? std::sin(u / d) : 0.0;
    const double slope = (a != 0.0 ? a / b * secb2 : 0.0) + (c != 0.0 ? c / d * cd : 0.0);
    if (!(slope > 0.0)) {
        return status;
    }
    // f(theta) = a tan(theta / b) + c sin(theta / d) = r, differentiated implicitly.
    const double sign = r < 0.0 ? -1.0 : 1.0;
    derivatives[0] = 1.0 / slope;
    derivatives[1] = -sign * tb / slope;
    derivatives[2] = a != 0.0 ? sign * a * secb2 * u / (b * b) / slope : 0.0;
    derivatives[3] = -sign * sd / slope;
    derivatives[4] = c != 0.0 ? sign * c * cd * u / (d * d) / slope : 0.0;
    return status;
}

int32_t cmath_solveForYEqualsXPlusXXXKMinusC(double c, double k, double* x) {
    if (x == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (!allFinite({c, k})) {
        return CSYS_STATUS_NON_FINITE;
    }
    if (k == 0.0 || c == 0.0) {
        *x = c;
        return CSYS_STATUS_OK;
    }
    const double m = k * c * c;
    if (!std::isfinite(m)) {
        // The cubic term dominates so far that x^3 = c / k holds to many more digits than a
        // double carries.
        *x = std::cbrt(c) / std::cbrt(k);
        return CSYS_STATUS_OK;
    }
    *x = c * solveScaledCubic(m);
    return CSYS_STATUS_OK;
}
}

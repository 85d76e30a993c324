#include "platform/kernel/calib2_distortion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <span>

#include "platform/base/status.h"
#include "platform/kernel/distortion_inverse.h"
#include "platform/kernel/lens_dist.h"
#include "platform/kernel/polynomial.h"

namespace {

// The model values of the distortion-model enumeration that carry a formula.
enum Model : int32_t {
    kSin1Param = 0,
    kSinTan = 1,
    kLensDistData = 2,
    kNoDistortion = 4,
    kRadial1Param = 5,
    kTelecentric = 7,
    kRadialXY2Param = 9,
    kRadial2ParamProjection = 12,
    kRadial2Param = 13,
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Below this distance from the centre the sine models return the centre: the direction d / r is
// undefined there and the map is continuous at the centre.
constexpr double kCentreRadius = 1e-15;

struct Vec {
    double x;
    double y;
};

// |(x, y)|: the plain formula where its squares neither overflow nor underflow (the common case,
// several times cheaper than hypot), hypot elsewhere.
double radius(double x, double y) {
    const double s = x * x + y * y;
    return s > 1e-290 && s < 1e290 ? std::sqrt(s) : std::hypot(x, y);
}

bool allFinite(const double* P, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (!std::isfinite(P[i])) {
            return false;
        }
    }
    return true;
}

// Newton steps of cubicInverse before the closed form, and their relative convergence tolerance.
constexpr int kCubicNewtonSteps = 8;
constexpr double kCubicNewtonTolerance = 1e-15;

// s >= 0 with s + k s^3 = r, r >= 0, in closed form. The residual of each candidate is compared
// with that of the undistorted fallback s = r, so the result is never worse than no distortion.
double cubicInverse(double r, double k) {
    const auto residual = [&](double x) { return std::fabs(k * x * x * x + x - r); };
    const double fallbackResidual = std::fabs(k * r * r * r);
    if (std::fabs(k) <= 1e-15) {
        return r;
    }
    // Newton from the first-order inverse converges to rounding in a few steps for the usual
    // |k r^2|, at a fraction of the closed form's cost; it is taken when it converges on the
    // increasing branch (the one through 0) to a residual no worse than the closed form allows.
    const double first = 1.0 + k * r * r;
    if (first > 0.0 && std::isfinite(first)) {
        double x = r / first;
        for (int i = 0; i < kCubicNewtonSteps; ++i) {
            const double slope = 3.0 * k * x * x + 1.0;
            if (!(slope > 0.0)) {
                break;
            }
            const double dx = (k * x * x * x + x - r) / slope;
            x -= dx;
            if (std::fabs(dx) <= kCubicNewtonTolerance * std::fabs(x)) {
                if (3.0 * k * x * x + 1.0 > 0.0 && residual(x) <= fallbackResidual) {
                    return x;
                }
                break;
            }
        }
    }
    if (k > 0.0) {
        const double delta = std::max(0.0, (27.0 * r * r * k + 4.0) / k);
        const double A = (12.0 * std::sqrt(3.0) * std::sqrt(delta) + 108.0 * r) * k * k;
        const double W = std::cbrt(A);
        const double Wd = W == 0.0 ? 1.0 : W;
        const double xa = W / (6.0 * k) - 2.0 / Wd;
        const double xb = 1.0 / Wd - W / (12.0 * k);
        const double ea = residual(xa);
        const double eb = residual(xb);
        if (eb >= ea && fallbackResidual >= ea) {
            return xa;
        }
        if (ea >= eb && fallbackResidual >= eb) {
            return xb;
        }
        return r;
    }
    // k < 0: the trigonometric form of the three real roots; this one is on the branch through 0.
    const double alpha = -1.0 / (3.0 * k);
    const double beta = -r / (2.0 * k);
    const double v = std::clamp(beta / std::sqrt(alpha * alpha * alpha), -1.0, 1.0);
    const double x = -2.0 * std::sqrt(alpha) * std::cos((std::acos(v) - 6.283185307179586) / 3.0);
    if (fallbackResidual >= residual(x)) {
        return x;
    }
    return r;
}

// (ex, ey) with ex (1 + k1 rho^2) = ux and ey (1 + k2 rho^2) = uy, rho^2 = ex^2 + ey^2. Eliminating
// ex gives a quintic in t = ey; its truncations are solved as well, because the leading
// coefficients vanish for k1 = k2 and for small coefficients. Every candidate is scored by its
// residual and replaces the best only when it scores better.
//
// A negative coefficient gives the equations further exact solutions beyond the turning point
// of the distortion (for k1 = k2 = k < 0, points on the far side of the centre). Those score as
// well as the true one up to rounding, so scores that agree to rounding are decided by the
// distance from the undistorted offset (ux, uy): the solution on the branch through the identity
// wins.
int32_t twoCoefficientInverse(double k1, double k2, double ux, double uy, Vec* e) {
    const auto score = [&](double ex, double ey) {
        const double rho2 = ex * ex + ey * ey;
        return std::fabs((k1 * rho2 + 1.0) * ex - ux) + std::fabs((k2 * rho2 + 1.0) * ey - uy);
    };
    const double tie = 1e-14 * (std::fabs(ux) + std::fabs(uy));
    Vec best{0.0, 0.0};
    double bestScore = std::numeric_limits<double>::infinity();
    double bestDistance = std::numeric_limits<double>::infinity();
    const auto offer = [&](double ex, double ey, double s) {
        const double distance = (ex - ux) * (ex - ux) + (ey - uy) * (ey - uy);
        if (s < bestScore - tie || (s <= bestScore + tie && distance < bestDistance)) {
            best = {ex, ey};
            bestScore = s;
            bestDistance = distance;
        }
    };

    // The two one-axis candidates.
    double ex0 = 0.0;
    int32_t status = cmath_solveForYEqualsXPlusXXXKMinusC(ux, k1, &ex0);
    if (status < 0) {
        return status;
    }
    offer(ex0, 0.0, std::fabs((k1 * ex0 * ex0 + 1.0) * ex0 - ux) + std::fabs(uy));
    double ey0 = 0.0;
    status = cmath_solveForYEqualsXPlusXXXKMinusC(uy, k2, &ey0);
    if (status < 0) {
        return status;
    }
    offer(0.0, ey0, std::fabs((k2 * ey0 * ey0 + 1.0) * ey0 - uy) + std::fabs(ux));

    // Without this candidate zero coefficients (the usual starting point) would return a
    // one-axis point instead of the identity.
    offer(ux, uy, score(ux, uy));

    const double a[6] = {
        -k1 * k1 * uy * uy * uy,
        3.0 * k1 * k1 * uy * uy - 2.0 * k1 * k2 * uy * uy,
        -k2 * k2 * uy - 3.0 * k1 * k1 * uy + 4.0 * k1 * k2 * uy,
        (k1 - k2) * (k1 - k2) + k1 * k1 * k2 * uy * uy + k2 * k2 * k2 * ux * ux,
        2.0 * k1 * k2 * k2 * uy - 2.0 * k1 * k1 * k2 * uy,
        k2 * (k1 - k2) * (k1 - k2),
    };
    // Fixed-size buffers: this runs once per point in every solver evaluation.
    std::array<double, 5> lower{};
    std::array<double, 5> roots{};
    for (int n = 6; n >= 2; --n) {
        const double leading = a[n - 1];
        if (std::fabs(leading) < 1e-12) {
            continue;
        }
        const std::span<double> monic(lower.data(), static_cast<std::size_t>(n - 1));
        bool finite = true;
        for (std::size_t i = 0; i < monic.size(); ++i) {
            monic[i] = a[i] / leading;
            finite = finite && std::isfinite(monic[i]);
        }
        if (!finite) {
            continue;  // coefficients overflowed for a huge target; the candidates above stand
        }
        const int count = cfSolvePolynomial(std::span<const double>(monic), roots);
        for (const double t :
             std::span<const double>(roots.data(), static_cast<std::size_t>(count))) {
            // The filter bounds the numerator m of ex, not ex itself.
            const double m = t * ux * k2;
            if ((m * m + t * t) * (std::fabs(k1) + std::fabs(k2)) > 0.5) {
                continue;
            }
            const double D = t * k2 - t * k1 + k1 * uy;
            const double ex = std::fabs(D) > 1e-12 ? m / D : m;
            offer(ex, t, score(ex, t));
        }
    }
    *e = best;
    return CSYS_STATUS_OK;
}

// The five-parameter lens model's block {P0..P4, cx, cy} and record, as its kernel takes them.
struct LensBlock {
    double block[7];
    ccal_distData record;
};

int32_t makeLensBlock(const double* P, double cx, double cy, LensBlock* lens) {
    for (int i = 0; i < 5; ++i) {
        lens->block[i] = P[i];
    }
    lens->block[5] = cx;
    lens->block[6] = cy;
    lens->record = ccal_distData{};
    return ccal_distData_init(&lens->record, 2);
}

int32_t sinTanDistort(const double* P, Vec c, Vec z, Vec* q) {
    const Vec d{z.x - c.x, z.y - c.y};
    const double r = radius(d.x, d.y);
    if (r < kCentreRadius) {
        *q = c;
        return CSYS_STATUS_OK;
    }
    const double theta = std::atan2(r, 1.0);  // angle of the viewing ray from the optical axis
    const double rho = P[0] * std::tan(theta / P[1]) + P[2] * std::sin(theta / P[3]);
    *q = {c.x + d.x / r * rho, c.y + d.y / r * rho};
    return CSYS_STATUS_OK;
}

int32_t sinTanUndistort(const double* P, Vec c, Vec p, Vec* z) {
    const Vec d{p.x - c.x, p.y - c.y};
    const double r = radius(d.x, d.y);
    if (r < kCentreRadius) {
        *z = c;
        return CSYS_STATUS_OK;
    }
    double theta = 0.0;
    const int32_t status = ccal_xformCalib2_invSinTan_(P[0], P[1], P[2], P[3], r, &theta);
    if (status < 0) {
        return status;
    }
    const double scale = std::tan(theta) / r;
    *z = {c.x + d.x * scale, c.y + d.y * scale};
    return CSYS_STATUS_OK;
}

int32_t distort(int32_t model, const double* P, Vec c, Vec z, Vec* q) {
    const Vec d{z.x - c.x, z.y - c.y};
    const double r = radius(d.x, d.y);
    const double r1 = r == 0.0 ? 1.0 : r;
    switch (model) {
        case kSin1Param: {
            const double sinTan[4] = {0.0, 1.0, 1.0, P[0]};
            return sinTanDistort(sinTan, c, z, q);
        }
        case kSinTan:
            return sinTanDistort(P, c, z, q);
        case kLensDistData: {
            LensBlock lens;
            int32_t status = makeLensBlock(P, c.x, c.y, &lens);
            if (status < 0) {
                return status;
            }
            cmath_vect point{z.x, z.y};
            status = ccal_distData_lensw2i(lens.block, 7, &point, &lens.record);
            if (status < 0) {
                return status;
            }
            *q = {point.x, point.y};
            return CSYS_STATUS_OK;
        }
        case kRadial1Param: {
            const double s = cubicInverse(r, P[0]);
            *q = {c.x + d.x * (s / r1), c.y + d.y * (s / r1)};
            return CSYS_STATUS_OK;
        }
        case kRadialXY2Param: {
            Vec e{};
            const int32_t status = twoCoefficientInverse(P[0], P[1], d.x, d.y, &e);
            if (status < 0) {
                return status;
            }
            *q = {c.x + e.x, c.y + e.y};
            return CSYS_STATUS_OK;
        }
        case kRadial2Param: {
            double g = 0.0;
            const int32_t status = ccal_xformCalib2_inv2ParamRadial_(P[0], P[1], r, &g);
            if (status < 0) {
                return status;
            }
            *q = {c.x + d.x * (g / r1), c.y + d.y * (g / r1)};
            return CSYS_STATUS_OK;
        }
        case kRadial2ParamProjection: {
            const double rho2 = z.x * z.x + z.y * z.y;
            const double factor = 1.0 + P[0] * rho2 + P[1] * rho2 * rho2;
            *q = {z.x * factor, z.y * factor};
            return CSYS_STATUS_OK;
        }
        default:
            *q = z;
            return CSYS_STATUS_OK;
    }
}

int32_t undistort(int32_t model, const double* P, Vec c, Vec p, Vec* z) {
    const Vec d{p.x - c.x, p.y - c.y};
    const double r2 = d.x * d.x + d.y * d.y;
    switch (model) {
        case kSin1Param: {
            const double sinTan[4] = {0.0, 1.0, 1.0, P[0]};
            return sinTanUndistort(sinTan, c, p, z);
        }
        case kSinTan:
            return sinTanUndistort(P, c, p, z);
        case kLensDistData: {
            LensBlock lens;
            int32_t status = makeLensBlock(P, c.x, c.y, &lens);
            if (status < 0) {
                return status;
            }
            cmath_vect point{p.x, p.y};
            status = ccal_distData_lensi2w(lens.block, 7, &point, 0, &lens.record, 0);
            if (status < 0) {
                return status;
            }
            *z = {point.x, point.y};
            return CSYS_STATUS_OK;
        }
        case kRadial1Param: {
            const double k = P[0];
            *z = {p.x + k * r2 * d.x, p.y + k * r2 * d.y};
            return CSYS_STATUS_OK;
        }
        case kRadialXY2Param:
            *z = {p.x + r2 * P[0] * d.x, p.y + r2 * P[1] * d.y};
            return CSYS_STATUS_OK;
        case kRadial2Param: {
            const double factor = P[0] * r2 + P[1] * r2 * r2;
            *z = {p.x + factor * d.x, p.y + factor * d.y};
            return CSYS_STATUS_OK;
        }
        case kRadial2ParamProjection: {
            const double rho = radius(p.x, p.y);
            if (rho <= 0.0) {
                *z = {0.0, 0.0};
                return CSYS_STATUS_OK;
            }
            double g = 0.0;
            const int32_t status = ccal_xformCalib2_inv2ParamRadial_(P[0], P[1], rho, &g);
            if (status < 0) {
                return status;
            }
            *z = {p.x * (g / rho), p.y * (g / rho)};
            return CSYS_STATUS_OK;
        }
        default:
            *z = p;
            return CSYS_STATUS_OK;
    }
}

using MapFunction = int32_t (*)(int32_t, const double*, Vec, Vec, Vec*);

int32_t mapChecked(MapFunction map, int32_t model, const double* P, int32_t nP, double cx,
                   double cy, const cmath_vect* in, cmath_vect* out) {
    if (in == nullptr || out == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    const int32_t count = ccal_xformCalib2_coefficientCount(model);
    if (nP < count || (count > 0 && P == nullptr)) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    const bool centreUsed = ccal_xformCalib2_hasCentre(model) != 0;
    if (!std::isfinite(in->x) || !std::isfinite(in->y) || !allFinite(P, count) ||
        (centreUsed && (!std::isfinite(cx) || !std::isfinite(cy)))) {
        *out = {kNaN, kNaN};
        return CSYS_STATUS_OK;
    }
    try {
        Vec result{};
        const int32_t status = map(model, P, Vec{cx, cy}, Vec{in->x, in->y}, &result);
        if (status < 0) {
            return status;
        }
        *out = {result.x, result.y};
        return CSYS_STATUS_OK;
    } catch (const std::bad_alloc&) {
        return CSYS_STATUS_OUT_OF_MEMORY;
    } catch (...) {
        return CSYS_STATUS_FAILURE;
    }
}

}  // namespace

extern "C" {

int32_t ccal_xformCalib2_coefficientCount(int32_t model) {
    switch (model) {
        case kSin1Param:
        case kRadial1Param:
            return 1;
        case kSinTan:
            return 4;
        case kLensDistData:
            return 5;
        case kRadialXY2Param:
        case kRadial2ParamProjection:
        case kRadial2Param:
            return 2;
        default:
            return 0;
    }
}

int32_t ccal_xformCalib2_hasCentre(int32_t model) {
    switch (model) {
        case kSin1Param:
        case kSinTan:
        case kLensDistData:
        case kRadial1Param:
        case kRadialXY2Param:
        case kRadial2Param:
            return 1;
        default:
            return 0;
    }
}

int32_t ccal_xformCalib2_paramArraySize(int32_t model) {
    return ccal_xformCalib2_coefficientCount(model) + 2 * ccal_xformCalib2_hasCentre(model);
}

int32_t ccal_xformCalib2_distortZ1(int32_t model, const double* P, int32_t nP, double cx, double cy,
                                   const cmath_vect* undistorted, cmath_vect* distorted) {
    return mapChecked(distort, model, P, nP, cx, cy, undistorted, distorted);
}

int32_t ccal_xformCalib2_undistortZ1(int32_t model, const double* P, int32_t nP, double cx,
                                     double cy, const cmath_vect* distorted,
                                     cmath_vect* undistorted) {
    return mapChecked(undistort, model, P, nP, cx, cy, distorted, undistorted);
}
}

#include "ccal/singlecam/image_point_derivatives.h"

#include <cmath>

#include "platform/base/exception.h"
#include "platform/kernel/distortion_inverse.h"

namespace {

using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

// Below this distance from the centre the radial maps are taken at the centre, where they are
// the identity to first order (the sine-tangent map returns the centre itself).
constexpr double kCentreRadius = 1e-15;

// The distortion map p = D(z) and its Jacobians: P with respect to z (the centre's is I - P for
// the models with a centre), and dParams[k] with respect to coefficient k.
struct Distortion {
    double px = 0.0, py = 0.0;
    double P[2][2] = {{1.0, 0.0}, {0.0, 1.0}};
    double dParams[5][2] = {};
    bool centre = true;
};

// A radial map p = c + d s(r), d = z - c, r = |d|: dp/dz = s I + s'(r) d d^T / r.
void radialMap(Distortion& D, double cx, double cy, double dx, double dy, double r, double s,
               double sPrime) {
    D.px = cx + dx * s;
    D.py = cy + dy * s;
    const double t = r > 0.0 ? sPrime / r : 0.0;
    D.P[0][0] = s + t * dx * dx;
    D.P[0][1] = t * dx * dy;
    D.P[1][0] = t * dx * dy;
    D.P[1][1] = s + t * dy * dy;
}

// The ray-space models map the distorted point p to z in closed form, U(p) = p + r^2 (k d) with
// d = p - c (one k for both axes, or kx, ky): their distortion map is the inverse of U, taken
// implicitly, P = A^-1 with A = dU/dp, dD/dk = -A^-1 dU/dk, and the centre's I - P as for the
// other radial maps (dU/dc = I - A). p itself comes from the numerical inverse
// (invWarpPoint), polished by Newton steps on U(p) = z with A so that it is exact to rounding.
void rayModelMap(const ccPhysicalAtZEquals1FromImageParams& model, const ccVector<2>& z,
                 Distortion& D) {
    const double* k = model.lensDistParams().data();
    const bool perAxis = model.distModel() == cc2XformCalib2Defs::eRadialXY2Param;
    const double kx = k[0];
    const double ky = perAxis ? k[1] : k[0];
    const double cx = model.centerOfExpansion().x();
    const double cy = model.centerOfExpansion().y();
    ccVector<2> p = model.xform().mapPoint(model.invWarpPoint(z));
    double a[2][2] = {};
    double dx = 0.0, dy = 0.0, r2 = 0.0;
    const auto jacobianAt = [&](const ccVector<2>& at) {
        dx = at.x() - cx;
        dy = at.y() - cy;
        r2 = dx * dx + dy * dy;
        a[0][0] = 1.0 + kx * (r2 + 2.0 * dx * dx);
        a[0][1] = 2.0 * kx * dx * dy;
        a[1][0] = 2.0 * ky * dx * dy;
        a[1][1] = 1.0 + ky * (r2 + 2.0 * dy * dy);
    };
    constexpr int kPolishSteps = 2;
    for (int step = 0; step < kPolishSteps; ++step) {
        jacobianAt(p);
        const double ex = p.x() + r2 * kx * dx - z.x();
        const double ey = p.y() + r2 * ky * dy - z.y();
        const double det = a[0][0] * a[1][1] - a[0][1] * a[1][0];
        if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) {
            break;
        }
        p = ccVector<2>(p.x() - (a[1][1] * ex - a[0][1] * ey) / det,
                        p.y() - (a[0][0] * ey - a[1][0] * ex) / det);
    }
    jacobianAt(p);
    const double det = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    D.px = p.x();
    D.py = p.y();
    D.P[0][0] = a[1][1] / det;
    D.P[0][1] = -a[0][1] / det;
    D.P[1][0] = -a[1][0] / det;
    D.P[1][1] = a[0][0] / det;
    // dU/dkx = (r^2 dx, 0) (both axes' (r^2 dx, r^2 dy) for one k), dU/dky = (0, r^2 dy).
    const auto minusPTimes = [&](double vx, double vy, double* out) {
        out[0] = -(D.P[0][0] * vx + D.P[0][1] * vy);
        out[1] = -(D.P[1][0] * vx + D.P[1][1] * vy);
    };
    if (perAxis) {
        minusPTimes(r2 * dx, 0.0, D.dParams[0]);
        minusPTimes(0.0, r2 * dy, D.dParams[1]);
    } else {
        minusPTimes(r2 * dx, r2 * dy, D.dParams[0]);
    }
}

void distort(const ccPhysicalAtZEquals1FromImageParams& model, const ccVector<2>& z, Distortion& D,
             const ccal_xformCalib2_radial2Inverse* radial = nullptr) {
    const double* k = model.lensDistParams().data();
    const double cx = model.centerOfExpansion().x();
    const double cy = model.centerOfExpansion().y();
    const double dx = z.x() - cx;
    const double dy = z.y() - cy;
    const double r2 = dx * dx + dy * dy;
    const double r = std::sqrt(r2);
    switch (model.distModel()) {
        case cc2XformCalib2Defs::eRadial2ParamProjection: {
            // p = z f, f = 1 + k1 |z|^2 + k2 |z|^4 about the origin.
            D.centre = false;
            const double x = z.x();
            const double y = z.y();
            const double u = x * x + y * y;
            const double f = 1.0 + u * (k[0] + k[1] * u);
            const double df = 2.0 * (k[0] + 2.0 * k[1] * u);  // d f / d z = df z
            D.px = x * f;
            D.py = y * f;
            D.P[0][0] = f + df * x * x;
            D.P[0][1] = df * x * y;
            D.P[1][0] = df * x * y;
            D.P[1][1] = f + df * y * y;
            D.dParams[0][0] = x * u;
            D.dParams[0][1] = y * u;
            D.dParams[1][0] = x * u * u;
            D.dParams[1][1] = y * u * u;
            return;
        }
        case cc2XformCalib2Defs::eRadial2Param: {
            // p = c + d g(r) / r with g (1 + k1 g^2 + k2 g^4) = r.
            double g = 0.0;
            double dg[3] = {};
            cfThrowExceptionOnFailure(
                radial != nullptr
                    ? ccal_xformCalib2_radial2InverseApply(*radial, r, &g, dg)
                    : ccal_xformCalib2_inv2ParamRadialDerivatives_(k[0], k[1], r, &g, dg));
            if (r < kCentreRadius) {
                radialMap(D, cx, cy, dx, dy, r, 1.0, 0.0);
                return;
            }
            const double s = g / r;
            radialMap(D, cx, cy, dx, dy, r, s, (dg[0] - s) / r);
            for (int j = 0; j < 2; ++j) {
                D.dParams[j][0] = dx / r * dg[j + 1];
                D.dParams[j][1] = dy / r * dg[j + 1];
            }
            return;
        }
        case cc2XformCalib2Defs::eSinTan: {
            // p = c + d rho / r, rho = a tan(t / b) + c sin(t / d), t = atan(r).
            const double a = k[0], b = k[1], c = k[2], dd = k[3];
            if (r < kCentreRadius) {
                D.px = cx;
                D.py = cy;
                const double slope = a / b + c / dd;
                D.P[0][0] = D.P[1][1] = slope;
                return;
            }
            const double t = std::atan2(r, 1.0);
            const double tb = std::tan(t / b);
            const double sd = std::sin(t / dd);
            const double cd = std::cos(t / dd);
            const double sec2 = 1.0 + tb * tb;
            const double rho = a * tb + c * sd;
            const double dRho = (a / b * sec2 + c / dd * cd) / (1.0 + r2);
            const double s = rho / r;
            radialMap(D, cx, cy, dx, dy, r, s, (dRho - s) / r);
            const double partial[4] = {tb, -a * sec2 * t / (b * b), sd, -c * cd * t / (dd * dd)};
            for (int j = 0; j < 4; ++j) {
                D.dParams[j][0] = dx / r * partial[j];
                D.dParams[j][1] = dy / r * partial[j];
            }
            return;
        }
        case cc2XformCalib2Defs::eLensDistData: {
            // c + d (1 + k1 r^2 + k2 r^4 + k3 r^6) + tangential terms of p1, p2.
            const double p1 = k[0], p2 = k[1], k1 = k[2], k2 = k[3], k3 = k[4];
            const double R = 1.0 + r2 * (k1 + r2 * (k2 + r2 * k3));
            const double dR = 2.0 * (k1 + r2 * (2.0 * k2 + 3.0 * r2 * k3));  // dR/dd = dR d
            D.px = cx + dx * R + 2.0 * p1 * dx * dy + p2 * (r2 + 2.0 * dx * dx);
            D.py = cy + dy * R + p1 * (r2 + 2.0 * dy * dy) + 2.0 * p2 * dx * dy;
            D.P[0][0] = R + dR * dx * dx + 2.0 * p1 * dy + 6.0 * p2 * dx;
            D.P[0][1] = dR * dx * dy + 2.0 * p1 * dx + 2.0 * p2 * dy;
            D.P[1][0] = dR * dx * dy + 2.0 * p1 * dx + 2.0 * p2 * dy;
            D.P[1][1] = R + dR * dy * dy + 6.0 * p1 * dy + 2.0 * p2 * dx;
            D.dParams[0][0] = 2.0 * dx * dy;
            D.dParams[0][1] = r2 + 2.0 * dy * dy;
            D.dParams[1][0] = r2 + 2.0 * dx * dx;
            D.dParams[1][1] = 2.0 * dx * dy;
            const double powers[3] = {r2, r2 * r2, r2 * r2 * r2};
            for (int j = 0; j < 3; ++j) {
                D.dParams[2 + j][0] = dx * powers[j];
                D.dParams[2 + j][1] = dy * powers[j];
            }
            return;
        }
        case cc2XformCalib2Defs::eRadial1Param:
        case cc2XformCalib2Defs::eRadialXY2Param:
            rayModelMap(model, z, D);
            return;
        default:
            // eNoDistortion: the identity.
            D.centre = false;
            D.px = z.x();
            D.py = z.y();
            return;
    }
}

bool covered(Model m) {
    return m == cc2XformCalib2Defs::eSinTan || m == cc2XformCalib2Defs::eLensDistData ||
           m == cc2XformCalib2Defs::eRadial2ParamProjection ||
           m == cc2XformCalib2Defs::eRadial2Param || m == cc2XformCalib2Defs::eNoDistortion ||
           m == cc2XformCalib2Defs::eRadial1Param || m == cc2XformCalib2Defs::eRadialXY2Param;
}

}  // namespace

bool cfImagePointDerivatives(const ccPhysicalAtZEquals1FromImageParams& model, const ccVector<2>& q,
                             ccVector<2>& image, ccVector<2>* dImage, ccMatrix<2>& dImageDq,
                             const ccal_xformCalib2_radial2Inverse* radial) {
    const Model m = model.distModel();
    if (!covered(m)) {
        return false;
    }
    const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(m);
    if (model.lensDistParams().size() < static_cast<std::size_t>(n)) {
        throw ccInvariantFailure(L"lensDistParams().size() < lensDistParamsSize(distModel())");
    }
    const double sx = model.cameraScale().first();
    const double sy = model.cameraScale().second();
    if (sx * sy == 0.0) {
        image = ccVector<2>(0.0, 0.0);
        for (int k = 0; k < n + 7; ++k) {
            dImage[k] = ccVector<2>(0.0, 0.0);
        }
        dImageDq = ccMatrix<2>(0.0, 0.0, 0.0, 0.0);
        return true;
    }
    Distortion D;
    distort(model, q, D, radial);

    // The inverse of the linear part: y = (py - ty) / sy, x = (px - tx - skew y) / sx, and its
    // matrix Linv = [1/sx, -skew/(sx sy); 0, 1/sy].
    const double skew = model.cameraSkew();
    const double tx = model.cameraTranslation().x();
    const double ty = model.cameraTranslation().y();
    const double y = (D.py - ty) / sy;
    const double x = (D.px - tx - skew * y) / sx;
    image = ccVector<2>(x, y);
    const double l00 = 1.0 / sx;
    const double l01 = -skew / (sx * sy);
    const double l11 = 1.0 / sy;
    const auto throughLinear = [&](double vx, double vy) {
        return ccVector<2>(l00 * vx + l01 * vy, l11 * vy);
    };
    for (int j = 0; j < n; ++j) {
        dImage[j] = throughLinear(D.dParams[j][0], D.dParams[j][1]);
    }
    // d image / dq = Linv P; the centre's, Linv (I - P).
    const ccVector<2> alongX = throughLinear(D.P[0][0], D.P[1][0]);
    const ccVector<2> alongY = throughLinear(D.P[0][1], D.P[1][1]);
    dImageDq = ccMatrix<2>(alongX.x(), alongY.x(), alongX.y(), alongY.y());
    if (D.centre) {
        dImage[n] = throughLinear(1.0 - D.P[0][0], -D.P[1][0]);
        dImage[n + 1] = throughLinear(-D.P[0][1], 1.0 - D.P[1][1]);
    } else {
        dImage[n] = ccVector<2>(0.0, 0.0);
        dImage[n + 1] = ccVector<2>(0.0, 0.0);
    }
    // The linear part's parameters.
    dImage[n + 2] = ccVector<2>(-1.0 / sx, 0.0);
    dImage[n + 3] = ccVector<2>(skew / (sx * sy), -1.0 / sy);
    dImage[n + 4] = ccVector<2>(-x / sx, 0.0);
    dImage[n + 5] = ccVector<2>(skew * y / (sx * sy), -y / sy);
    dImage[n + 6] = ccVector<2>(-y / sx, 0.0);
    return true;
}

bool cfWarpPointDerivativesExact(const ccPhysicalAtZEquals1FromImageParams& model,
                                 const ccVector<2>& i, ccVector<2>& warp, ccVector<2>* dWarp) {
    const Model m = model.distModel();
    if (!covered(m)) {
        return false;
    }
    const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(m);
    const ccVector<2> z = model.warpPoint(i);  // raises a short parameter vector
    Distortion D;
    distort(model, z, D);
    // P^-1 applied to a vector.
    const double det = D.P[0][0] * D.P[1][1] - D.P[0][1] * D.P[1][0];
    const auto solve = [&](double vx, double vy) {
        return ccVector<2>((D.P[1][1] * vx - D.P[0][1] * vy) / det,
                           (D.P[0][0] * vy - D.P[1][0] * vx) / det);
    };
    for (int j = 0; j < n; ++j) {
        dWarp[j] = solve(-D.dParams[j][0], -D.dParams[j][1]);
    }
    if (D.centre) {
        // dD/dc = I - P: dz/dc = -P^-1 (I - P) = I - P^-1.
        dWarp[n] = solve(-(1.0 - D.P[0][0]), D.P[1][0]);
        dWarp[n + 1] = solve(D.P[0][1], -(1.0 - D.P[1][1]));
    } else {
        dWarp[n] = ccVector<2>(0.0, 0.0);
        dWarp[n + 1] = ccVector<2>(0.0, 0.0);
    }
    // The linear part p = (sx x + skew y + tx, sy y + ty).
    dWarp[n + 2] = solve(1.0, 0.0);
    dWarp[n + 3] = solve(0.0, 1.0);
    dWarp[n + 4] = solve(i.x(), 0.0);
    dWarp[n + 5] = solve(0.0, i.y());
    dWarp[n + 6] = solve(i.y(), 0.0);
    warp = z;
    return true;
}

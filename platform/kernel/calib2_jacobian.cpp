#include "platform/kernel/calib2_jacobian.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/base/exception.h"
#include "platform/kernel/calib2_distortion.h"

namespace {

constexpr int32_t kTelecentric = 7;
constexpr int32_t kSinTan = 1;
constexpr int32_t kRadial1 = 5;

// Central-difference step: the cube root of the machine epsilon, relative to the value, which
// balances truncation and rounding at about 1e-10 relative. Forward differences (1e-8) are not
// enough: a calibration's weakest directions (the sine-tangent coefficients, a centre of
// expansion under little distortion) are conditioned near 1e8, and a Gauss-Newton step built on
// a Jacobian with 1e-8 errors only crawls along them.
double step(double v) {
    return 6.0554544523933395e-06 * std::max(1.0, std::abs(v));
}

// Models whose distortZ1 runs through an inverse while undistortZ1 is a closed form.
bool implicitModel(int32_t model) {
    return model == 5 || model == 9 || model == 13;
}

// The lens model of one parameter array: the coefficients, then the centre where it has one.
struct Lens {
    int32_t model;
    int32_t coefficients;
    bool centre;

    bool distort(const double* array, const cmath_vect& z, cmath_vect* q) const {
        const double cx = centre ? array[coefficients] : 0.0;
        const double cy = centre ? array[coefficients + 1] : 0.0;
        return ccal_xformCalib2_distortZ1(model, array, coefficients, cx, cy, &z, q) >= 0 &&
               std::isfinite(q->x) && std::isfinite(q->y);
    }
    bool undistort(const double* array, const cmath_vect& q, cmath_vect* z) const {
        const double cx = centre ? array[coefficients] : 0.0;
        const double cy = centre ? array[coefficients + 1] : 0.0;
        return ccal_xformCalib2_undistortZ1(model, array, coefficients, cx, cy, &q, z) >= 0 &&
               std::isfinite(z->x) && std::isfinite(z->y);
    }
};

Lens lensOf(int32_t model) {
    return {model, ccal_xformCalib2_coefficientCount(model),
            ccal_xformCalib2_hasCentre(model) != 0};
}

// The undistorted Z = 1 point of a camera point and dz / d camera point (row-major 2x3).
bool toZ1(int32_t model, const double K[3], cmath_vect* z, double dz[6]) {
    if (model == kTelecentric) {
        *z = {K[0], K[1]};
        const double d[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
        std::copy(d, d + 6, dz);
        return std::isfinite(K[0]) && std::isfinite(K[1]);
    }
    if (!(K[2] > 0.0) || !std::isfinite(K[0]) || !std::isfinite(K[1]) || !std::isfinite(K[2])) {
        return false;
    }
    const double iz = 1.0 / K[2];
    *z = {K[0] * iz, K[1] * iz};
    dz[0] = iz;
    dz[1] = 0.0;
    dz[2] = -z->x * iz;
    dz[3] = 0.0;
    dz[4] = iz;
    dz[5] = -z->y * iz;
    return true;
}

// Models radial about their centre (model 12 about the origin): the map moves a point along the
// ray from the centre, x - c = u r -> u f(r). Their Jacobian needs the radial profile f only,
// f' u u' + (f / r) (I - u u'), two evaluations instead of four.
bool radialModel(int32_t model) {
    return model == 0 || model == 1 || model == 5 || model == 12 || model == 13;
}

// The Jacobian (row-major 2x2) of a lens map F at x, y = F(x), by central differences.
template <class Map>
bool mapJacobian(const Map& F, bool radial, const cmath_vect& centre, const cmath_vect& x,
                 const cmath_vect& y, double J[4]) {
    const double dx = x.x - centre.x;
    const double dy = x.y - centre.y;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (radial && r > 1e-6) {
        const double ux = dx / r;
        const double uy = dy / r;
        const double h = step(r);
        cmath_vect yp;
        cmath_vect ym;
        if (!F(cmath_vect{centre.x + (r + h) * ux, centre.y + (r + h) * uy}, &yp) ||
            !F(cmath_vect{centre.x + (r - h) * ux, centre.y + (r - h) * uy}, &ym)) {
            return false;
        }
        const double slope = ((yp.x - ym.x) * ux + (yp.y - ym.y) * uy) / (2.0 * h);
        const double ratio = ((y.x - centre.x) * ux + (y.y - centre.y) * uy) / r;
        J[0] = ratio + (slope - ratio) * ux * ux;
        J[1] = (slope - ratio) * ux * uy;
        J[2] = J[1];
        J[3] = ratio + (slope - ratio) * uy * uy;
        return true;
    }
    for (int k = 0; k < 2; ++k) {
        const double h = step(k == 0 ? x.x : x.y);
        cmath_vect plus = x;
        cmath_vect minus = x;
        (k == 0 ? plus.x : plus.y) += h;
        (k == 0 ? minus.x : minus.y) -= h;
        cmath_vect yp;
        cmath_vect ym;
        if (!F(plus, &yp) || !F(minus, &ym)) {
            return false;
        }
        J[k] = (yp.x - ym.x) / (2.0 * h);
        J[2 + k] = (yp.y - ym.y) / (2.0 * h);
    }
    return true;
}

// dq / dz (row-major 2x2) at z, q = distort(z), from the closed-form direction: distort itself,
// or for the implicit models undistort (W, with W(q) = z), whose Jacobian JW is inverted and
// also returned for the parameter derivatives.
bool distortionJacobian(const Lens& lens, const double* array, const cmath_vect& z,
                        const cmath_vect& q, double Jq[4], double JW[4]) {
    const bool radial = radialModel(lens.model);
    const cmath_vect centre =
        lens.centre ? cmath_vect{array[lens.coefficients], array[lens.coefficients + 1]}
                    : cmath_vect{0.0, 0.0};
    if (implicitModel(lens.model)) {
        if (lens.model == kRadial1) {
            // W(q) = q + k r^2 d, d = q - c: dW/dq = I + k (r^2 I + 2 d d^T), in closed form.
            const double k = array[0];
            const double dx = q.x - centre.x;
            const double dy = q.y - centre.y;
            const double r2 = dx * dx + dy * dy;
            JW[0] = 1.0 + k * (r2 + 2.0 * dx * dx);
            JW[1] = 2.0 * k * dx * dy;
            JW[2] = JW[1];
            JW[3] = 1.0 + k * (r2 + 2.0 * dy * dy);
        } else {
            const auto W = [&](const cmath_vect& p, cmath_vect* out) {
                return lens.undistort(array, p, out);
            };
            // W maps the centre to itself, so its radial profile is about the same centre.
            if (!mapJacobian(W, radial, centre, q, z, JW)) {
                return false;
            }
        }
        const double det = JW[0] * JW[3] - JW[1] * JW[2];
        if (!(det > 0.0) || !std::isfinite(det)) {
            return false;  // not locally invertible here
        }
        Jq[0] = JW[3] / det;
        Jq[1] = -JW[1] / det;
        Jq[2] = -JW[2] / det;
        Jq[3] = JW[0] / det;
        return true;
    }
    const auto F = [&](const cmath_vect& p, cmath_vect* out) {
        return lens.distort(array, p, out);
    };
    return mapJacobian(F, radial, centre, z, q, Jq);
}

void throwInvariant(const std::wstring& message) {
    throw ccInvariantFailure(message);
}

}  // namespace

bool cfCalib2ProjectCameraPoint(const ccal_xformCalib2Intrinsic& intrinsic, const double camera[3],
                                double pixel[2], double dCamera[6]) {
    const Lens lens = lensOf(intrinsic.model);
    const int32_t arraySize = ccal_xformCalib2_paramArraySize(intrinsic.model);
    if (intrinsic.nParams < arraySize) {
        return false;
    }
    cmath_vect z;
    double dz[6];
    if (!toZ1(intrinsic.model, camera, &z, dz)) {
        return false;
    }
    cmath_vect q = z;
    if (arraySize > 0 && !lens.distort(intrinsic.params, z, &q)) {
        return false;
    }
    const double fx = intrinsic.scale[0];
    const double fy = intrinsic.scale[1];
    const double skew = intrinsic.skew;
    pixel[0] = fx * q.x + skew * q.y + intrinsic.translation[0];
    pixel[1] = fy * q.y + intrinsic.translation[1];
    if (!std::isfinite(pixel[0]) || !std::isfinite(pixel[1])) {
        return false;
    }
    if (dCamera == nullptr) {
        return true;
    }
    double Jq[4] = {1.0, 0.0, 0.0, 1.0};
    double JW[4];
    if (arraySize > 0 && !distortionJacobian(lens, intrinsic.params, z, q, Jq, JW)) {
        return false;
    }
    // d pixel / dz = A Jq, then through dz / dK.
    const double P00 = fx * Jq[0] + skew * Jq[2];
    const double P01 = fx * Jq[1] + skew * Jq[3];
    const double P10 = fy * Jq[2];
    const double P11 = fy * Jq[3];
    for (int c = 0; c < 3; ++c) {
        dCamera[c] = P00 * dz[c] + P01 * dz[3 + c];
        dCamera[3 + c] = P10 * dz[c] + P11 * dz[3 + c];
    }
    return true;
}

ccCalib2FitModel::ccCalib2FitModel(const ccal_xformCalib2Intrinsic& start,
                                   ccIntrinsicFreedom freedom, bool fixCentre)
    : intrinsic_(start), freedom_(freedom), model_(start.model) {
    if (model_ == kTelecentric) {
        throwInvariant(L"a telecentric calibration cannot be fitted as a perspective camera");
    }
    coefficients_ = ccal_xformCalib2_coefficientCount(model_);
    arraySize_ = ccal_xformCalib2_paramArraySize(model_);
    if (intrinsic_.nParams < arraySize_) {
        throwInvariant(L"intrinsic.nParams < the model's parameter count");
    }
    intrinsic_.nParams = arraySize_;
    if (freedom_ != ccIntrinsicFreedom::eFull && intrinsic_.skew != 0.0) {
        throwInvariant(L"skew != 0 with a zero-skew fit");
    }
    if (freedom_ == ccIntrinsicFreedom::eSquarePixelsFixedCentre &&
        intrinsic_.scale[0] != intrinsic_.scale[1]) {
        throwInvariant(L"fx != fy with a square-pixel fit");
    }
    if (model_ == kSinTan) {
        double* p = intrinsic_.params;
        const double s = p[0] / p[1] + p[2] / p[3];
        if (!(s > 0.0) || !std::isfinite(s)) {
            throwInvariant(L"sine-tangent start with a/b + c/d <= 0");
        }
        if (s != 1.0) {
            // Onto the gauge a/b + c/d = 1: (a, c) / s, linear matrix * s, and the translation
            // keeps the image of the centre of expansion.
            const double cx = p[4];
            const double cy = p[5];
            const double fx = intrinsic_.scale[0];
            const double fy = intrinsic_.scale[1];
            const double skew = intrinsic_.skew;
            intrinsic_.translation[0] += (1.0 - s) * (fx * cx + skew * cy);
            intrinsic_.translation[1] += (1.0 - s) * (fy * cy);
            intrinsic_.scale[0] *= s;
            intrinsic_.scale[1] *= s;
            intrinsic_.skew *= s;
            p[0] /= s;
            p[2] /= s;
        }
        // Hold the gauge exactly: a follows from b, c and d.
        p[0] = p[1] * (1.0 - p[2] / p[3]);
    }
    const int32_t centreValues = ccal_xformCalib2_hasCentre(model_) != 0 ? 2 : 0;
    centreFree_ = centreValues > 0 && !fixCentre;
    distortionCount_ =
        (model_ == kSinTan ? arraySize_ - 1 : arraySize_) - (centreFree_ ? 0 : centreValues);
    count_ = linearCount() + distortionCount_;
}

int32_t ccCalib2FitModel::linearCount() const {
    switch (freedom_) {
        case ccIntrinsicFreedom::eFull:
            return 5;
        case ccIntrinsicFreedom::eZeroSkew:
            return 4;
        case ccIntrinsicFreedom::eSquarePixelsFixedCentre:
            return 1;
    }
    return 5;
}

void ccCalib2FitModel::getValues(double* values) const {
    int32_t i = 0;
    switch (freedom_) {
        case ccIntrinsicFreedom::eFull:
            values[i++] = intrinsic_.scale[0];
            values[i++] = intrinsic_.skew;
            values[i++] = intrinsic_.scale[1];
            values[i++] = intrinsic_.translation[0];
            values[i++] = intrinsic_.translation[1];
            break;
        case ccIntrinsicFreedom::eZeroSkew:
            values[i++] = intrinsic_.scale[0];
            values[i++] = intrinsic_.scale[1];
            values[i++] = intrinsic_.translation[0];
            values[i++] = intrinsic_.translation[1];
            break;
        case ccIntrinsicFreedom::eSquarePixelsFixedCentre:
            values[i++] = intrinsic_.scale[0];
            break;
    }
    const int32_t first = model_ == kSinTan ? 1 : 0;
    for (int32_t k = first; k < first + distortionCount_; ++k) {
        values[i++] = intrinsic_.params[k];
    }
}

void ccCalib2FitModel::distortionArray(const double* free, double* array) const {
    // The fixed values (a held centre) from the current record, the free ones over them.
    std::copy(intrinsic_.params, intrinsic_.params + arraySize_, array);
    const int32_t first = model_ == kSinTan ? 1 : 0;
    std::copy(free, free + distortionCount_, array + first);
    if (model_ == kSinTan) {
        array[0] = array[1] * (1.0 - array[2] / array[3]);
    }
}

void ccCalib2FitModel::setValues(const double* values) {
    tabulated_ = false;
    switch (freedom_) {
        case ccIntrinsicFreedom::eFull:
            intrinsic_.scale[0] = values[0];
            intrinsic_.skew = values[1];
            intrinsic_.scale[1] = values[2];
            intrinsic_.translation[0] = values[3];
            intrinsic_.translation[1] = values[4];
            break;
        case ccIntrinsicFreedom::eZeroSkew:
            intrinsic_.scale[0] = values[0];
            intrinsic_.scale[1] = values[1];
            intrinsic_.translation[0] = values[2];
            intrinsic_.translation[1] = values[3];
            break;
        case ccIntrinsicFreedom::eSquarePixelsFixedCentre:
            intrinsic_.scale[0] = intrinsic_.scale[1] = values[0];
            break;
    }
    distortionArray(values + linearCount(), intrinsic_.params);
}

bool ccCalib2FitModel::project(const double camera[3], double pixel[2], bool checkInverse) const {
    const Lens lens = lensOf(model_);
    cmath_vect z;
    double dz[6];
    if (!toZ1(model_, camera, &z, dz)) {
        return false;
    }
    cmath_vect q = z;
    if (arraySize_ > 0) {
        if (!lens.distort(intrinsic_.params, z, &q)) {
            return false;
        }
        if (checkInverse) {
            cmath_vect back;
            if (!lens.undistort(intrinsic_.params, q, &back)) {
                return false;
            }
            const double tolerance = 1e-8 * (1.0 + std::abs(z.x) + std::abs(z.y));
            if (!(std::abs(back.x - z.x) <= tolerance && std::abs(back.y - z.y) <= tolerance)) {
                return false;
            }
        }
    }
    pixel[0] = intrinsic_.scale[0] * q.x + intrinsic_.skew * q.y + intrinsic_.translation[0];
    pixel[1] = intrinsic_.scale[1] * q.y + intrinsic_.translation[1];
    return std::isfinite(pixel[0]) && std::isfinite(pixel[1]);
}

int32_t ccCalib2FitModel::coefficientValues() const {
    return centreFree_ ? distortionCount_ - 2 : distortionCount_;
}

void ccCalib2FitModel::tabulate(double rMax) {
    tabulated_ = false;
    const int32_t n = coefficientValues();
    if (!radialModel(model_) || arraySize_ == 0 || !(rMax > 0.0) || !std::isfinite(rMax)) {
        return;
    }
    const Lens lens = lensOf(model_);
    const bool implicit = implicitModel(model_);
    const double* array = intrinsic_.params;
    const cmath_vect c = lens.centre ? cmath_vect{array[coefficients_], array[coefficients_ + 1]}
                                     : cmath_vect{0.0, 0.0};
    // The profile's own variable: the undistorted radius, or for the implicit models the
    // distorted one (the radius where undistort is evaluated), bounded through the outermost
    // point.
    double range = rMax;
    if (implicit) {
        cmath_vect q;
        if (!lens.distort(array, cmath_vect{c.x + rMax, c.y}, &q)) {
            return;
        }
        range = q.x - c.x;
        if (!(range > 0.0)) {
            return;
        }
    }
    range *= 1.02;
    const auto profile = [&](const double* params, double x, double* f) {
        cmath_vect out;
        const bool ok = implicit ? lens.undistort(params, cmath_vect{c.x + x, c.y}, &out)
                                 : lens.distort(params, cmath_vect{c.x + x, c.y}, &out);
        *f = out.x - c.x;
        return ok;
    };
    const int32_t stride = 2 + n;
    table_.resize(static_cast<size_t>(kTableNodes * stride));
    tableStep_ = range / (kTableNodes - 1);
    tableRange_ = range;
    double free[kCalib2MaxFitParams];
    const int32_t first = model_ == kSinTan ? 1 : 0;
    for (int32_t k = first; k < first + distortionCount_; ++k) {
        free[k - first] = array[k];
    }
    double plus[CCAL_XFORMCALIB2_MAX_PARAMS];
    double minus[CCAL_XFORMCALIB2_MAX_PARAMS];
    for (int32_t node = 0; node < kTableNodes; ++node) {
        const double x = node * tableStep_;
        double* row = &table_[static_cast<size_t>(node * stride)];
        const double h = step(x);
        double fp;
        double fm;
        if (!profile(array, x, &row[0]) || !profile(array, x + h, &fp) ||
            !profile(array, x - h, &fm)) {
            return;
        }
        row[1] = (fp - fm) / (2.0 * h);
        if (!(row[1] > 0.0)) {
            return;  // the profile does not increase: no table, the per-point path decides
        }
        for (int32_t j = 0; j < n; ++j) {
            const double saved = free[j];
            const double hj = step(saved);
            free[j] = saved + hj;
            distortionArray(free, plus);
            free[j] = saved - hj;
            distortionArray(free, minus);
            free[j] = saved;
            if (!profile(plus, x, &fp) || !profile(minus, x, &fm)) {
                return;
            }
            row[2 + j] = (fp - fm) / (2.0 * hj);
        }
    }
    tabulated_ = true;
}

bool ccCalib2FitModel::lookup(double x, double* values) const {
    if (!tabulated_ || !(x >= 0.0) || x > tableRange_) {
        return false;
    }
    // Four-point Lagrange interpolation on the uniform grid: error of order h^4, about 1e-11 of
    // the values with the table's spacing.
    const int32_t stride = 2 + coefficientValues();
    const double t = x / tableStep_;
    const int32_t i0 = std::clamp(static_cast<int32_t>(t) - 1, 0, kTableNodes - 4);
    const double u = t - i0;
    const double w[4] = {-(u - 1.0) * (u - 2.0) * (u - 3.0) / 6.0, u * (u - 2.0) * (u - 3.0) / 2.0,
                         -u * (u - 1.0) * (u - 3.0) / 2.0, u * (u - 1.0) * (u - 2.0) / 6.0};
    for (int32_t k = 0; k < stride; ++k) {
        double v = 0.0;
        for (int m = 0; m < 4; ++m) {
            v += w[m] * table_[static_cast<size_t>((i0 + m) * stride + k)];
        }
        values[k] = v;
    }
    return true;
}

bool ccCalib2FitModel::lensDerivatives(const cmath_vect& z, cmath_vect* q, double Jq[4],
                                       double dq[][2], bool withParams) const {
    const Lens lens = lensOf(model_);
    const double* array = intrinsic_.params;
    if (!lens.distort(array, z, q)) {
        return false;
    }
    const int32_t n = coefficientValues();
    const bool implicit = implicitModel(model_);
    if (tabulated_) {
        // A radial model: q - c = u f(r) along u, the direction from the centre.
        const cmath_vect c = lens.centre
                                 ? cmath_vect{array[coefficients_], array[coefficients_ + 1]}
                                 : cmath_vect{0.0, 0.0};
        const cmath_vect d =
            implicit ? cmath_vect{q->x - c.x, q->y - c.y} : cmath_vect{z.x - c.x, z.y - c.y};
        const double x = std::sqrt(d.x * d.x + d.y * d.y);
        double values[2 + kCalib2MaxFitParams];
        if (x > 1e-9 && lookup(x, values)) {
            const double ux = d.x / x;
            const double uy = d.y / x;
            // The ratio of the two radii from the exact points, the slope from the table.
            const cmath_vect other =
                implicit ? cmath_vect{z.x - c.x, z.y - c.y} : cmath_vect{q->x - c.x, q->y - c.y};
            const double ratio = (other.x * ux + other.y * uy) / x;
            const double slope = values[1];
            // Jacobian of the tabulated direction; inverted for the implicit models.
            const double along = implicit ? 1.0 / slope : slope;
            const double across = implicit ? 1.0 / ratio : ratio;
            if (!(slope > 0.0) || !(ratio > 0.0)) {
                return false;
            }
            Jq[0] = across + (along - across) * ux * ux;
            Jq[1] = (along - across) * ux * uy;
            Jq[2] = Jq[1];
            Jq[3] = across + (along - across) * uy * uy;
            if (withParams) {
                for (int32_t j = 0; j < n; ++j) {
                    // Direct: dq/dp = u df/dp; implicit: dq/dp = -(1 / g') u dg/dp.
                    const double radial = implicit ? -values[2 + j] / slope : values[2 + j];
                    dq[j][0] = radial * ux;
                    dq[j][1] = radial * uy;
                }
            }
            return true;
        }
    }
    double JW[4];
    if (!distortionJacobian(lens, array, z, *q, Jq, JW)) {
        return false;
    }
    if (!withParams) {
        return true;
    }
    double free[kCalib2MaxFitParams];
    const int32_t first = model_ == kSinTan ? 1 : 0;
    for (int32_t k = first; k < first + distortionCount_; ++k) {
        free[k - first] = array[k];
    }
    double plus[CCAL_XFORMCALIB2_MAX_PARAMS];
    double minus[CCAL_XFORMCALIB2_MAX_PARAMS];
    for (int32_t j = 0; j < n; ++j) {
        const double saved = free[j];
        const double h = step(saved);
        free[j] = saved + h;
        distortionArray(free, plus);
        free[j] = saved - h;
        distortionArray(free, minus);
        free[j] = saved;
        if (implicit) {
            // W(q, p) = z: dq/dp = -(dW/dq)^-1 dW/dp.
            cmath_vect wp;
            cmath_vect wm;
            if (!lens.undistort(plus, *q, &wp) || !lens.undistort(minus, *q, &wm)) {
                return false;
            }
            const double dWx = (wp.x - wm.x) / (2.0 * h);
            const double dWy = (wp.y - wm.y) / (2.0 * h);
            dq[j][0] = -(Jq[0] * dWx + Jq[1] * dWy);
            dq[j][1] = -(Jq[2] * dWx + Jq[3] * dWy);
        } else {
            cmath_vect qp;
            cmath_vect qm;
            if (!lens.distort(plus, z, &qp) || !lens.distort(minus, z, &qm)) {
                return false;
            }
            dq[j][0] = (qp.x - qm.x) / (2.0 * h);
            dq[j][1] = (qp.y - qm.y) / (2.0 * h);
        }
    }
    return true;
}

bool ccCalib2FitModel::projectWithDerivatives(const double camera[3], bool withParams,
                                              ccCalib2ProjectionDerivatives* out) const {
    cmath_vect z;
    double dz[6];
    if (!toZ1(model_, camera, &z, dz)) {
        return false;
    }
    cmath_vect q = z;
    double Jq[4] = {1.0, 0.0, 0.0, 1.0};
    double dq[kCalib2MaxFitParams][2];
    if (arraySize_ > 0 && !lensDerivatives(z, &q, Jq, dq, withParams)) {
        return false;
    }
    const double fx = intrinsic_.scale[0];
    const double fy = intrinsic_.scale[1];
    const double skew = intrinsic_.skew;
    out->pixel[0] = fx * q.x + skew * q.y + intrinsic_.translation[0];
    out->pixel[1] = fy * q.y + intrinsic_.translation[1];

    const double P00 = fx * Jq[0] + skew * Jq[2];
    const double P01 = fx * Jq[1] + skew * Jq[3];
    const double P10 = fy * Jq[2];
    const double P11 = fy * Jq[3];
    for (int c = 0; c < 3; ++c) {
        out->dCamera[0][c] = P00 * dz[c] + P01 * dz[3 + c];
        out->dCamera[1][c] = P10 * dz[c] + P11 * dz[3 + c];
    }
    if (!withParams) {
        return std::isfinite(out->pixel[0]) && std::isfinite(out->pixel[1]);
    }

    int32_t i = 0;
    auto column = [&](double dx, double dy) {
        out->dParams[0][i] = dx;
        out->dParams[1][i] = dy;
        ++i;
    };
    switch (freedom_) {
        case ccIntrinsicFreedom::eFull:
            column(q.x, 0.0);  // fx
            column(q.y, 0.0);  // skew
            column(0.0, q.y);  // fy
            column(1.0, 0.0);  // ox
            column(0.0, 1.0);  // oy
            break;
        case ccIntrinsicFreedom::eZeroSkew:
            column(q.x, 0.0);
            column(0.0, q.y);
            column(1.0, 0.0);
            column(0.0, 1.0);
            break;
        case ccIntrinsicFreedom::eSquarePixelsFixedCentre:
            column(q.x, q.y);
            break;
    }
    const int32_t n = coefficientValues();
    for (int32_t j = 0; j < n; ++j) {
        column(fx * dq[j][0] + skew * dq[j][1], fy * dq[j][1]);
    }
    if (n < distortionCount_) {
        // Every model with a centre maps z to c + f(z - c), so dq/dc = I - dq/dz: the centre
        // needs no evaluation of its own.
        for (int k = 0; k < 2; ++k) {
            const double dqx = (k == 0 ? 1.0 : 0.0) - Jq[k];
            const double dqy = (k == 1 ? 1.0 : 0.0) - Jq[2 + k];
            column(fx * dqx + skew * dqy, fy * dqy);
        }
    }
    return std::isfinite(out->pixel[0]) && std::isfinite(out->pixel[1]);
}

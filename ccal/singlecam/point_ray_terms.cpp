#include "ccal/singlecam/point_ray_terms.h"

#include <cmath>
#include <optional>

#include "ccal/camera/distortion_traits.h"
#include "platform/base/exception.h"
#include "platform/kernel/cmath_types.h"

namespace {

using Model = ccPhysicalAtZEquals1FromImageParams::Model;

constexpr double kStep = 1e-8;                    // the central-difference step
// Has to change together with kStep: 1 / (2 * 1e-8) = 5e7. The difference loops multiply by this
// constant instead of dividing by the step.
constexpr double kHalfOverStep = 5e7;             // 1 / (2 kStep)
constexpr double kTanLimit = 1.4707963267948965;  // pi/2 - 0.1: beyond it tan(theta/b) turns
constexpr double kSinLimit = 1.5707963267948966;  // pi/2: beyond it sin(theta/d) turns

// The model's own warpPoint (or invWarpPoint) evaluated with one value moved. The perturbed copy
// lives per thread and is re-assigned, not re-created, so its parameter vector keeps its storage:
// the central differences cost no allocation per correspondence.
class PerturbedWarp {
  public:
    // The object keeps a reference to model, so model has to outlive it. The scratch copy belongs
    // to the thread and not to the object: constructing a second PerturbedWarp on the same thread
    // overwrites the copy the first one works on, so finish with one before making the next.
    PerturbedWarp(const ccPhysicalAtZEquals1FromImageParams& model, int paramCount,
                  bool inverse = false)
        : model_(model), paramCount_(paramCount), inverse_(inverse) {
        scratch() = model;
        params() = model.lensDistParams();
    }

    // warpPoint(i) with value k moved by delta, the values in the order of the derivative
    // outputs: P[0 .. n-1], cx, cy, tx, ty, sx, sy, skew.
    ccVector<2> warpWith(int k, double delta, const ccVector<2>& i) const {
        // The scratch model must equal model_ on entry and is put back before returning, so calls
        // can come in any order of k. With four lens parameters, k = 0..3 move those, k = 4 and 5
        // the centre, 6 and 7 the translation, 8 and 9 the scale, and 10 the skew.
        ccPhysicalAtZEquals1FromImageParams& m = scratch();
        if (k < paramCount_) {
            std::vector<double>& p = params();
            const std::size_t index = static_cast<std::size_t>(k);
            const double saved = p[index];
            p[index] = saved + delta;
            m.lensDistParams(p);
            const ccVector<2> warped = map(m, i);
            // Restores the saved value rather than subtracting delta, because adding and
            // subtracting 1e-8 in floating point need not return the same number and the error
            // would build up over the calls.
            p[index] = saved;
            m.lensDistParams(p);
            return warped;
        }
        const ccVector<2>& c = model_.centerOfExpansion();
        const ccVector<2>& t = model_.cameraTranslation();
        const ccPair<double>& s = model_.cameraScale();
        const double skew = model_.cameraSkew();
        switch (k - paramCount_) {
            case 0:
                m.centerOfExpansion(ccVector<2>(c.x() + delta, c.y()));
                break;
            case 1:
                m.centerOfExpansion(ccVector<2>(c.x(), c.y() + delta));
                break;
            case 2:
                m.cameraTranslation(ccVector<2>(t.x() + delta, t.y()));
                break;
            case 3:
                m.cameraTranslation(ccVector<2>(t.x(), t.y() + delta));
                break;
            case 4:
                m.cameraScale(ccPair<double>(s.first() + delta, s.second()));
                break;
            case 5:
                m.cameraScale(ccPair<double>(s.first(), s.second() + delta));
                break;
            default:
                m.cameraSkew(skew + delta);
                break;
        }
        const ccVector<2> warped = map(m, i);
        // Sets all four groups back from the untouched model_, whichever one was moved, so no
        // branch needs its own undo step.
        m.centerOfExpansion(c);
        m.cameraTranslation(t);
        m.cameraScale(s);
        m.cameraSkew(skew);
        return warped;
    }

    // Central differences (h = kStep) of the mapping at point with respect to every value, in
    // the order of warpWith: out holds paramCount + 7 vectors.
    void derivatives(const ccVector<2>& point, ccVector<2>* out) const {
        // Costs two mappings per value: with four lens parameters that is 22 evaluations for 11
        // derivatives. The caller provides the storage behind out, which is not checked here.
        for (int k = 0; k < paramCount_ + 7; ++k) {
            const ccVector<2> plus = warpWith(k, kStep, point);
            const ccVector<2> minus = warpWith(k, -kStep, point);
            out[k] = (plus - minus) * kHalfOverStep;
        }
    }

  private:
    ccVector<2> map(const ccPhysicalAtZEquals1FromImageParams& m, const ccVector<2>& p) const {
        return inverse_ ? m.invWarpPoint(p) : m.warpPoint(p);
    }
    // One model per thread lets concurrent threads differentiate without locking, while the const
    // methods can still modify it.
    static ccPhysicalAtZEquals1FromImageParams& scratch() {
        thread_local ccPhysicalAtZEquals1FromImageParams m;
        return m;
    }
    static std::vector<double>& params() {
        thread_local std::vector<double> p;
        return p;
    }

    const ccPhysicalAtZEquals1FromImageParams& model_;
    int paramCount_;
    bool inverse_;
};

// Image-side point of the sine-tangent model for the Z = 1 target q about the centre c: the
// point at radius rho(theta) along the direction of q - c, theta the ray's angle from the axis.
struct SinTanImagePoint {
    ccVector<2> f;
    ccVector<2> u;  // unit direction of q - c
    double r;       // |q - c|
    double theta;
    double rho;
};

// With r = 1 the ray angle is atan(1) = 0.7854, so P = {0, 1, 1, 1} gives rho = sin(0.7854) =
// 0.7071 and a point 0.7071 from c. P[1] and P[3] are divisors and must not be zero. When q
// coincides with c there is no direction to normalise, so the caller supplies the one to use.
SinTanImagePoint sinTanImagePoint(const std::vector<double>& P, const ccVector<2>& q,
                                  const ccVector<2>& c, const ccVector<2>& directionAtCentre) {
    SinTanImagePoint s;
    const ccVector<2> d = q - c;
    s.r = d.length();
    s.u = s.r > 0.0 ? d / s.r : directionAtCentre;
    s.theta = std::atan2(s.r, 1.0);
    s.rho = P[0] * std::tan(s.theta / P[1]) + P[2] * std::sin(s.theta / P[3]);
    s.f = c + s.rho * s.u;
    return s;
}

// Returns the warp point it measured the error from.
ccVector<2> analyticRadial(const ccPhysicalAtZEquals1FromImageParams& model, const ccVector<2>& i,
                           const ccVector<2>& q, double w, bool radial,
                           std::vector<double>& dParams, double& dCx, double& dCy, double& dTx,
                           double& dTy, double& dSx, double& dSy, double& dSkew) {
    // With radial false k is 0, the warp reduces to the linear map p, and the same formulas serve
    // the model without distortion.
    const double k = radial ? model.lensDistParams()[0] : 0.0;
    const double sx = model.cameraScale().first();
    const double sy = model.cameraScale().second();
    const ccVector<2> p = model.xform().mapPoint(i);
    const ccVector<2> d = p - model.centerOfExpansion();
    const double r2 = d.squaredLength();
    const ccVector<2> warp = p + k * r2 * d;
    const ccVector<2> e = warp - q;

    // dE/d(warp), E = w (ex^2 / sx^2 + ey^2 / sy^2).
    const double gx = 2.0 * w * e.x() / (sx * sx);
    // Dividing by the squared scale measures the error in image units rather than on the plane Z =
    // 1. This is why the scale enters the error twice, through the mapped point and through this
    // divisor.
    const double gy = 2.0 * w * e.y() / (sy * sy);
    // d warp / d p = I + k (r^2 I + 2 d d^T).
    const double jxx = 1.0 + k * (2.0 * d.x() * d.x() + r2);
    // For k = 0.1 and d = (1, 0), r2 is 1, so jxx = 1 + 0.1 * 3 = 1.3, jyy = 1.1 and jxy = 0: a
    // radial move is stretched more than a tangential one. The matrix is symmetric, so jxy serves
    // both off-diagonal places.
    const double jxy = 2.0 * k * d.x() * d.y();
    const double jyy = 1.0 + k * (2.0 * d.y() * d.y() + r2);
    const double dEdpx = gx * jxx + gy * jxy;
    const double dEdpy = gx * jxy + gy * jyy;

    dTx = dEdpx;
    dTy = dEdpy;
    // The first term follows the scale through the mapped point; the second is the derivative of
    // the divisor, since d(1 / sx^2) / dsx = -2 / sx^3. Dropping the second term would leave the
    // derivative right only where the error is zero.
    dSx = dEdpx * i.x() - 2.0 * w * e.x() * e.x() / (sx * sx * sx);
    dSy = dEdpy * i.y() - 2.0 * w * e.y() * e.y() / (sy * sy * sy);
    // Skew multiplies i.y into the x coordinate of the mapped point, hence the x gradient paired
    // with i.y.
    dSkew = dEdpx * i.y();
    if (radial) {
        // d warp / dk = r^2 d; d warp / dc = -(d warp / dp - I).
        dParams[0] = r2 * (gx * d.x() + gy * d.y());
        // Without distortion the warp does not depend on the centre, and this block is skipped:
        // dParams, dCx and dCy then keep the values the caller passed in, so they have to be
        // initialised beforehand.
        dCx = -(gx * (jxx - 1.0) + gy * jxy);
        dCy = -(gx * jxy + gy * (jyy - 1.0));
    }
    return warp;
}

// The two-axis radial map warp = p + r^2 (P0 d_x, P1 d_y), d = p - c, p = L(i), with its exact
// derivatives in the order of cfWarpPointDerivatives (2 + 7 vectors).
ccVector<2> radialXYWarp(const ccPhysicalAtZEquals1FromImageParams& model, const ccVector<2>& i,
                         ccVector<2>* dWarp) {
    const double kx = model.lensDistParams()[0];
    const double ky = model.lensDistParams()[1];
    const ccVector<2> p = model.xform().mapPoint(i);
    const ccVector<2> d = p - model.centerOfExpansion();
    const double r2 = d.squaredLength();
    // d warp / d p, by columns.
    const ccVector<2> alongX(1.0 + kx * (r2 + 2.0 * d.x() * d.x()), 2.0 * ky * d.x() * d.y());
    const ccVector<2> alongY(2.0 * kx * d.x() * d.y(), 1.0 + ky * (r2 + 2.0 * d.y() * d.y()));
    dWarp[0] = ccVector<2>(r2 * d.x(), 0.0);
    dWarp[1] = ccVector<2>(0.0, r2 * d.y());
    // d warp / dc = -(d warp / dp - I).
    dWarp[2] = ccVector<2>(1.0 - alongX.x(), -alongX.y());
    dWarp[3] = ccVector<2>(-alongY.x(), 1.0 - alongY.y());
    dWarp[4] = alongX;
    dWarp[5] = alongY;
    dWarp[6] = i.x() * alongX;
    dWarp[7] = i.y() * alongY;
    dWarp[8] = i.y() * alongX;
    return ccVector<2>(p.x() + r2 * kx * d.x(), p.y() + r2 * ky * d.y());
}

// w (q - warp) . d warp / dp for every value, from the exact derivatives: the limit of the
// central differences without their truncation and rounding.
ccVector<2> radialXYDerivatives(const ccPhysicalAtZEquals1FromImageParams& model,
                                const ccVector<2>& i, const ccVector<2>& q, double w,
                                std::vector<double>& dParams, double& dCx, double& dCy, double& dTx,
                                double& dTy, double& dSx, double& dSy, double& dSkew) {
    ccVector<2> dWarp[9];
    const ccVector<2> warp = radialXYWarp(model, i, dWarp);
    const ccVector<2> residual = q - warp;
    double* outputs[7] = {&dCx, &dCy, &dTx, &dTy, &dSx, &dSy, &dSkew};
    for (int k = 0; k < 9; ++k) {
        const double derivative = w * residual.dot(dWarp[k]);
        if (k < 2) {
            dParams[static_cast<std::size_t>(k)] = derivative;
        } else {
            *outputs[k - 2] = derivative;
        }
    }
    return warp;
}

// Takes the residual once at the unmoved model and projects the change of the warp point onto it,
// instead of differencing the squared error itself. This error is not divided by the camera scale,
// unlike the one in analyticRadial.
void centralDifferences(const ccPhysicalAtZEquals1FromImageParams& model, const ccVector<2>& i,
                        const ccVector<2>& q, double w, std::vector<double>& dParams, double& dCx,
                        double& dCy, double& dTx, double& dTy, double& dSx, double& dSy,
                        double& dSkew) {
    const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(model.distModel());
    const ccVector<2> residual = q - model.warpPoint(i);
    const PerturbedWarp perturbed(model, n);
    double* outputs[7] = {&dCx, &dCy, &dTx, &dTy, &dSx, &dSy, &dSkew};
    for (int k = 0; k < n + 7; ++k) {
        const ccVector<2> plus = perturbed.warpWith(k, kStep, i);
        const ccVector<2> minus = perturbed.warpWith(k, -kStep, i);
        // The factors 2 and 0.5 cancel, leaving w * residual . (d warp / d value). Since residual
        // is q - warp, this is the form that the weights (-1, -1) of cfIntrinsicErrorWeights
        // describe for an error taken as warp - q.
        const double derivative = 2.0 * (w * kHalfOverStep) * residual.dot((plus - minus) * 0.5);
        if (k < n) {
            dParams[static_cast<std::size_t>(k)] = derivative;
        } else {
            *outputs[k - n] = derivative;
        }
    }
}

// Compares on the linear side of the model: the target q is carried forward to f and held against
// the linearly mapped image point, so no inversion of the tangent and sine sum is needed.
void sinTan(const ccPhysicalAtZEquals1FromImageParams& model, const ccVector<2>& i,
            const ccVector<2>& q, double w, std::vector<double>& dParams, double& dCx, double& dCy,
            double& dTx, double& dTy, double& dSx, double& dSy, double& dSkew) {
    const std::vector<double>& P = model.lensDistParams();
    const double a = P[0];
    const double b = P[1];
    const double gamma = P[2];
    const double delta = P[3];
    const ccVector<2> c = model.centerOfExpansion();
    const SinTanImagePoint s = sinTanImagePoint(P, q, c, ccVector<2>(0.0, 0.0));
    const ccVector<2> ePrime = s.f - model.xform().mapPoint(i);
    // Rescales the squared distance from the radius rho back to the radius r at Z = 1. The
    // derivatives below treat this factor as a constant, although rho itself depends on the lens
    // parameters.
    const double sigma2 = (s.r / s.rho) * (s.r / s.rho);
    // The lens parameters move f along u alone, so this projection is the part of the error they
    // can change.
    const double eu = ePrime.dot(s.u);
    const double tanB = std::tan(s.theta / b);

    // Past the limit the tangent rises steeply towards its pole and would dominate the sums, so
    // its two derivatives are set to zero; the term still counts in s.rho. With b = 0.5 the limit
    // is 0.7354 rad, reached at r of about 0.905. As theta stays below pi/2, a |b| of 1.07 or more
    // does not reach it.
    if (std::fabs(s.theta) >= std::fabs(b) * kTanLimit) {
        dParams[0] = 0.0;
        dParams[1] = 0.0;
    } else {
        dParams[0] = w * sigma2 * 2.0 * eu * tanB;
        dParams[1] = -w * sigma2 * 2.0 * eu * a * (1.0 + tanB * tanB) * s.theta / (b * b);
    }
    // Beyond a quarter period the sine falls again as the angle grows. With delta = 0.5 this
    // starts at theta = 0.7854, that is r = 1; for |delta| above 1 it does not occur. The tangent
    // and sine cut-offs are tested separately, so one pair can be zero while the other is active.
    if (std::fabs(s.theta) >= std::fabs(delta) * kSinLimit) {
        dParams[2] = 0.0;
        dParams[3] = 0.0;
    } else {
        dParams[2] = w * sigma2 * 2.0 * eu * std::sin(s.theta / delta);
        dParams[3] =
            -w * sigma2 * 2.0 * eu * gamma * std::cos(s.theta / delta) * s.theta / (delta * delta);
    }

    // The linear map enters ePrime with a minus sign, hence the negative factors here against the
    // positive ones of the lens parameters.
    dTx = -2.0 * w * sigma2 * ePrime.x();
    dTy = -2.0 * w * sigma2 * ePrime.y();
    dSx = -2.0 * w * sigma2 * ePrime.x() * i.x();
    dSy = -2.0 * w * sigma2 * ePrime.y() * i.y();
    dSkew = -2.0 * w * sigma2 * ePrime.x() * i.y();

    // The centre moves both f and its direction; a moved centre on the target takes the
    // direction (1, 1).
    const ccVector<2> atCentre(1.0, 1.0);
    const ccVector<2> hx(kStep, 0.0);
    const ccVector<2> hy(0.0, kStep);
    // Only f is evaluated again at the moved centres; sigma2 and ePrime keep their values from the
    // unmoved centre.
    const ccVector<2> dfx =
        sinTanImagePoint(P, q, c + hx, atCentre).f - sinTanImagePoint(P, q, c - hx, atCentre).f;
    const ccVector<2> dfy =
        sinTanImagePoint(P, q, c + hy, atCentre).f - sinTanImagePoint(P, q, c - hy, atCentre).f;
    dCx = 2.0 * w * sigma2 * (2.0 * dfx.dot(ePrime)) / (2.0 * kStep);
    dCy = 2.0 * w * sigma2 * (2.0 * dfy.dot(ePrime)) / (2.0 * kStep);
}

void requireStatus(int32_t status) {
    cfThrowExceptionOnFailure(status);
}

}  // namespace

namespace {

// The body of both: the analytic models' warp point as well, which they form themselves.
// exact: the two-axis radial model from its exact derivatives instead of the differences.
std::optional<ccVector<2>> intrinsicErrorDerivatives(
    const ccPhysicalAtZEquals1FromImageParams& model, const ccVector<2>& i, const ccVector<2>& q,
    double w, std::vector<double>& dParams, double& dCentreX, double& dCentreY,
    double& dTranslationX, double& dTranslationY, double& dScaleX, double& dScaleY, double& dSkew,
    bool exact) {
    const Model m = model.distModel();
    const std::size_t n =
        static_cast<std::size_t>(ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(m));
    if (dParams.size() < n) {
        throw ccInvariantFailure(L"dParams.size() < lensDistParamsSize(distModel())");
    }
    if (model.lensDistParams().size() < n) {
        throw ccInvariantFailure(L"lensDistParams().size() < lensDistParamsSize(distModel())");
    }
    switch (m) {
        case cc2XformCalib2Defs::eNoDistortion:
            return analyticRadial(model, i, q, w, false, dParams, dCentreX, dCentreY, dTranslationX,
                                  dTranslationY, dScaleX, dScaleY, dSkew);
        case cc2XformCalib2Defs::eRadial1Param:
            return analyticRadial(model, i, q, w, true, dParams, dCentreX, dCentreY, dTranslationX,
                                  dTranslationY, dScaleX, dScaleY, dSkew);
        case cc2XformCalib2Defs::eRadialXY2Param:
            if (exact) {
                return radialXYDerivatives(model, i, q, w, dParams, dCentreX, dCentreY,
                                           dTranslationX, dTranslationY, dScaleX, dScaleY, dSkew);
            }
            centralDifferences(model, i, q, w, dParams, dCentreX, dCentreY, dTranslationX,
                               dTranslationY, dScaleX, dScaleY, dSkew);
            break;
        case cc2XformCalib2Defs::eLensDistData:
        case cc2XformCalib2Defs::eRadial2ParamProjection:
        case cc2XformCalib2Defs::eRadial2Param:
            centralDifferences(model, i, q, w, dParams, dCentreX, dCentreY, dTranslationX,
                               dTranslationY, dScaleX, dScaleY, dSkew);
            break;
        case cc2XformCalib2Defs::eSinTan:
            sinTan(model, i, q, w, dParams, dCentreX, dCentreY, dTranslationX, dTranslationY,
                   dScaleX, dScaleY, dSkew);
            break;
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace

void cfIntrinsicErrorDerivatives(const ccPhysicalAtZEquals1FromImageParams& model,
                                 const ccVector<2>& i, const ccVector<2>& q, double w,
                                 std::vector<double>& dParams, double& dCentreX, double& dCentreY,
                                 double& dTranslationX, double& dTranslationY, double& dScaleX,
                                 double& dScaleY, double& dSkew) {
    intrinsicErrorDerivatives(model, i, q, w, dParams, dCentreX, dCentreY, dTranslationX,
                              dTranslationY, dScaleX, dScaleY, dSkew, false);
}

ccVector<2> cfIntrinsicErrorDerivativesAndRay(const ccPhysicalAtZEquals1FromImageParams& model,
                                              const ccVector<2>& i, const ccVector<2>& q, double w,
                                              std::vector<double>& dParams, double& dCentreX,
                                              double& dCentreY, double& dTranslationX,
                                              double& dTranslationY, double& dScaleX,
                                              double& dScaleY, double& dSkew) {
    const std::optional<ccVector<2>> warp =
        intrinsicErrorDerivatives(model, i, q, w, dParams, dCentreX, dCentreY, dTranslationX,
                                  dTranslationY, dScaleX, dScaleY, dSkew, true);
    return warp ? *warp : model.warpPoint(i);
}

void cfWarpPointDerivatives(const ccPhysicalAtZEquals1FromImageParams& model, const ccVector<2>& i,
                            ccVector<2>* dWarp) {
    const Model m = model.distModel();
    const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(m);
    if (model.lensDistParams().size() < static_cast<std::size_t>(n)) {
        throw ccInvariantFailure(L"lensDistParams().size() < lensDistParamsSize(distModel())");
    }
    if (m == cc2XformCalib2Defs::eNoDistortion || m == cc2XformCalib2Defs::eRadial1Param) {
        const bool radial = m == cc2XformCalib2Defs::eRadial1Param;
        const double k = radial ? model.lensDistParams()[0] : 0.0;
        const ccVector<2> p = model.xform().mapPoint(i);
        const ccVector<2> d = p - model.centerOfExpansion();
        const double r2 = d.squaredLength();
        // d warp / d p = I + k (r^2 I + 2 d d^T), applied to the linear part's columns.
        const double jxx = 1.0 + k * (2.0 * d.x() * d.x() + r2);
        const double jxy = 2.0 * k * d.x() * d.y();
        const double jyy = 1.0 + k * (2.0 * d.y() * d.y() + r2);
        const ccVector<2> alongX(jxx, jxy);
        const ccVector<2> alongY(jxy, jyy);
        if (radial) {
            dWarp[0] = r2 * d;
        }
        // d warp / dc = -(d warp / dp - I).
        dWarp[n] = ccVector<2>(1.0 - jxx, -jxy);
        dWarp[n + 1] = ccVector<2>(-jxy, 1.0 - jyy);
        dWarp[n + 2] = alongX;
        dWarp[n + 3] = alongY;
        dWarp[n + 4] = i.x() * alongX;
        dWarp[n + 5] = i.y() * alongY;
        dWarp[n + 6] = i.y() * alongX;
        return;
    }
    if (m == cc2XformCalib2Defs::eRadialXY2Param) {
        radialXYWarp(model, i, dWarp);
        return;
    }
    PerturbedWarp(model, n).derivatives(i, dWarp);
}

void cfInvWarpPointDerivatives(const ccPhysicalAtZEquals1FromImageParams& model,
                               const ccVector<2>& q, ccVector<2>* dImage, ccMatrix<2>& dImageDq) {
    const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(model.distModel());
    if (model.lensDistParams().size() < static_cast<std::size_t>(n)) {
        throw ccInvariantFailure(L"lensDistParams().size() < lensDistParamsSize(distModel())");
    }
    // Uses the differences for every model, including those with closed forms in the forward
    // direction. dImage needs n + 7 entries, as for the forward derivatives.
    PerturbedWarp(model, n, true).derivatives(q, dImage);
    const ccVector<2> hx(kStep, 0.0);
    const ccVector<2> hy(0.0, kStep);
    const ccVector<2> alongX =
        (model.invWarpPoint(q + hx) - model.invWarpPoint(q - hx)) * kHalfOverStep;
    const ccVector<2> alongY =
        (model.invWarpPoint(q + hy) - model.invWarpPoint(q - hy)) * kHalfOverStep;
    // The first two arguments are the derivatives of the image x by qx and qy, the last two those
    // of the image y.
    dImageDq = ccMatrix<2>(alongX.x(), alongY.x(), alongX.y(), alongY.y());
}

ccVector<2> cfIntrinsicErrorWeights(const ccPhysicalAtZEquals1FromImageParams& model) {
    switch (cfDistortionTraits(model.distModel()).firstOrderWeights) {
        case ccFirstOrderErrorWeights::eInverseSquaredScale: {
            const ccPair<double>& s = model.cameraScale();
            return ccVector<2>(2.0 / (s.first() * s.first()), 2.0 / (s.second() * s.second()));
        }
        case ccFirstOrderErrorWeights::eMinusOne:
            return ccVector<2>(-1.0, -1.0);
        case ccFirstOrderErrorWeights::eNone:
            break;
    }
    throw ccInvariantFailure(L"the model's intrinsic error has no first-order weights");
}

namespace {

// The two planes through the camera centre that contain the ray (m, 1): n . K = 0 with
// n1 = (1, 0, -mx), n2 = (0, 1, -my).
void cameraRayPlanes(const ccVector<2>& m, cmath_vect3& n1, cmath_vect3& n2) {
    const cmath_vect3 centre{0.0, 0.0, 0.0};
    const cmath_vect3 rayPoint{m.x(), m.y(), 1.0};
    double d1 = 0.0;
    double d2 = 0.0;
    // The offsets d1 and d2 are discarded: both planes pass through the camera centre, the origin
    // of this frame, so cameraPair and worldPlane can take them as zero.
    requireStatus(
        c3d_computeBothCoordAxesPlanePerpsAndDots(&centre, &rayPoint, &n1, &d1, &n2, &d2));
}

// A camera-frame plane n . K = 0 in the world frame: (R^T n) . X + n . t.
void worldPlane(const cmath_vect3& n, const ccMatrix<3>& R, const ccVector<3>& t,
                cmath_vect3& normal, double& c) {
    // The sums run down the columns of R, which applies its transpose. With R the identity, t =
    // (1, 2, 3) and n = (1, 0, -0.5), the normal is unchanged and c = 1 - 1.5 = -0.5.
    normal = cmath_vect3{R(0, 0) * n.x + R(1, 0) * n.y + R(2, 0) * n.z,
                         R(0, 1) * n.x + R(1, 1) * n.y + R(2, 1) * n.z,
                         R(0, 2) * n.x + R(1, 2) * n.y + R(2, 2) * n.z};
    c = n.x * t.x() + n.y * t.y() + n.z * t.z();
}

// An observation's camera terms: the world point W on the camera's two planes through the ray,
// weighted w / Kz^2. With that weight each plane term is exactly w (qx - mx)^2 or
// w (qy - my)^2, the error at Z = 1 that the intrinsic derivatives measure, so the pose
// equations and the intrinsic equations of a solver share one cost and their joint Jacobian
// keeps the conditioning of that cost. A pair of unit normals would weight every point by a
// function of its angle from the axis instead; for data with little depth variation the two
// blocks of equations then become nearly dependent and the solver stalls short of the solution.
c3d_ptRayPlanePair cameraPair(const ccObservedRayPlanes& planes, const ccVector<3>& W, double Kz,
                              double w) {
    // For K = (2, 0, 4) and mx = 0.25 the first plane gives 2 - 0.25 * 4 = 1, and 1 / 16 = 0.0625
    // equals (0.5 - 0.25)^2. Kz has to belong to the same pose as the terms and be nonzero, which
    // the callers check.
    return {cmath_vect3{W.x(), W.y(), W.z()}, planes.n1, 0.0, planes.n2, 0.0, w / (Kz * Kz)};
}

// Its plate terms: the plate point P on the same two planes carried into the world frame.
c3d_ptRayPlanePair platePair(const ccObservedRayPlanes& planes, const ccVector<3>& P,
                             const ccMatrix<3>& R, const ccVector<3>& t, double weight) {
    // The weight is stored as given, without the division by Kz^2 that cameraPair does; a caller
    // that wants the error at Z = 1 has to include it.
    c3d_ptRayPlanePair pair{cmath_vect3{P.x(), P.y(), P.z()}, {}, 0.0, {}, 0.0, weight};
    worldPlane(planes.n1, R, t, pair.N1, pair.c1);
    worldPlane(planes.n2, R, t, pair.N2, pair.c2);
    return pair;
}

void addPair(const c3d_ptRayPlanePair& p, c3d_ptRayGenericPoly& acc) {
    requireStatus(
        c3d_ptRayGenericPoly_addPlanePairWeighted(&acc, &p.W, &p.N1, p.c1, &p.N2, p.c2, p.w));
}

// This accumulator takes one plane per call, so the pair is added in two steps with the same
// weight.
void addPair(const c3d_ptRayPlanePair& p, c3d_ptRayZRotGenericPoly& acc) {
    requireStatus(c3d_ptRayZRotGenericPoly_addToValsWeighted(&acc, &p.W, &p.N1, p.c1, p.w));
    requireStatus(c3d_ptRayZRotGenericPoly_addToValsWeighted(&acc, &p.W, &p.N2, p.c2, p.w));
}

}  // namespace

// The planes depend on the observed ray alone and not on a pose, so one object can be kept and
// reused while the poses change.
ccObservedRayPlanes::ccObservedRayPlanes(const ccVector<2>& m) {
    cameraRayPlanes(m, n1, n2);
}

void cfAddPointRayTerms(const ccVector<2>& m, const ccVector<3>& W, const ccVector<3>& t,
                        const ccMatrix<3>& R, double w, c3d_ptRayGenericPoly& acc) {
    const ccVector<3> K = R * W + t;
    // A point in the plane of the camera centre has no image at Z = 1, and its weight w / Kz^2
    // would overflow or swamp the sums, so it adds nothing. The absolute value lets points with
    // negative depth through.
    if (std::fabs(K.z()) <= 1e-15) {
        return;
    }
    addPair(cameraPair(ccObservedRayPlanes(m), W, K.z(), w), acc);
}

void cfAddPlatePointRayTerms(const ccVector<2>& m, const ccVector<3>& P, const ccMatrix<3>& R,
                             const ccVector<3>& t, double weight, c3d_ptRayZRotGenericPoly& acc) {
    addPair(platePair(ccObservedRayPlanes(m), P, R, t, weight), acc);
}

void cfAddPlatePointRayTerms(const ccVector<2>& m, const ccVector<3>& P, const ccMatrix<3>& R,
                             const ccVector<3>& t, double weight, c3d_ptRayGenericPoly& acc) {
    addPair(platePair(ccObservedRayPlanes(m), P, R, t, weight), acc);
}

void ccPointRayBatch::addPointRay(const ccObservedRayPlanes& planes, const ccVector<3>& W,
                                  double Kz, double w) {
    // Tested before the capacity check, so a skipped point neither takes a slot nor triggers a
    // flush.
    if (std::fabs(Kz) <= 1e-15) {
        return;
    }
    if (count_ == kCapacity) {
        flush();
    }
    pairs_[count_++] = cameraPair(planes, W, Kz, w);
}

void ccPointRayBatch::addPlatePointRay(const ccObservedRayPlanes& planes, const ccVector<3>& P,
                                       const ccMatrix<3>& R, const ccVector<3>& t, double weight) {
    // Makes room before storing, so a full batch stays pending until the next pair arrives or the
    // caller flushes.
    if (count_ == kCapacity) {
        flush();
    }
    pairs_[count_++] = platePair(planes, P, R, t, weight);
}

void ccPointRayBatch::flush() {
    const std::size_t count = count_;
    if (count == 0) {
        return;
    }
    // Cleared before anything below can throw: after a failure the pending pairs are dropped, and
    // a later flush cannot add them a second time. An empty batch returns earlier, even when it
    // has no accumulator.
    count_ = 0;
    if (acc_ == nullptr && zAcc_ == nullptr) {
        throw ccInvariantFailure(L"ccPointRayBatch: terms added without an accumulator");
    }
    // When both accumulators are set, acc_ receives the pairs and zAcc_ gets none.
    requireStatus(
        acc_ != nullptr
            ? c3d_ptRayGenericPoly_addPlanePairsWeighted(acc_, pairs_.data(), count)
            : c3d_ptRayZRotGenericPoly_addPlanePairsWeighted(zAcc_, pairs_.data(), count));
}

std::array<double, 4> cfGetZRotationPartialDerivatives(double theta, double tx, double ty,
                                                       double tz,
                                                       const c3d_ptRayZRotGenericPoly& acc) {
    // The kernel's polynomial is written in the tangent of the half angle, so theta is in radians
    // and T grows without bound as theta nears pi.
    const double T = std::tan(theta * 0.5);
    double DT = 0.0;
    double DTX = 0.0;
    double DTY = 0.0;
    double DTZ = 0.0;
    requireStatus(c3d_ptRayZRotGenericPoly_DT(&acc, T, tx, ty, tz, &DT));
    requireStatus(c3d_ptRayZRotGenericPoly_DTX(&acc, T, tx, ty, tz, &DTX));
    requireStatus(c3d_ptRayZRotGenericPoly_DTY(&acc, T, tx, ty, tz, &DTY));
    requireStatus(c3d_ptRayZRotGenericPoly_DTZ(&acc, T, tx, ty, tz, &DTZ));
    // Equal to cos^2(theta / 2). At theta = pi/2, T is 1 and s is 0.5, so the rotation entry is
    // scaled by 0.25 and the three translation entries by 0.5.
    const double s = 1.0 / (T * T + 1.0);
    return {DT * s * s, DTX * s, DTY * s, DTZ * s};
}

std::array<double, 4> cfGetZRotationPartialDerivatives(const cc3ZRotationXform& pose,
                                                       const c3d_ptRayZRotGenericPoly& acc) {
    const ccVector<3>& t = pose.translation();
    return cfGetZRotationPartialDerivatives(pose.angle(), t.x(), t.y(), t.z(), acc);
}

// The line-scan camera fit: a linear estimate of the planar line-scan map, its decomposition into
// a camera in the fit's fixed gauge, and the Levenberg-Marquardt refinement on pixel residuals.
#include "platform/kernel/line_scan_fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/core/exception.h"
#include "platform/core/nm_matrix.h"
#include "platform/core/solver.h"
#include "platform/kernel/attention.h"
#include "platform/kernel/line_scan_geometry.h"
#include "platform/kernel/status.h"

namespace {

// Least-squares systems whose smallest singular value falls below this fraction of the largest
// do not determine their unknowns (the normalised data make the columns of comparable size).
constexpr double kMinSingularRatio = 1e-10;

// Levenberg-Marquardt settings: stop at a residual far below any pixel noise (exact data then
// reach the rounding floor), allow enough iterations for a distant start.
constexpr double kTolF = 1e-11;  // pixels
constexpr double kTolX = 1e-14;  // relative step
constexpr long kMaxIter = 200;
constexpr long kMaxDampingIncreases = 12;
constexpr double kLambda0 = 1e-3;
constexpr double kFdStep = 1e-8;
constexpr double kLambdaMax = 1e16;

// Client and image coordinates centred and scaled so that the fit's unknowns are of order 1:
// client by the centroid and the RMS distance from it per axis, image axes by their mean and
// standard deviation.
struct Normalisation {
    ccVector<2> clientCentre;
    double clientScale = 1.0;
    double uCentre = 0.0;
    double uScale = 1.0;
    double vCentre = 0.0;
    double vScale = 1.0;
};

struct NormalisedData {
    Normalisation norm;
    std::vector<ccVector<2>> client;  // normalised client points
    std::vector<ccVector<2>> image;   // normalised image points
    double uMin = 0.0;                // the range of the normalised sensor pixels
    double uMax = 0.0;
};

bool normalise(const cmath_vect* image, const cmath_vect* client, std::size_t n,
               NormalisedData* data) {
    const double count = static_cast<double>(n);
    double cx = 0.0, cy = 0.0, mu = 0.0, mv = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        cx += client[i].x;
        cy += client[i].y;
        mu += image[i].x;
        mv += image[i].y;
    }
    cx /= count;
    cy /= count;
    mu /= count;
    mv /= count;
    double sw = 0.0, su = 0.0, sv = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = client[i].x - cx;
        const double dy = client[i].y - cy;
        sw += dx * dx + dy * dy;
        su += (image[i].x - mu) * (image[i].x - mu);
        sv += (image[i].y - mv) * (image[i].y - mv);
    }
    Normalisation& norm = data->norm;
    norm.clientCentre = ccVector<2>(cx, cy);
    norm.clientScale = std::sqrt(sw / (2.0 * count));
    norm.uCentre = mu;
    norm.uScale = std::sqrt(su / count);
    norm.vCentre = mv;
    norm.vScale = std::sqrt(sv / count);
    if (!(norm.clientScale > 0.0 && norm.uScale > 0.0 && norm.vScale > 0.0) ||
        !std::isfinite(norm.clientScale + norm.uScale + norm.vScale)) {
        return false;  // coincident client points, or an image axis that does not vary
    }
    data->client.resize(n);
    data->image.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        data->client[i] = ccVector<2>((client[i].x - cx) / norm.clientScale,
                                      (client[i].y - cy) / norm.clientScale);
        data->image[i] =
            ccVector<2>((image[i].x - mu) / norm.uScale, (image[i].y - mv) / norm.vScale);
    }
    const auto [lo, hi] = std::minmax_element(
        data->image.begin(), data->image.end(),
        [](const ccVector<2>& a, const ccVector<2>& b) { return a.x() < b.x(); });
    data->uMin = lo->x();
    data->uMax = hi->x();
    return true;
}

// Solves min |A x - b| by the SVD; false when A does not determine x.
bool leastSquares(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, Eigen::VectorXd* x) {
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd& sigma = svd.singularValues();
    if (!(sigma(sigma.size() - 1) > kMinSingularRatio * sigma(0))) {
        return false;
    }
    *x = svd.solve(b);
    return x->allFinite();
}

// The camera in the fit's gauge, in normalised units: the viewing plane perpendicular to the
// target, the motion in the target plane. psi turns the imaged line's direction d about Z,
// theta tilts the optical axis within the viewing plane; C is the camera centre at normalised
// scan line 0, m the motion per normalised scan line.
struct GaugeCamera {
    double psi = 0.0;
    double theta = 0.0;
    ccVector<3> centre;
    ccVector<2> motion;
    double offset = 0.0;
    double scale = 1.0;
    double k1 = 0.0;
    double k2 = 0.0;

    ccMatrix<3> rotation() const {
        const ccVector<3> d(std::cos(psi), std::sin(psi), 0.0);
        const ccVector<3> n(-std::sin(psi), std::cos(psi), 0.0);
        const ccVector<3> z(0.0, 0.0, 1.0);
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        // The camera axes in client coordinates are the rows: x along the sensor line, y the
        // viewing plane's normal, z the optical axis.
        return ccMatrix<3>::fromRows(c * d - s * z, n, s * d + c * z);
    }

    ccLineScanCamera camera() const {
        const ccMatrix<3> R = rotation();
        return ccLineScanCamera(R, -(R * centre), ccVector<3>(motion.x(), motion.y(), 0.0),
                                ccLineScanLens(offset, scale, k1, k2));
    }
};

// The parameter vector of the refinement: every gauge camera value but the one the gauge fixes
// (the distance Cz when it is known, else the lens scale).
constexpr int kAllParams = 11;
enum ParamIndex { kPsi, kTheta, kCx, kCy, kCz, kMx, kMy, kOffset, kScale, kK1, kK2 };

void pack(const GaugeCamera& g, int fixed, ccNMMatrix* x) {
    const double all[kAllParams] = {g.psi,        g.theta,      g.centre.x(), g.centre.y(),
                                    g.centre.z(), g.motion.x(), g.motion.y(), g.offset,
                                    g.scale,      g.k1,         g.k2};
    x->resize(kAllParams - 1, 1);
    for (int i = 0, j = 0; i < kAllParams; ++i) {
        if (i != fixed) {
            (*x)(j++, 0) = all[i];
        }
    }
}

GaugeCamera unpack(const ccNMMatrix& x, int fixed, const GaugeCamera& fixedValues) {
    double all[kAllParams] = {
        fixedValues.psi,        fixedValues.theta,      fixedValues.centre.x(),
        fixedValues.centre.y(), fixedValues.centre.z(), fixedValues.motion.x(),
        fixedValues.motion.y(), fixedValues.offset,     fixedValues.scale,
        fixedValues.k1,         fixedValues.k2};
    const double* v = x.data();
    for (int i = 0, j = 0; i < kAllParams; ++i) {
        if (i != fixed) {
            all[i] = v[j++];
        }
    }
    GaugeCamera g;
    g.psi = all[kPsi];
    g.theta = all[kTheta];
    g.centre = ccVector<3>(all[kCx], all[kCy], all[kCz]);
    g.motion = ccVector<2>(all[kMx], all[kMy]);
    g.offset = all[kOffset];
    g.scale = all[kScale];
    g.k1 = all[kK1];
    g.k2 = all[kK2];
    return g;
}

// The pixel residuals (predicted - observed, in pixels: u then v per point) of a gauge camera on
// the normalised data.
class LineScanRefinement : public ccLevMarSolve {
  public:
    LineScanRefinement(const NormalisedData& data, int fixed, const GaugeCamera& fixedValues)
        : ccLevMarSolve(kAllParams - 1, 2 * static_cast<long>(data.client.size()), kTolF, kTolX,
                        kMaxIter, kMaxDampingIncreases, kLambda0, kFdStep, kLambdaMax, true, false),
          data_(data),
          fixed_(fixed),
          fixedValues_(fixedValues) {}

    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override {
        const int32_t attention = csys_attention_check();
        if (attention < 0) {
            return attention;
        }
        const ccLineScanCamera camera = unpack(x, fixed_, fixedValues_).camera();
        double* out = y.data();
        const Normalisation& norm = data_.norm;
        for (std::size_t i = 0; i < data_.client.size(); ++i) {
            const ccVector<2> predicted = camera.clientToImage(data_.client[i]);
            out[2 * i] = norm.uScale * (predicted.x() - data_.image[i].x());
            out[2 * i + 1] = norm.vScale * (predicted.y() - data_.image[i].y());
        }
        return 0;
    }

  private:
    const NormalisedData& data_;
    int fixed_;
    GaugeCamera fixedValues_;
};

// The coarse camera (lens without distortion) from the linear estimate, in the gauge; h is the
// known normalised distance, or 0 when unknown.
int32_t coarseCamera(const NormalisedData& data, double h, GaugeCamera* out) {
    const std::size_t n = data.client.size();
    const auto rows = static_cast<Eigen::Index>(n);

    // The scan line, affine in the client point: v = a0 X + a1 Y + a2.
    Eigen::MatrixXd A(rows, 3);
    Eigen::VectorXd rhs(rows);
    for (std::size_t i = 0; i < n; ++i) {
        const auto r = static_cast<Eigen::Index>(i);
        A.row(r) << data.client[i].x(), data.client[i].y(), 1.0;
        rhs(r) = data.image[i].y();
    }
    Eigen::VectorXd a;
    if (!leastSquares(A, rhs, &a)) {
        return CLNSC_STATUS_SINGULAR;
    }
    const double rho = std::hypot(a(0), a(1));
    if (!(rho > 0.0)) {
        return CLNSC_STATUS_SINGULAR;
    }
    // v = (n . W - C_eta) / m_eta: n the viewing plane's normal, d the imaged line's direction.
    ccVector<2> nrm(a(0) / rho, a(1) / rho);
    ccVector<2> dir(nrm.y(), -nrm.x());
    double motionAcross = 1.0 / rho;
    double centreAcross = -a(2) / rho;

    // The pixel, a ratio of affine functions u = b . (X, Y, 1) / (c . (X, Y) + 1); affine below 6
    // points or when the ratio is not determined.
    Eigen::VectorXd bc = Eigen::VectorXd::Zero(5);
    bool rational = false;
    if (n >= 6) {
        Eigen::MatrixXd B(rows, 5);
        for (std::size_t i = 0; i < n; ++i) {
            const auto r = static_cast<Eigen::Index>(i);
            const double X = data.client[i].x();
            const double Y = data.client[i].y();
            const double u = data.image[i].x();
            B.row(r) << X, Y, 1.0, -u * X, -u * Y;
            rhs(r) = u;
        }
        rational = leastSquares(B, rhs, &bc);
    }
    if (!rational) {
        for (std::size_t i = 0; i < n; ++i) {
            rhs(static_cast<Eigen::Index>(i)) = data.image[i].x();
        }
        Eigen::VectorXd b;
        if (!leastSquares(A, rhs, &b)) {
            return CLNSC_STATUS_SINGULAR;
        }
        bc.setZero();
        bc.head(3) = b;
    }
    // The pixel depends on the client point only through xi' = d . W - mu n . W (the position
    // along the imaged line, sheared by the motion's component along it, mu = m_d / m_eta), so its
    // gradient at the centroid gives mu.
    const ccVector<2> grad(bc(0) - bc(2) * bc(3), bc(1) - bc(2) * bc(4));
    const double along = grad.dot(dir);
    if (!(std::fabs(along) > 1e-9 * grad.length())) {
        return CLNSC_STATUS_SINGULAR;
    }
    const double mu = -grad.dot(nrm) / along;

    // The sensor line as a 1D homography of xi': u (gamma1 xi' + 1) = beta1 xi' + beta0.
    std::vector<double> xi(n);
    Eigen::MatrixXd H(rows, 3);
    for (std::size_t i = 0; i < n; ++i) {
        const auto r = static_cast<Eigen::Index>(i);
        xi[i] = dir.dot(data.client[i]) - mu * nrm.dot(data.client[i]);
        const double u = data.image[i].x();
        H.row(r) << xi[i], 1.0, -u * xi[i];
        rhs(r) = u;
    }
    Eigen::VectorXd hom;
    if (!leastSquares(H, rhs, &hom)) {
        return CLNSC_STATUS_SINGULAR;
    }
    double beta1 = hom(0);
    const double beta0 = hom(1);
    double gamma1 = hom(2);

    // A 1D pinhole at (xi'0, Cz) in the viewing plane, tilted by theta, with focal length f and
    // principal point up (pixels, normalised): (u - up) / f = (A xi' + B) / (f (gamma1 xi' + 1)),
    // matched to (Kx, Kz) = kappa (A xi' + B, f (gamma1 xi' + 1)). The principal point starts at
    // the middle of the observed pixels; the refinement frees it.
    const double up = 0.5 * (data.uMin + data.uMax);
    double Acoef = beta1 - up * gamma1;
    const double Bcoef = beta0 - up;
    double E = gamma1 * Bcoef - Acoef;  // Cz = f E / (A^2 + f^2 gamma1^2)
    if (E > 0.0) {
        // The camera on the negative-Z side with a positive focal length needs E < 0: take the
        // camera turned half a turn about its optical axis (n, d and xi' change sign).
        nrm = -nrm;
        dir = -dir;
        motionAcross = -motionAcross;
        centreAcross = -centreAcross;
        beta1 = -beta1;
        gamma1 = -gamma1;
        Acoef = -Acoef;
        E = -E;
    }
    if (!(E < 0.0) || Acoef == 0.0) {
        return CLNSC_STATUS_SINGULAR;  // the camera in the target plane, or looking along it
    }

    double f = data.uMax - data.uMin;
    if (h > 0.0) {
        // |Cz| = f |E| / (A^2 + f^2 gamma1^2) = h has two roots in f; the smaller focal length
        // tilts the optical axis less (tan theta = f gamma1 / A). When the distance is out of reach
        // take the farthest placement.
        const double e = -E;
        const double disc = e * e - 4.0 * h * h * gamma1 * gamma1 * Acoef * Acoef;
        f = disc >= 0.0 ? 2.0 * h * Acoef * Acoef / (e + std::sqrt(disc))
                        : e / (2.0 * h * gamma1 * gamma1);
    }
    if (!(f > 0.0) || !std::isfinite(f)) {
        return CLNSC_STATUS_SINGULAR;
    }
    const double kappa = 1.0 / std::hypot(Acoef, f * gamma1);
    const double c = kappa * Acoef;
    const double s = kappa * f * gamma1;
    const double xi0 = -kappa * (c * Bcoef + s * f);
    const double cz = kappa * (s * Bcoef - c * f);

    GaugeCamera g;
    g.psi = std::atan2(dir.y(), dir.x());
    g.theta = std::atan2(s, c);
    const double motionAlong = mu * motionAcross;
    const double centreAlong = xi0 + mu * centreAcross;
    const ccVector<2> centre = centreAlong * dir + centreAcross * nrm;
    g.centre = ccVector<3>(centre.x(), centre.y(), h > 0.0 ? -h : cz);
    g.motion = motionAlong * dir + motionAcross * nrm;
    g.scale = 1.0 / f;
    g.offset = -up / f;
    *out = g;
    return CSYS_STATUS_OK;
}

// The gauge camera in the caller's units: undo the normalisation.
clnsc_lineScanCameraUnconstrainedCalibrationParams physicalCamera(const GaugeCamera& g,
                                                                  const Normalisation& norm,
                                                                  int32_t* status) {
    const ccMatrix<3> R = g.rotation();
    const double sw = norm.clientScale;
    const ccVector<3> motion(sw * g.motion.x() / norm.vScale, sw * g.motion.y() / norm.vScale, 0.0);
    const ccVector<3> centre = ccVector<3>(norm.clientCentre.x(), norm.clientCentre.y(), 0.0) +
                               sw * g.centre - norm.vCentre * motion;
    const ccVector<3> t = -(R * centre);

    clnsc_lineScanCameraUnconstrainedCalibrationParams p{};
    clnsc_lineScanCameraUnconstrainedCalibrationParams_construct(&p);
    p.distortion.scale = g.scale / norm.uScale;
    p.distortion.offset = g.offset - g.scale * norm.uCentre / norm.uScale;
    p.distortion.firstCoefficient = g.k1;
    p.distortion.secondCoefficient = g.k2;
    cmath_xform3Linear pose{};
    for (int i = 0; i < 9; ++i) {
        pose.m[i] = R(i / 3, i % 3);
    }
    pose.t[0] = t.x();
    pose.t[1] = t.y();
    pose.t[2] = t.z();
    *status = cmath_xform3Rigid_setXform3Linear(&p.cameraPoseInverse, &pose);
    p.scannerMotion = cmath_vect3{motion.x(), motion.y(), motion.z()};
    return p;
}

int32_t fit(const cmath_vect* image, const cmath_vect* client, std::size_t n, bool useDistance,
            double distance, ccLineScanFitResult* result) {
    NormalisedData data;
    if (!normalise(image, client, n, &data)) {
        return CLNSC_STATUS_SINGULAR;
    }
    const double h = useDistance ? distance / data.norm.clientScale : 0.0;
    GaugeCamera start;
    int32_t status = coarseCamera(data, h, &start);
    if (status < 0) {
        return status;
    }

    const int fixed = useDistance ? kCz : kScale;
    LineScanRefinement solver(data, fixed, start);
    ccNMMatrix x;
    pack(start, fixed, &x);
    solver.setX(x);
    const long stop = solver.minimize();
    if (stop < 0) {
        return csys_status_from(stop);
    }
    const GaugeCamera refined = unpack(solver.getX(), fixed, start);

    const clnsc_lineScanCameraUnconstrainedCalibrationParams camera =
        physicalCamera(refined, data.norm, &status);
    if (status < 0) {
        return CLNSC_STATUS_SINGULAR;
    }
    // The residuals of the camera as stored, in the caller's units.
    ccLineScanCamera stored;
    status = ccLineScanCamera::fromParams(camera, &stored);
    if (status < 0) {
        return status;
    }
    double sum = 0.0;
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const ccVector<2> predicted = stored.clientToImage(ccVector<2>(client[i].x, client[i].y));
        const double e2 = (predicted - ccVector<2>(image[i].x, image[i].y)).squaredLength();
        sum += e2;
        largest = std::max(largest, e2);
    }
    if (!std::isfinite(sum)) {
        return CLNSC_STATUS_SINGULAR;
    }
    result->camera = camera;
    result->rms = std::sqrt(sum / static_cast<double>(n));
    result->maxError = std::sqrt(largest);
    return CSYS_STATUS_OK;
}

}  // namespace

int32_t cfFitLineScanCamera(const cmath_vect* image, const cmath_vect* client, std::size_t n,
                            bool useDistance, double distance, ccLineScanFitResult* result) {
    if (result == nullptr || (n > 0 && (image == nullptr || client == nullptr))) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (n < 4) {
        return CLNSC_STATUS_TOO_FEW_POINTS;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(image[i].x) || !std::isfinite(image[i].y) ||
            !std::isfinite(client[i].x) || !std::isfinite(client[i].y)) {
            return CSYS_STATUS_NON_FINITE;
        }
    }
    if (useDistance && !(distance > 0.0 && std::isfinite(distance))) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    try {
        return fit(image, client, n, useDistance, distance, result);
    } catch (const ccOperationCancelled&) {
        return CSYS_STATUS_CANCELLED;
    } catch (const ccNMMatrix::unstableErr&) {
        return CSYS_STATUS_UNSTABLE;
    } catch (const ccMathError::Singular&) {
        return CLNSC_STATUS_SINGULAR;
    } catch (const std::bad_alloc&) {
        return CSYS_STATUS_OUT_OF_MEMORY;
    } catch (...) {
        return CSYS_STATUS_FAILURE;
    }
}

extern "C" {

int32_t clnsc_xformLineScan_initPoints(clnsc_xformLineScan* x, const cstd_vector_cmath_vect* to,
                                       const cstd_vector_cmath_vect* from, int32_t useValue,
                                       double value) {
    if (x == nullptr || to == nullptr || from == nullptr || (useValue != 0 && useValue != 1)) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    const cmath_vect* image = nullptr;
    const cmath_vect* client = nullptr;
    std::size_t nImage = 0;
    std::size_t nClient = 0;
    int32_t status = cstd_vector_cmath_vect_getBeginSizeConst(to, &image, &nImage);
    if (status < 0) {
        return status;
    }
    status = cstd_vector_cmath_vect_getBeginSizeConst(from, &client, &nClient);
    if (status < 0) {
        return status;
    }
    if (nImage != nClient) {
        return CLNSC_STATUS_SIZE_MISMATCH;
    }
    ccLineScanFitResult fitted{};
    status = cfFitLineScanCamera(image, client, nImage, useValue == 1, value, &fitted);
    if (status < 0) {
        return status;
    }
    x->cameraParams = fitted.camera;
    x->w2i = 1;
    return CSYS_STATUS_OK;
}
}

// The line-scan camera fit: a linear estimate of the planar line-scan map, its decomposition into
// a camera in the fit's fixed gauge, and the Levenberg-Marquardt refinement on pixel residuals.
#include "platform/kernel/line_scan_fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/nm_matrix.h"
#include "platform/base/solver.h"
#include "platform/base/status.h"
#include "platform/kernel/line_scan_geometry.h"

namespace {

// Least-squares systems whose smallest singular value falls below this fraction of the largest
// do not determine their unknowns (the normalised data make the columns of comparable size).
constexpr double kMinSingularRatio = 1e-10;

// Levenberg-Marquardt settings: stop at a residual far below any pixel noise (exact data then
// reach the rounding floor), allow enough iterations for a distant start.
constexpr double kTolF = 1e-11;  // pixels
constexpr double kTolX = 1e-10;  // relative step
constexpr long kMaxIter = 200;
// With noise the principal point is only weakly determined: the cost is nearly flat along it, and
// the solver may creep there for long after the image residuals have settled. The final stage
// therefore runs in rounds of this many iterations and ends when a round lowers the RMS residual
// by less than kRoundGain of itself (the map then changes by a negligible fraction of the noise).
constexpr long kRoundIter = 10;
constexpr int kMaxRounds = 20;
constexpr double kRoundGain = 1e-4;
constexpr long kMaxDampingIncreases = 12;
// The fewest points from which the lens is fitted: 20 image coordinates for 10 unknowns.
constexpr std::size_t kLensPoints = 10;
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

// The planar line-scan map in the coordinates the data determine directly, the refinement's
// unknowns (normalised units):
//   v = a0 X + a1 Y + a2                               the scan line
//   xi' = d . W - mu n . W                             the position along the imaged line (d, n
//                                                      from a), sheared by the motion along it
//   u' = (beta1 xi' + beta0) / (gamma1 xi' + 1)        the undistorted pixel: a 1D homography
//   u = up + f g^-1((u' - up) / f)                     the lens about the principal point up
// A camera in the gauge follows from these in closed form (decompose). Refining these rather
// than the camera's angles and centre keeps the one weakly determined direction of a flat
// target, the principal point (seen only through the lens coefficients), a single straight
// coordinate: in camera terms it is a curved valley along which the solver would creep.
struct LineMap {
    double a0 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double mu = 0.0;
    double beta1 = 0.0;
    double beta0 = 0.0;
    double gamma1 = 0.0;
    double up = 0.0;
    double k1 = 0.0;
    double k2 = 0.0;
};

// The unknowns of a refinement stage: the geometry alone (the scan line, the shear and the
// homography, 7), with the lens coefficients (9), or with the principal point too (10). What a
// stage leaves out keeps the value of `fixed`.
enum class Unknowns { eGeometry = 7, eLens = 9, eAll = 10 };

void pack(const LineMap& m, Unknowns which, ccNMMatrix* x) {
    const double all[10] = {m.a0, m.a1, m.a2, m.mu, m.beta1, m.beta0, m.gamma1, m.k1, m.k2, m.up};
    const long n = static_cast<long>(which);
    x->resize(n, 1);
    for (long i = 0; i < n; ++i) {
        (*x)(i, 0) = all[i];
    }
}

LineMap unpack(const ccNMMatrix& x, const LineMap& fixed) {
    double all[10] = {fixed.a0,    fixed.a1,     fixed.a2, fixed.mu, fixed.beta1,
                      fixed.beta0, fixed.gamma1, fixed.k1, fixed.k2, fixed.up};
    for (long i = 0; i < x.rows(); ++i) {
        all[i] = x.data()[i];
    }
    LineMap m;
    m.a0 = all[0];
    m.a1 = all[1];
    m.a2 = all[2];
    m.mu = all[3];
    m.beta1 = all[4];
    m.beta0 = all[5];
    m.gamma1 = all[6];
    m.k1 = all[7];
    m.k2 = all[8];
    m.up = all[9];
    return m;
}

// The gauge's remaining choice: the known normalised distance h (> 0), or else the focal length
// f (normalised pixels).
struct Gauge {
    double h = 0.0;
    double f = 1.0;
};

// The camera in the gauge with the map m; false when m has none (the scan line does not vary,
// the camera would lie in the target plane or look along it).
bool decompose(const LineMap& m, const Gauge& gauge, GaugeCamera* out) {
    const double rho = std::hypot(m.a0, m.a1);
    if (!(rho > 0.0)) {
        return false;
    }
    // v = (n . W - C_eta) / m_eta.
    ccVector<2> nrm(m.a0 / rho, m.a1 / rho);
    ccVector<2> dir(nrm.y(), -nrm.x());
    double motionAcross = 1.0 / rho;
    double centreAcross = -m.a2 / rho;
    double beta1 = m.beta1;
    double gamma1 = m.gamma1;

    // A 1D pinhole at (xi'0, Cz) in the viewing plane, tilted by theta, with focal length f and
    // principal point up: (u' - up) / f = (A xi' + B) / (f (gamma1 xi' + 1)), matched to
    // (Kx, Kz) = kappa (A xi' + B, f (gamma1 xi' + 1)).
    double A = beta1 - m.up * gamma1;
    const double B = m.beta0 - m.up;
    double E = gamma1 * B - A;  // Cz = f E / (A^2 + f^2 gamma1^2)
    if (E > 0.0) {
        // The camera on the negative-Z side with a positive focal length needs E < 0: take the
        // camera turned half a turn about its optical axis (n, d and xi' change sign).
        nrm = -nrm;
        dir = -dir;
        motionAcross = -motionAcross;
        centreAcross = -centreAcross;
        beta1 = -beta1;
        gamma1 = -gamma1;
        A = -A;
        E = -E;
    }
    if (!(E < 0.0) || A == 0.0) {
        return false;
    }
    double f = gauge.f;
    if (gauge.h > 0.0) {
        // |Cz| = f |E| / (A^2 + f^2 gamma1^2) = h has two roots in f; the smaller focal length
        // tilts the optical axis less (tan theta = f gamma1 / A). When the distance is out of
        // reach take the farthest placement.
        const double e = -E;
        const double h = gauge.h;
        const double disc = e * e - 4.0 * h * h * gamma1 * gamma1 * A * A;
        f = disc >= 0.0 ? 2.0 * h * A * A / (e + std::sqrt(disc)) : e / (2.0 * h * gamma1 * gamma1);
    }
    if (!(f > 0.0) || !std::isfinite(f)) {
        return false;
    }
    const double kappa = 1.0 / std::hypot(A, f * gamma1);
    const double c = kappa * A;
    const double s = kappa * f * gamma1;
    const double xi0 = -kappa * (c * B + s * f);
    const double cz = kappa * (s * B - c * f);

    GaugeCamera g;
    g.psi = std::atan2(dir.y(), dir.x());
    g.theta = std::atan2(s, c);
    const ccVector<2> centre = (xi0 + m.mu * centreAcross) * dir + centreAcross * nrm;
    g.centre = ccVector<3>(centre.x(), centre.y(), gauge.h > 0.0 ? -gauge.h : cz);
    g.motion = (m.mu * motionAcross) * dir + motionAcross * nrm;
    g.scale = 1.0 / f;
    g.offset = -m.up / f;
    g.k1 = m.k1;
    g.k2 = m.k2;
    *out = g;
    return true;
}

// The pixel residuals (predicted - observed, in pixels: u then v per point) of the map's camera
// on the normalised data.
class LineScanRefinement : public ccLevMarSolve {
  public:
    LineScanRefinement(const NormalisedData& data, const Gauge& gauge, const LineMap& fixed,
                       Unknowns which)
        : ccLevMarSolve(static_cast<long>(which), 2 * static_cast<long>(data.client.size()), kTolF,
                        kTolX, kMaxIter, kMaxDampingIncreases, kLambda0, kFdStep, kLambdaMax, true,
                        false),
          data_(data),
          gauge_(gauge),
          fixed_(fixed) {}

    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override {
        const int32_t attention = csys_attention_check();
        if (attention < 0) {
            return attention;
        }
        GaugeCamera g;
        if (!decompose(unpack(x, fixed_), gauge_, &g)) {
            y.fill(std::numeric_limits<double>::quiet_NaN());  // no camera: the solver rejects x
            return 0;
        }
        const ccLineScanCamera camera = g.camera();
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
    Gauge gauge_;
    LineMap fixed_;
};

// Refines m with at most maxIter iterations; false when the run ended on a failing evaluation
// (its status in *status). *stop is the solver's stop reason.
bool refine(const NormalisedData& data, const Gauge& gauge, Unknowns which, long maxIter,
            LineMap* m, long* stop, int32_t* status) {
    LineScanRefinement solver(data, gauge, *m, which);
    solver.nIter(maxIter);
    ccNMMatrix x;
    pack(*m, which, &x);
    solver.setX(x);
    *stop = solver.minimize();
    if (*stop < 0) {
        *status = csys_status_from(*stop);
        return false;
    }
    *m = unpack(solver.getX(), *m);
    return true;
}

// The RMS pixel residual of the map's camera over the data (infinite when it has none).
double rmsResidual(const NormalisedData& data, const Gauge& gauge, const LineMap& m) {
    GaugeCamera g;
    if (!decompose(m, gauge, &g)) {
        return std::numeric_limits<double>::infinity();
    }
    const ccLineScanCamera camera = g.camera();
    double sum = 0.0;
    for (std::size_t i = 0; i < data.client.size(); ++i) {
        const ccVector<2> d = camera.clientToImage(data.client[i]) - data.image[i];
        const double du = data.norm.uScale * d.x();
        const double dv = data.norm.vScale * d.y();
        sum += du * du + dv * dv;
    }
    return std::sqrt(sum / static_cast<double>(data.client.size()));
}

// The linear estimate of the map (lens without distortion).
int32_t linearEstimate(const NormalisedData& data, LineMap* out) {
    const std::size_t n = data.client.size();
    const auto rows = static_cast<Eigen::Index>(n);

    // The scan line, affine in the client point.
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
    const ccVector<2> nrm(a(0) / rho, a(1) / rho);
    const ccVector<2> dir(nrm.y(), -nrm.x());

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
    // The pixel depends on the client point only through xi', so its gradient at the centroid is
    // along grad xi' = d - mu n.
    const ccVector<2> grad(bc(0) - bc(2) * bc(3), bc(1) - bc(2) * bc(4));
    const double along = grad.dot(dir);
    if (!(std::fabs(along) > 1e-9 * grad.length())) {
        return CLNSC_STATUS_SINGULAR;
    }
    const double mu = -grad.dot(nrm) / along;

    // The sensor line as a 1D homography of xi': u (gamma1 xi' + 1) = beta1 xi' + beta0.
    Eigen::MatrixXd H(rows, 3);
    for (std::size_t i = 0; i < n; ++i) {
        const auto r = static_cast<Eigen::Index>(i);
        const double xi = dir.dot(data.client[i]) - mu * nrm.dot(data.client[i]);
        const double u = data.image[i].x();
        H.row(r) << xi, 1.0, -u * xi;
        rhs(r) = u;
    }
    Eigen::VectorXd hom;
    if (!leastSquares(H, rhs, &hom)) {
        return CLNSC_STATUS_SINGULAR;
    }
    LineMap m;
    m.a0 = a(0);
    m.a1 = a(1);
    m.a2 = a(2);
    m.mu = mu;
    m.beta1 = hom(0);
    m.beta0 = hom(1);
    m.gamma1 = hom(2);
    // The principal point starts at the middle of the observed pixels; the refinement frees it.
    m.up = 0.5 * (data.uMin + data.uMax);
    *out = m;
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
    LineMap start;
    int32_t status = linearEstimate(data, &start);
    if (status < 0) {
        return status;
    }
    Gauge gauge;
    gauge.h = useDistance ? distance / data.norm.clientScale : 0.0;
    gauge.f = data.uMax - data.uMin;  // without a distance: the observed span, about 53 degrees
    GaugeCamera camera;
    if (!decompose(start, gauge, &camera)) {
        return CLNSC_STATUS_SINGULAR;
    }

    // The principal point has no effect on the pixels while the lens coefficients are 0, so it
    // is held at its start until they have been found; then everything is refined together, in
    // rounds (kRoundIter), each with a solver of its own whose damping has not been set by an
    // earlier, distant start. Below kLensPoints the points cannot tell a lens from the geometry:
    // the lens then stays without distortion.
    LineMap m = start;
    long stop = 0;
    const bool lens = n >= kLensPoints;
    if (!refine(data, gauge, lens ? Unknowns::eLens : Unknowns::eGeometry, kMaxIter, &m, &stop,
                &status)) {
        return status;
    }
    double rms = rmsResidual(data, gauge, m);
    for (int round = 0; lens && round < kMaxRounds; ++round) {
        if (!refine(data, gauge, Unknowns::eAll, kRoundIter, &m, &stop, &status)) {
            return status;
        }
        const double next = rmsResidual(data, gauge, m);
        if (stop != ccFSolver::eIterationLimit || !(rms - next > kRoundGain * rms)) {
            break;
        }
        rms = next;
    }
    if (!decompose(m, gauge, &camera)) {
        return CLNSC_STATUS_SINGULAR;
    }
    const clnsc_lineScanCameraUnconstrainedCalibrationParams fitted =
        physicalCamera(camera, data.norm, &status);
    if (status < 0) {
        return CLNSC_STATUS_SINGULAR;
    }
    // The residuals of the camera as stored, in the caller's units.
    ccLineScanCamera stored;
    status = ccLineScanCamera::fromParams(fitted, &stored);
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
    result->camera = fitted;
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

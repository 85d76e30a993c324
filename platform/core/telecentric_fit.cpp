#include "platform/core/telecentric_fit.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/nm_matrix.h"
#include "platform/core/angle_vect.h"
#include "platform/core/statistics.h"

namespace {

// A ratio below which two magnitudes of the decomposition are taken as zero: far above the
// rounding of an exactly degenerate map (about 1e-16), far below any camera that can be built.
constexpr double kDegenerate = 1e-12;

void pollStopRequest() {
    cfThrowExceptionOnFailure(csys_attention_check());
}

bool finite(const ccVector<2>& v) {
    return std::isfinite(v.x()) && std::isfinite(v.y());
}

bool finite(const ccVector<3>& v) {
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

bool finite(const ccXform<3>& x) {
    for (int r = 0; r < 3; ++r) {
        if (!finite(x.matrix().row(r))) {
            return false;
        }
    }
    return finite(x.translation());
}

double frobeniusNorm(const ccMatrix<3>& m) {
    double sum = 0.0;
    for (int r = 0; r < 3; ++r) {
        sum += m.row(r).squaredLength();
    }
    return std::sqrt(sum);
}

// The conditioning scale of a fit's points: s = sqrt(n) / sigma over the n X and Y values
// (s = 1 for at most 2 values or sigma = 0).
double conditioningScale(const std::vector<ccVector<3>>& points) {
    ccStatistics spread;
    for (const ccVector<3>& p : points) {
        spread.add(p.x());
        spread.add(p.y());
    }
    if (spread.count() > 2 && spread.stdDev() > 0.0) {
        return std::sqrt(static_cast<double>(spread.count())) / spread.stdDev();
    }
    return 1.0;
}

// The weighted least-squares rows c_k of targets[k] ~ c_k . (s X, s Y, s Z, 1), one normal
// matrix A = sum w h h^T for all of them (ccNMMatrix::solve, symmetric, condition limit 1e12).
// The sums are kept in plain arrays (the upper triangle of A) and copied into the matrices once:
// this loop is the cost of the closed-form calibration. Polls the stop request at points 0, 128,
// ...; lengths are the caller's to check.
ccNMMatrix solveRows(const std::vector<ccVector<3>>& points, double s,
                     const std::vector<double>& weights,
                     std::initializer_list<const std::vector<double>*> targets) {
    const std::vector<const std::vector<double>*> rhs(targets);
    const std::size_t k = rhs.size();
    double a[4][4] = {};
    std::vector<std::array<double, 4>> b(k, std::array<double, 4>{});
    for (std::size_t j = 0; j < points.size(); ++j) {
        if (j % 128 == 0) {
            pollStopRequest();
        }
        const ccVector<3> p = points[j] * s;
        const double h[4] = {p.x(), p.y(), p.z(), 1.0};
        const double w = weights[j];
        for (int r = 0; r < 4; ++r) {
            const double wh = w * h[r];
            for (int c = r; c < 4; ++c) {
                a[r][c] += wh * h[c];
            }
            for (std::size_t i = 0; i < k; ++i) {
                b[i][r] += wh * (*rhs[i])[j];
            }
        }
    }
    ccNMMatrix A(4, 4);
    ccNMMatrix B(static_cast<long>(k), 4);
    for (int r = 0; r < 4; ++r) {
        for (int c = r; c < 4; ++c) {
            A(r, c) = a[r][c];
            A(c, r) = a[r][c];
        }
        for (std::size_t i = 0; i < k; ++i) {
            B(static_cast<long>(i), r) = b[i][r];
        }
    }
    double cond = 0.0;
    return ccNMMatrix::solve(A, B, true, cond, 1e12);
}

}  // namespace

ccTelecentricInputFault cfTelecentricCheckInput(
    const std::vector<std::vector<ccCrspPairWeighted>>& views,
    const std::vector<ccXform<3>>& poses) {
    const std::size_t n = std::min(views.size(), poses.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!finite(poses[i])) {
            return {ccTelecentricInputFault::eNonFinitePose, i, 0};
        }
        // Scale-free: a pose in millimetres and one in metres are judged alike.
        const ccMatrix<3>& m = poses[i].matrix();
        const double norm = frobeniusNorm(m);
        if (!(std::fabs(m.determinant()) > kDegenerate * norm * norm * norm)) {
            return {ccTelecentricInputFault::eSingularPose, i, 0};
        }
        for (std::size_t j = 0; j < views[i].size(); ++j) {
            const ccCrspPairWeighted& c = views[i][j];
            if (!finite(c.image()) || !finite(c.physical3D())) {
                return {ccTelecentricInputFault::eNonFinitePoint, i, j};
            }
            if (!std::isfinite(c.weight()) || c.weight() < 0.0) {
                return {ccTelecentricInputFault::eBadWeight, i, j};
            }
        }
    }
    return {};
}

std::array<double, 4> cfTelecentricSolveAffineRow(const std::vector<ccVector<3>>& points,
                                                  const std::vector<double>& weights,
                                                  const std::vector<double>& targets) {
    if (points.size() != weights.size() || points.size() != targets.size()) {
        throw ccInvariantFailure(L"points, weights and targets differ in length");
    }
    const ccNMMatrix X = solveRows(points, 1.0, weights, {&targets});
    return {X(0, 0), X(0, 1), X(0, 2), X(0, 3)};
}

std::array<double, 4> cfTelecentricFitAffineRow(const std::vector<ccVector<3>>& points,
                                                const std::vector<double>& weights,
                                                const std::vector<double>& targets) {
    if (points.size() != weights.size() || points.size() != targets.size()) {
        throw ccInvariantFailure(L"points, weights and targets differ in length");
    }
    const double s = conditioningScale(points);
    const ccNMMatrix c = solveRows(points, s, weights, {&targets});
    return {s * c(0, 0), s * c(0, 1), s * c(0, 2), c(0, 3)};
}

ccXform<3> cfTelecentricAffineMap(const std::vector<std::vector<ccCrspPairWeighted>>& views,
                                  const std::vector<ccXform<3>>& poses) {
    if (views.size() != poses.size()) {
        throw ccInvariantFailure(L"views and poses differ in length");
    }
    std::vector<ccVector<3>> world;
    std::vector<double> weights;
    std::vector<double> imageX;
    std::vector<double> imageY;
    for (std::size_t i = 0; i < views.size(); ++i) {
        for (const ccCrspPairWeighted& c : views[i]) {
            world.push_back(poses[i] * c.physical3D());
            weights.push_back(c.weight());
            imageX.push_back(c.image().x());
            imageY.push_back(c.image().y());
        }
    }
    // The two rows share their points and weights, hence the scale and the normal matrix: both
    // are computed once, and the two right-hand sides solved together. Each row is what
    // cfTelecentricFitAffineRow gives for it.
    const double s = conditioningScale(world);
    const ccNMMatrix c = solveRows(world, s, weights, {&imageX, &imageY});
    const ccXform<3> T(ccMatrix<3>(s * c(0, 0), s * c(0, 1), s * c(0, 2), s * c(1, 0), s * c(1, 1),
                                   s * c(1, 2), 0.0, 0.0, 1.0),
                       ccVector<3>(c(0, 3), c(1, 3), 0.0));
    pollStopRequest();
    return T;
}

ccMatrix<3> cfTelecentricRotation(const ccMatrix<3>& M) {
    const ccVector<3> u = M.row(0);
    const ccVector<3> v = M.row(1);
    const double uNorm = u.length();
    const double vNorm = v.length();
    // Written as negations so that a NaN row fails the test too.
    if (!(vNorm > kDegenerate * uNorm) || !(vNorm > 0.0)) {
        throw ccMathError::Singular(
            L"telecentric affine map: the image y does not depend on the world position "
            L"(|v| == 0)");
    }
    const ccVector<3> vHat = v / vNorm;
    const ccVector<3> uPerp = u - u.dot(vHat) * vHat;  // u without its part along v
    const double uPerpNorm = uPerp.length();
    if (!(uPerpNorm > kDegenerate * uNorm) || !(uPerpNorm > 0.0)) {
        throw ccMathError::Singular(
            L"telecentric affine map: the image x and y rows are parallel (|u'| == 0)");
    }
    const ccVector<3> uHat = uPerp / uPerpNorm;
    const ccVector<3> w = uHat.cross(vHat);  // the viewing direction
    return ccMatrix<3>::fromRows(uHat, vHat, w);
}

ccTelecentricDecomposition cfTelecentricDecompose(const ccXform<3>& T) {
    const ccMatrix<3>& M = T.matrix();
    const ccMatrix<3> R = cfTelecentricRotation(M);
    // M's last row is (0, 0, 1), so det M is the 2x2 minor of u and v in X and Y: zero when the
    // viewing direction u x v lies in the world plane Z = 0.
    const double det = M.determinant();
    if (!(std::fabs(det) > kDegenerate * M.row(0).length() * M.row(1).length())) {
        throw ccMathError::Singular(
            L"telecentric affine map: the viewing direction is parallel to the world plane "
            L"Z = 0 (det M == 0)");
    }
    const ccXform<3> E(R, R * (M.inverse() * T.translation()));
    return ccTelecentricDecomposition{R, E, T * E.inverse()};
}

ccTelecentricCalibration cfTelecentricCalibrationFromAffine(ccXform<3> T, bool useCameraHeight,
                                                            double cameraHeight) {
    if (useCameraHeight) {
        ccVector<3> t = T.translation();
        t.z(cameraHeight);
        T.translation(t);
    }
    const ccTelecentricDecomposition parts = cfTelecentricDecompose(T);
    const ccXform<3>& K = parts.intrinsic;
    const ccCalib2ParamsIntrinsic intrinsic(ccVector<2>(K.matrix()(0, 0), K.matrix()(1, 1)),
                                            K.matrix()(0, 1),
                                            ccVector<2>(K.translation().x(), K.translation().y()),
                                            cc2XformCalib2Defs::eTelecentric, {});
    const ccCalib2ParamsExtrinsic extrinsic(cc3AngleVect(parts.rotation),
                                            parts.worldToCamera.translation());
    return ccTelecentricCalibration{intrinsic, extrinsic, parts.worldToCamera};
}

void cfTelecentricImageErrors(const std::vector<std::vector<ccCrspPairWeighted>>& views,
                              const std::vector<ccXform<3>>& poses,
                              const ccCalib2ParamsIntrinsic& intrinsic,
                              const ccXform<3>& worldToCamera, std::vector<double>& rms,
                              std::vector<double>& max) {
    if (views.size() != poses.size()) {
        throw ccInvariantFailure(L"views and poses differ in length");
    }
    std::vector<double> rmsOut;
    std::vector<double> maxOut;
    rmsOut.reserve(views.size());
    maxOut.reserve(views.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        pollStopRequest();
        const ccXform<3> plateToCamera = worldToCamera * poses[i];
        double maxD = 0.0;
        double sumW = 0.0;
        double sumWD2 = 0.0;
        for (std::size_t j = 0; j < views[i].size(); ++j) {
            if (j % 128 == 0) {
                pollStopRequest();
            }
            const ccCrspPairWeighted& c = views[i][j];
            const ccVector<3> q = plateToCamera * c.physical3D();
            const ccVector<2> predicted = intrinsic.mapPoint(ccVector<2>(q.x(), q.y()));
            // Pixel distances are far from overflow: no need for hypot.
            const double d = std::sqrt((c.image() - predicted).squaredLength());
            maxD = std::max(maxD, d);
            sumW += c.weight();
            sumWD2 += c.weight() * d * d;
        }
        rmsOut.push_back(sumW != 0.0 ? std::sqrt(sumWD2 / sumW) : 0.0);
        maxOut.push_back(maxD);
    }
    rms = std::move(rmsOut);
    max = std::move(maxOut);
}

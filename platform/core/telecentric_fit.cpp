#include "platform/core/telecentric_fit.h"

#include <cmath>
#include <utility>

#include "platform/core/angle_vect.h"
#include "platform/core/exception.h"
#include "platform/core/nm_matrix.h"
#include "platform/core/statistics.h"
#include "platform/kernel/attention.h"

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
    ccNMMatrix A(4, 4);
    ccNMMatrix B(1, 4);
    for (std::size_t j = 0; j < points.size(); ++j) {
        if (j % 128 == 0) {
            pollStopRequest();
        }
        const ccVector<3>& p = points[j];
        const double h[4] = {p.x(), p.y(), p.z(), 1.0};
        const double w = weights[j];
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                A(r, c) += w * h[r] * h[c];
            }
            B(0, r) += w * targets[j] * h[r];
        }
    }
    double cond = 0.0;
    const ccNMMatrix X = ccNMMatrix::solve(A, B, true, cond, 1e12);
    return {X(0, 0), X(0, 1), X(0, 2), X(0, 3)};
}

std::array<double, 4> cfTelecentricFitAffineRow(const std::vector<ccVector<3>>& points,
                                                const std::vector<double>& weights,
                                                const std::vector<double>& targets) {
    ccStatistics spread;
    for (const ccVector<3>& p : points) {
        spread.add(p.x());
        spread.add(p.y());
    }
    double s = 1.0;
    if (spread.count() > 2 && spread.stdDev() > 0.0) {
        s = std::sqrt(static_cast<double>(spread.count())) / spread.stdDev();
    }
    std::vector<ccVector<3>> scaled;
    scaled.reserve(points.size());
    for (const ccVector<3>& p : points) {
        scaled.push_back(p * s);
    }
    const std::array<double, 4> c = cfTelecentricSolveAffineRow(scaled, weights, targets);
    return {s * c[0], s * c[1], s * c[2], c[3]};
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
    const std::array<double, 4> a = cfTelecentricFitAffineRow(world, weights, imageX);
    const std::array<double, 4> b = cfTelecentricFitAffineRow(world, weights, imageY);
    const ccXform<3> T(ccMatrix<3>(a[0], a[1], a[2], b[0], b[1], b[2], 0.0, 0.0, 1.0),
                       ccVector<3>(a[3], b[3], 0.0));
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
            const double d = (c.image() - predicted).length();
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

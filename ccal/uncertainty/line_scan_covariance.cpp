#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "ccal/flow_uncertainty.h"
#include "ccal/uncertainty/camera_block.h"
#include "platform/base/exception.h"
#include "platform/base/matrix.h"
#include "platform/base/quaternion.h"
#include "platform/kernel/line_scan.h"
#include "platform/kernel/xform_calib2.h"

// The covariance of a line-scan calibration held to its conventions.
//
// The camera is read in the parameters theta = (f, u0, k1, k2, r, t, m): focal length and optical
// centre in pixels (lens scale 1 / f, offset -u0 / f), the lens coefficients, a rotation
// increment r (R' = exp([r]x) R), the translation and the scanner motion. A flat target does not
// fix all thirteen: the calibration chooses the camera by the conventions g(theta) = 0 (the
// viewing plane's normal, R's second row, in the target plane; no motion along the target
// normal; the known distance or the focal length; a lens without distortion below 10 points).
// With C the Jacobian of g and N an orthonormal basis of its null space, the moves that keep the
// conventions are theta = N z, the residual Jacobian of z is J N, and
//     Sigma_theta = N Sigma_z N^T.
// J and C are central differences: the projection is the kernel's, which has no parameter
// derivatives, and is smooth in every parameter.

namespace {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

constexpr int kParameters = 13;
// Below this many correspondences the calibration fits no lens distortion.
constexpr size_t kLensPoints = 10;
// Central-difference step, relative to each parameter's scale: the truncation error (h^2) and
// the rounding of pixel coordinates of a few thousand (1e-13 px over a change of h f px) are
// both far below 1e-8 of the derivative.
constexpr double kRelativeStep = 1e-5;

using Theta = std::array<double, kParameters>;

struct LineScanCamera {
    clnsc_lineScanCameraUnconstrainedCalibrationParams record{};
    LineScanCamera() { clnsc_lineScanCameraUnconstrainedCalibrationParams_construct(&record); }
    ~LineScanCamera() { clnsc_lineScanCameraUnconstrainedCalibrationParams_destruct(&record); }
    LineScanCamera(const LineScanCamera&) = delete;
    LineScanCamera& operator=(const LineScanCamera&) = delete;
};

ccMatrix<3> rotationOf(const clnsc_lineScanCameraUnconstrainedCalibrationParams& p) {
    const cmath_quaternion& q = p.cameraPoseInverse.rotation.q;
    return cc3Quaternion(q.w, q.x, q.y, q.z).matrix();
}

// exp([r]x) by Rodrigues' formula.
ccMatrix<3> rotationExp(const ccVector<3>& r) {
    const double angle = std::sqrt(r.dot(r));
    ccMatrix<3> E = ccMatrix<3>::identity();
    if (angle == 0.0) {
        return E;
    }
    const ccVector<3> a = r * (1.0 / angle);
    const ccMatrix<3> A(0.0, -a.z(), a.y(), a.z(), 0.0, -a.x(), -a.y(), a.x(), 0.0);
    return E + A * std::sin(angle) + A * A * (1.0 - std::cos(angle));
}

// The camera of theta about the base camera (whose rotation is R0).
void cameraOf(const Theta& theta, const ccMatrix<3>& R0,
              clnsc_lineScanCameraUnconstrainedCalibrationParams& out) {
    out.distortion.scale = 1.0 / theta[0];
    out.distortion.offset = -theta[1] / theta[0];
    out.distortion.firstCoefficient = theta[2];
    out.distortion.secondCoefficient = theta[3];
    const cc3Quaternion q(rotationExp(ccVector<3>(theta[4], theta[5], theta[6])) * R0);
    cmath_quaternion raw{q[0], q[1], q[2], q[3]};
    cmath_quaternionUnit_initQuaternion(&out.cameraPoseInverse.rotation, &raw);
    out.cameraPoseInverse.translation = {theta[7], theta[8], theta[9]};
    out.scannerMotion = {theta[10], theta[11], theta[12]};
}

// The conventions g(theta) of the calibration: zero for the camera it returns.
std::vector<double> conventions(const Theta& theta, const ccMatrix<3>& R0, bool useDistance,
                                double distance, double focal, bool lens) {
    const ccMatrix<3> R = rotationExp(ccVector<3>(theta[4], theta[5], theta[6])) * R0;
    const ccVector<3> t(theta[7], theta[8], theta[9]);
    // The camera centre -R^T t; its Z is the signed height over the target.
    const double centreZ = -(R(0, 2) * t.x() + R(1, 2) * t.y() + R(2, 2) * t.z());
    std::vector<double> g{R(1, 2), theta[12]};
    g.push_back(useDistance ? std::abs(centreZ) - distance : theta[0] - focal);
    if (!lens) {
        g.push_back(theta[2]);
        g.push_back(theta[3]);
    }
    return g;
}

}  // namespace

ccParameterCovariance cfLineScanParameterCovariance(
    const cc2XformCalib2& calibration, const std::vector<ccPair<ccVector<2>>>& correspondences,
    const ccLineScanCovarianceSettings& settings) {
    const clnsc_xformLineScan* transform = nullptr;
    if (ccal_getLineScanTransform(&calibration.kernelRecord(), &transform) < 0 ||
        transform == nullptr) {
        throw ccInvariantFailure(L"calibration holds no line-scan camera");
    }
    const clnsc_lineScanCameraUnconstrainedCalibrationParams& base = transform->cameraParams;
    for (const ccPair<ccVector<2>>& c : correspondences) {
        if (!std::isfinite(c.first().x() + c.first().y() + c.second().x() + c.second().y())) {
            throw ccInvariantFailure(L"correspondence not finite");
        }
    }
    const ccMatrix<3> R0 = rotationOf(base);
    const double f = 1.0 / base.distortion.scale;
    const Theta theta0{f,
                       -base.distortion.offset * f,
                       base.distortion.firstCoefficient,
                       base.distortion.secondCoefficient,
                       0.0,
                       0.0,
                       0.0,
                       base.cameraPoseInverse.translation.x,
                       base.cameraPoseInverse.translation.y,
                       base.cameraPoseInverse.translation.z,
                       base.scannerMotion.x,
                       base.scannerMotion.y,
                       base.scannerMotion.z};
    const double tLength = std::hypot(theta0[7], theta0[8], theta0[9]);
    const double mLength = std::hypot(theta0[10], theta0[11], theta0[12]);
    const Theta scale{std::abs(f), std::abs(f), 1.0,     1.0,     1.0,     1.0,    1.0,
                      tLength,     tLength,     tLength, mLength, mLength, mLength};

    const bool lens = correspondences.size() >= kLensPoints;
    const bool useDistance = settings.options.useDistanceFromCameraToTarget();
    const double distance = settings.options.distanceFromCameraToTarget();

    // The residuals and their central differences, column by column.
    const size_t m = 2 * correspondences.size();
    LineScanCamera camera;
    const auto project = [&](const Theta& theta, Eigen::VectorXd& image) {
        cameraOf(theta, R0, camera.record);
        image.resize(static_cast<Eigen::Index>(m));
        for (size_t k = 0; k < correspondences.size(); ++k) {
            const cmath_vect client{correspondences[k].second().x(),
                                    correspondences[k].second().y()};
            cmath_vect pixel{};
            clnsc_lineScanCameraUnconstrainedCalibrationParams_clientToImage(&camera.record,
                                                                             &client, &pixel);
            image[static_cast<Eigen::Index>(2 * k)] = pixel.x;
            image[static_cast<Eigen::Index>(2 * k + 1)] = pixel.y;
        }
    };
    Eigen::VectorXd image0;
    project(theta0, image0);
    Matrix J(static_cast<Eigen::Index>(m), kParameters);
    std::vector<double> g0 = conventions(theta0, R0, useDistance, distance, f, lens);
    Matrix C(static_cast<Eigen::Index>(g0.size()), kParameters);
    Eigen::VectorXd plus, minus;
    for (int j = 0; j < kParameters; ++j) {
        const double h = kRelativeStep * scale[static_cast<size_t>(j)];
        Theta up = theta0, down = theta0;
        up[static_cast<size_t>(j)] += h;
        down[static_cast<size_t>(j)] -= h;
        project(up, plus);
        project(down, minus);
        J.col(j) = (plus - minus) / (2.0 * h);
        const std::vector<double> gUp = conventions(up, R0, useDistance, distance, f, lens);
        const std::vector<double> gDown = conventions(down, R0, useDistance, distance, f, lens);
        for (size_t r = 0; r < g0.size(); ++r) {
            C(static_cast<Eigen::Index>(r), j) = (gUp[r] - gDown[r]) / (2.0 * h);
        }
    }
    if (!J.allFinite() || !C.allFinite()) {
        throw ccInvariantFailure(L"the camera does not image every correspondence");
    }

    // N: the right singular vectors of C (columns scaled like theta) beyond its rank.
    const Eigen::VectorXd thetaScale = Eigen::Map<const Eigen::VectorXd>(scale.data(), kParameters);
    const Matrix Cs = C * thetaScale.asDiagonal();
    Eigen::JacobiSVD<Matrix> svdC(Cs, Eigen::ComputeFullV);
    const Eigen::Index constraintRank =
        (svdC.singularValues().array() > 1e-10 * svdC.singularValues().maxCoeff()).count();
    if (constraintRank >= kParameters) {
        throw ccInvariantFailure(L"the conventions leave no parameter free");
    }
    const Matrix N =
        thetaScale.asDiagonal() * svdC.matrixV().rightCols(kParameters - constraintRank);

    ccResidualJacobian reduced;
    reduced.rows = m;
    reduced.cols = static_cast<size_t>(N.cols());
    const Matrix JN = J * N;
    reduced.jacobian.assign(JN.data(), JN.data() + JN.size());
    const Eigen::VectorXd r = image0 - [&] {
        Eigen::VectorXd observed(static_cast<Eigen::Index>(m));
        for (size_t k = 0; k < correspondences.size(); ++k) {
            observed[static_cast<Eigen::Index>(2 * k)] = correspondences[k].first().x();
            observed[static_cast<Eigen::Index>(2 * k + 1)] = correspondences[k].first().y();
        }
        return observed;
    }();
    reduced.residuals.assign(r.data(), r.data() + r.size());
    reduced.parameters.assign(reduced.cols, 0.0);
    ccParameterBlock free = cfCameraBlock(ccParameterBlockKind::eOther, 0, {});
    free.camera.reset();
    for (size_t c = 0; c < reduced.cols; ++c) {
        std::string name = "z";
        name += std::to_string(c);
        free.names.push_back(name);
    }
    reduced.blocks = {free};
    const ccParameterCovariance z = cfParameterCovariance(reduced, settings.decomposition);

    ccParameterCovariance out;
    out.available = z.available;
    out.reason = z.reason;
    out.residualCount = z.residualCount;
    out.parameterCount = kParameters;
    out.rank = z.rank;
    out.residualVariance = z.residualVariance;
    out.parameters.assign(theta0.begin(), theta0.end());
    const ccVector<3> rotation = cfRotationVectorOf(R0);
    out.parameters[4] = rotation.x();
    out.parameters[5] = rotation.y();
    out.parameters[6] = rotation.z();
    out.blocks = {
        cfCameraBlock(ccParameterBlockKind::eIntrinsics, 0, {"f", "u0", "k1", "k2"}),
        cfCameraBlock(ccParameterBlockKind::eCameraPose, 4, {"rx", "ry", "rz", "tx", "ty", "tz"}),
        cfCameraBlock(ccParameterBlockKind::eOther, 10, {"mx", "my", "mz"})};
    if (!z.available) {
        return out;
    }
    const Eigen::Map<const Matrix> Sz(z.covariance.data(), N.cols(), N.cols());
    const Matrix S = N * Sz * N.transpose();
    out.covariance.assign(S.data(), S.data() + S.size());

    // The directions of the report, carried to theta and scaled by J's columns as
    // cfParameterCovariance scales them.
    const Eigen::VectorXd reducedNorms = JN.colwise().norm().transpose();
    const Eigen::VectorXd fullNorms = J.colwise().norm().transpose();
    const auto carry = [&](const std::vector<ccParameterDirection>& directions) {
        std::vector<ccParameterDirection> carried;
        for (const ccParameterDirection& d : directions) {
            Eigen::VectorXd scaled(N.cols());
            for (Eigen::Index c = 0; c < N.cols(); ++c) {
                scaled[c] = d.vector[static_cast<size_t>(c)] /
                            (reducedNorms[c] > 0.0 ? reducedNorms[c] : 1.0);
            }
            Eigen::VectorXd v = (N * scaled).cwiseProduct(fullNorms);
            if (v.norm() > 0.0) {
                v.normalize();
            }
            ccParameterDirection e;
            e.relativeSingularValue = d.relativeSingularValue;
            e.vector.assign(v.data(), v.data() + v.size());
            std::vector<size_t> order(kParameters);
            for (size_t i = 0; i < order.size(); ++i) {
                order[i] = i;
            }
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return std::abs(v[static_cast<Eigen::Index>(a)]) >
                       std::abs(v[static_cast<Eigen::Index>(b)]);
            });
            for (size_t i : order) {
                const double weight = v[static_cast<Eigen::Index>(i)];
                if (!e.components.empty() &&
                    std::abs(weight) < settings.decomposition.componentFloor) {
                    break;
                }
                e.components.push_back({i, out.parameterName(i), weight});
            }
            carried.push_back(std::move(e));
        }
        return carried;
    };
    out.unidentifiable = carry(z.unidentifiable);
    out.weakest = carry(z.weakest);
    return out;
}

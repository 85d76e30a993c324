// The covariance of a rig calibration, with the relative poses of its cameras.

#include <Eigen/Dense>

#include "ccal/calibration_uncertainty.h"
#include "platform/base/exception.h"

namespace {

// Adds to a rig's parameter covariance the pose of each further camera relative to camera 0, with
// a 6 x 6 covariance of its own. The overload taking plate data builds a view-compressed residual
// Jacobian and passes it to the overload taking a problem, which gets the base covariance and then
// propagates it through the derivative of the relative pose. The warnings function rebuilds the
// Jacobian in the same compressed form and hands it on together with a covariance computed
// earlier.
Eigen::Matrix3d skew(const Eigen::Vector3d& v) {
    Eigen::Matrix3d S;
    S << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
    return S;
}

// Turns the three values at start, an angle times a unit axis, back into a matrix. A zero vector
// has no axis and r / angle would be 0 / 0, hence the separate identity case.
Eigen::Matrix3d rotationOf(const std::vector<double>& values, size_t start) {
    const Eigen::Vector3d r(values[start], values[start + 1], values[start + 2]);
    const double angle = r.norm();
    if (angle == 0.0) {
        return Eigen::Matrix3d::Identity();
    }
    return Eigen::AngleAxisd(angle, r / angle).toRotationMatrix();
}

}  // namespace

ccParameterCovariance cfRigParameterCovariance(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& calibration,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccRigCovarianceSettings& settings) {
    // The settings are copied so that compression can be forced on whatever the caller chose; the
    // other fields pass through unchanged.
    ccRigCovarianceSettings compressed = settings;
    compressed.compressViews = true;
    return cfRigParameterCovariance(
        calibration,
        cfRigResidualJacobian(calibration, zRotationGroups, arbitraryPlates, compressed),
        settings.decomposition);
}

ccParameterCovariance cfRigParameterCovariance(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& calibration,
    const ccResidualJacobian& problem, const ccCovarianceSettings& decomposition) {
    ccParameterCovariance out = cfParameterCovariance(problem, decomposition);
    // Without a covariance there is nothing to propagate, so the result goes back with no relative
    // poses added.
    if (!out.available) {
        return out;
    }
    // Camera k relative to camera 0 (camera 0 -> camera k): R = R_k R_0^T, t = t_k - R t_0.
    // Perturbing every pose by a rotation vector after it, dr = dr_k - R dr_0 and
    // dt = dt_k + [R t_0]x dr - R dt_0.
    const size_t n = out.parameterCount;
    // This is a view of out.covariance, not a copy, so that vector must not be resized while the
    // loop runs.
    const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>
        Sigma(out.covariance.data(), static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    // The derived blocks go to the list after the loop: pointers into it stay valid meanwhile.
    const ccParameterBlock* pose0 = out.findBlock(ccParameterBlockKind::eCameraPose, size_t{0});
    std::vector<ccParameterBlock> derived;
    const size_t nCameras = calibration.cameraPoseInverses().size();
    // Camera 0 is the reference, so a rig with one camera gets no derived block.
    for (size_t k = 1; k < nCameras; ++k) {
        const ccParameterBlock* posek = out.findBlock(ccParameterBlockKind::eCameraPose, k);
        const Eigen::Matrix3d R0 = rotationOf(out.parameters, pose0->start);
        const Eigen::Matrix3d Rk = rotationOf(out.parameters, posek->start);
        const Eigen::Vector3d t0(out.parameters[pose0->start + 3], out.parameters[pose0->start + 4],
                                 out.parameters[pose0->start + 5]);
        const Eigen::Vector3d tk(out.parameters[posek->start + 3], out.parameters[posek->start + 4],
                                 out.parameters[posek->start + 5]);
        const Eigen::Matrix3d R = Rk * R0.transpose();
        const Eigen::Vector3d t = tk - R * t0;
        // G holds the derivatives of (dr, dt) over all n parameters. Only the columns of the two
        // poses are filled; the rest stay zero because the relative pose does not depend on plates
        // or intrinsics.
        Eigen::MatrixXd G = Eigen::MatrixXd::Zero(6, static_cast<Eigen::Index>(n));
        const Eigen::Index c0 = static_cast<Eigen::Index>(pose0->start);
        const Eigen::Index ck = static_cast<Eigen::Index>(posek->start);
        const Eigen::Matrix3d tCross = skew(R * t0);
        G.block<3, 3>(0, ck) = Eigen::Matrix3d::Identity();
        G.block<3, 3>(0, c0) = -R;
        // The formula for dt contains dr, which itself depends on dr_k and dr_0. Substituting it
        // puts [R t_0]x under dr_k and -[R t_0]x R under dr_0.
        G.block<3, 3>(3, ck) = tCross;
        G.block<3, 3>(3, c0) = -tCross * R;
        G.block<3, 3>(3, ck + 3) = Eigen::Matrix3d::Identity();
        G.block<3, 3>(3, c0 + 3) = -R;
        const Eigen::MatrixXd C = G * Sigma * G.transpose();
        std::vector<double> covariance(36);
        for (Eigen::Index r = 0; r < 6; ++r) {
            for (Eigen::Index c = 0; c < 6; ++c) {
                covariance[static_cast<size_t>(6 * r + c)] = C(r, c);
            }
        }
        // The relative rotation is stored in the same form as the estimated ones, angle times unit
        // axis, so it reads like any other pose block.
        const Eigen::AngleAxisd axisAngle(R);
        const Eigen::Vector3d r = axisAngle.angle() * axisAngle.axis();
        out.derivedValues.push_back({r.x(), r.y(), r.z(), t.x(), t.y(), t.z()});
        // A derived block has no columns in Sigma, so its start is n, one past the last estimated
        // parameter, and must not be used as an index there. Values, block and covariance are
        // appended once per camera in the same order, which is what ties them together.
        derived.push_back({ccParameterBlockKind::eRelativeCameraPose,
                           k,
                           std::nullopt,
                           n,
                           {"rx", "ry", "rz", "tx", "ty", "tz"}});
        out.derivedCovariances.push_back(std::move(covariance));
    }
    out.blocks.insert(out.blocks.end(), derived.begin(), derived.end());
    return out;
}

std::vector<ccCalibrationWarning> cfRigUncertaintyWarnings(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& calibration,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccParameterCovariance& covariance, const ccRigCovarianceSettings& settings,
    const ccUncertaintyWarningSettings& warnings) {
    // Compression is forced as in the covariance function, so for the same calibration and
    // settings the problem has the parameter columns that the covariance was computed for.
    ccRigCovarianceSettings compressed = settings;
    compressed.compressViews = true;
    const ccResidualJacobian problem =
        cfRigResidualJacobian(calibration, zRotationGroups, arbitraryPlates, compressed);
    return cfUncertaintyWarnings(problem, covariance, warnings);
}

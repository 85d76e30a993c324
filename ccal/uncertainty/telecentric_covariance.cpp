#include <cmath>

#include "ccal/flow_uncertainty.h"
#include "ccal/uncertainty/camera_block.h"
#include "platform/base/exception.h"
#include "platform/base/matrix.h"

// The residual Jacobian of a telecentric calibration, in closed form. The image point of a world
// point W is
//     K = R W + t,   i = A (Kx, Ky) + o,   A = [[fx, skew], [0, fy]],
// so di/dfx = (Kx, 0), di/dskew = (Ky, 0), di/dfy = (0, Ky); a rotation increment r (R' =
// exp([r]x) R) moves K by r x R W, a translation increment by itself, and both reach the image
// through A's first two columns. Kz never enters: the depth along the viewing direction is not
// seen.

ccResidualJacobian cfTelecentricResidualJacobian(
    const cc2XformCalib2& calibration,
    const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
    const std::vector<ccXform<3>>& poses, const ccTelecentricCovarianceSettings& settings) {
    const ccCalib2ParamsIntrinsic intrinsic = calibration.intrinsicParams();
    if (intrinsic.distortionModel() != cc2XformCalib2Defs::eTelecentric) {
        throw ccInvariantFailure(L"calibration is not telecentric");
    }
    if (correspondences.size() != poses.size()) {
        throw ccInvariantFailure(L"correspondences.size() != poses.size()");
    }
    const double fx = intrinsic.scale().x();
    const double fy = intrinsic.scale().y();
    const double skew = intrinsic.skew();
    const ccMatrix<3>& R = calibration.extrinsicXform().matrix();
    const ccVector<3>& t = calibration.extrinsicXform().translation();
    cfRequireFinite(fx + fy + skew + t.x() + t.y() + t.z() + intrinsic.translation().x() +
                        intrinsic.translation().y(),
                    L"calibration not finite");

    ccResidualJacobian out;
    size_t cols = 0;
    if (settings.intrinsicsEstimated) {
        out.blocks.push_back(
            cfCameraBlock(ccParameterBlockKind::eIntrinsics, 0, {"fx", "fy", "skew"}));
        out.parameters = {fx, fy, skew};
        cols = 3;
    }
    out.blocks.push_back(
        cfCameraBlock(ccParameterBlockKind::eCameraPose, cols, {"rx", "ry", "rz", "tx", "ty"}));
    const ccVector<3> r = cfRotationVectorOf(R);
    out.parameters.insert(out.parameters.end(), {r.x(), r.y(), r.z(), t.x(), t.y()});
    const size_t poseStart = cols;
    cols += 5;
    out.cols = cols;

    // di for a move dK of the camera point.
    const auto alongK = [&](const ccVector<3>& dK) {
        return ccVector<2>(fx * dK.x() + skew * dK.y(), fy * dK.y());
    };
    std::vector<ccVector<2>> d(cols);
    for (size_t view = 0; view < poses.size(); ++view) {
        const ccXform<3>& plate = poses[view];
        out.views.push_back({.camera = 0, .platePose = ccWarningPlatePose{false, view}});
        for (const ccCrspPairWeighted& c : correspondences[view]) {
            const double w = c.weight();
            const ccVector<3> P = c.physical3D();
            cfRequireFinite(c.image().x() + c.image().y() + P.x() + P.y() + P.z() + w,
                            L"correspondence not finite");
            if (w < 0.0) {
                throw ccInvariantFailure(L"negative weight");
            }
            if (w == 0.0) {
                continue;
            }
            const ccVector<3> RW = R * plate.mapPoint(P);
            const ccVector<3> K = RW + t;
            const ccVector<2> image = alongK(K) + intrinsic.translation();
            if (settings.intrinsicsEstimated) {
                d[0] = ccVector<2>(K.x(), 0.0);
                d[1] = ccVector<2>(0.0, K.y());
                d[2] = ccVector<2>(K.y(), 0.0);
            }
            for (int k = 0; k < 3; ++k) {
                ccVector<3> axis;
                axis[k] = 1.0;
                d[poseStart + static_cast<size_t>(k)] = alongK(axis.cross(RW));
            }
            d[poseStart + 3] = alongK(ccVector<3>(1.0, 0.0, 0.0));
            d[poseStart + 4] = alongK(ccVector<3>(0.0, 1.0, 0.0));
            const double sqrtW = std::sqrt(w);
            for (int axis = 0; axis < 2; ++axis) {
                for (size_t col = 0; col < cols; ++col) {
                    out.jacobian.push_back(sqrtW * d[col][axis]);
                }
                out.residuals.push_back(sqrtW * (image[axis] - c.image()[axis]));
                out.rowViews.push_back(view);
            }
            out.rows += 2;
        }
    }
    return out;
}

ccParameterCovariance cfTelecentricParameterCovariance(
    const cc2XformCalib2& calibration,
    const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
    const std::vector<ccXform<3>>& poses, const ccTelecentricCovarianceSettings& settings) {
    return cfParameterCovariance(
        cfTelecentricResidualJacobian(calibration, correspondences, poses, settings),
        settings.decomposition);
}

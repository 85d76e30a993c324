/*
 * Maps points between the world and one camera's image, and converts the whole camera record to
 * and from the calibration transform. cameraPoseInverse_ takes world points into the camera frame,
 * and the intrinsic model links the plane Z = 1 of that frame with pixels, so the two warps use
 * these parts in opposite order.
 */
#include "ccal/camera_calibration_params.h"

#include "platform/base/matrix.h"
#include "platform/base/quaternion.h"
#include "platform/base/xform.h"
#include "platform/core/angle_vect.h"

ccVector<2> ccCameraCalibrationParams::invWarpPoint(const ccVector<3>& world) const {
    const ccMatrix<3> R = cameraPoseInverse_.quaternion().matrix();
    const ccVector<3> K = R * world + cameraPoseInverse_.translation();
    const ccVector<2> z(K.x() / K.z(), K.y() / K.z());
    return physicalAtZEquals1FromImageParams_.invWarpPoint(z);
}

ccVector<3> ccCameraCalibrationParams::warpPointToZeroPlane(const ccVector<2>& image) const {
    const ccVector<2> m = physicalAtZEquals1FromImageParams_.warpPoint(image);
    const ccXform<3> cameraToWorld =
        ccXform<3>(cameraPoseInverse_.quaternion().matrix(), cameraPoseInverse_.translation())
            .inverse();
    const ccVector<3> O = cameraToWorld.translation();  // the camera centre
    const ccVector<3> Q = cameraToWorld * ccVector<3>(m.x(), m.y(), 1.0);
    // O and Q span the viewing ray, and lambda makes the Z of O + lambda * (O - Q) zero. With O.z
    // = 10 and Q.z = 9, lambda is -10 and 10 - 10 * 1 = 0.
    const double lambda = -O.z() / (O.z() - Q.z());
    return ccVector<3>(O.x() + lambda * (O.x() - Q.x()), O.y() + lambda * (O.y() - Q.y()), 0.0);
}

void cfConvert(const cc2XformCalib2& xform, ccCameraCalibrationParams& params) {
    const ccXform<3>& E = xform.extrinsicXform();
    const cc3QuaternionXform pose(cc3Quaternion(E.matrix()), E.translation());
    ccPhysicalAtZEquals1FromImageParams intrinsic;
    // Filled into a local first, so an exception from this step leaves params unchanged.
    cfConvert(xform, intrinsic);
    params.cameraPoseInverse(pose);
    params.physicalAtZEquals1FromImageParams(intrinsic);
}

void cfConvert(const ccCameraCalibrationParams& params, cc2XformCalib2& xform) {
    cc3AngleVect orientation;
    orientation.matrix(params.cameraPoseInverse().quaternion().matrix());
    const ccCalib2ParamsExtrinsic extrinsic(orientation, params.cameraPoseInverse().translation());
    xform.init(params.physicalAtZEquals1FromImageParams().computeParamsIntrinsic(), extrinsic);
}

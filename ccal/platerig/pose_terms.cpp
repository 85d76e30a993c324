#include "ccal/platerig/pose_terms.h"

#include <array>

#include "ccal/singlecam/point_ray_terms.h"
#include "platform/base/exception.h"
#include "platform/core/quaternion_derivatives.h"

ccPlateRigPoseTerms::ccPlateRigPoseTerms(size_t nCameras, size_t nZ, size_t nA)
    : cameras_(nCameras), z_(nZ), a_(nA) {
    for (c3d_ptRayGenericPoly& acc : cameras_) {
        cfThrowExceptionOnFailure(c3d_ptRayGenericPoly_init(&acc));
    }
    for (c3d_ptRayZRotGenericPoly& acc : z_) {
        cfThrowExceptionOnFailure(c3d_ptRayZRotGenericPoly_init(&acc));
    }
    for (c3d_ptRayGenericPoly& acc : a_) {
        cfThrowExceptionOnFailure(c3d_ptRayGenericPoly_init(&acc));
    }
}

void ccPlateRigPoseTerms::write(const ccPlateRigLayout& layout,
                                const std::vector<cc3QuaternionXform>& cameras,
                                const std::vector<cc3ZRotationXform>& zPoses,
                                const std::vector<cc3QuaternionXform>& aPoses, double* y) const {
    for (size_t i = 0; i < cameras_.size(); ++i) {
        double* p = y + layout.cameraBlock(static_cast<long>(i)) + layout.poseOffset();
        cfThrowExceptionOnFailure(cfGetQuaternionPartialDerivatives(cameras[i], cameras_[i], p));
    }
    for (size_t k = 1; k < z_.size(); ++k) {
        const std::array<double, 4> d = cfGetZRotationPartialDerivatives(zPoses[k], z_[k]);
        double* p = y + layout.zBlock(static_cast<long>(k));
        p[0] = d[0];
        p[1] = d[1];
        p[2] = d[2];
    }
    for (size_t a = 0; a < a_.size(); ++a) {
        cfThrowExceptionOnFailure(cfGetQuaternionPartialDerivatives(
            aPoses[a], a_[a], y + layout.aBlock(static_cast<long>(a))));
    }
}

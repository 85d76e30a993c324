#include "ccal/platerig/pose_terms.h"

#include <algorithm>
#include <array>

#include "ccal/singlecam/point_ray_terms.h"
#include "platform/base/exception.h"
#include "platform/core/quaternion_derivatives.h"

ccPlateRigPoseTerms::ccPlateRigPoseTerms(size_t nCameras, size_t nZ, size_t nA,
                                         const ccPlateRigSelection& selection)
    : cameras_(nCameras), nZ_(nZ), nA_(nA), selection_(selection) {
    constexpr long kAll = ccPlateRigSelection::kAll;
    z_.resize(selection.aPlate != kAll ? 0 : selection.zPlate != kAll ? 1 : nZ);
    a_.resize(selection.zPlate != kAll ? 0 : selection.aPlate != kAll ? 1 : nA);
    for (size_t i = 0; i < nCameras; ++i) {
        if (selection.visitsCamera(static_cast<long>(i))) {
            cfThrowExceptionOnFailure(c3d_ptRayGenericPoly_init(&cameras_[i]));
        }
    }
    for (size_t k = 0; k < nZ; ++k) {
        if (selection.visitsZPlate(static_cast<long>(k))) {
            cfThrowExceptionOnFailure(c3d_ptRayZRotGenericPoly_init(&z_[zSlot(k)]));
        }
    }
    for (size_t a = 0; a < nA; ++a) {
        if (selection.visitsAPlate(static_cast<long>(a))) {
            cfThrowExceptionOnFailure(c3d_ptRayGenericPoly_init(&a_[aSlot(a)]));
        }
    }
}

void ccPlateRigPoseTerms::write(const ccPlateRigLayout& layout,
                                const std::vector<cc3QuaternionXform>& cameras,
                                const std::vector<cc3ZRotationXform>& zPoses,
                                const std::vector<cc3QuaternionXform>& aPoses, double* y) const {
    for (size_t i = 0; i < cameras_.size(); ++i) {
        double* p = y + layout.cameraBlock(static_cast<long>(i)) + layout.poseOffset();
        if (!selection_.visitsCamera(static_cast<long>(i))) {
            std::fill(p, p + 6, 0.0);
            continue;
        }
        cfThrowExceptionOnFailure(cfGetQuaternionPartialDerivatives(cameras[i], cameras_[i], p));
    }
    for (size_t k = 1; k < nZ_; ++k) {
        double* p = y + layout.zBlock(static_cast<long>(k));
        if (!selection_.visitsZPlate(static_cast<long>(k))) {
            std::fill(p, p + 3, 0.0);
            continue;
        }
        const std::array<double, 4> d = cfGetZRotationPartialDerivatives(zPoses[k], z_[zSlot(k)]);
        p[0] = d[0];
        p[1] = d[1];
        p[2] = d[2];
    }
    for (size_t a = 0; a < nA_; ++a) {
        double* p = y + layout.aBlock(static_cast<long>(a));
        if (!selection_.visitsAPlate(static_cast<long>(a))) {
            std::fill(p, p + 6, 0.0);
            continue;
        }
        cfThrowExceptionOnFailure(cfGetQuaternionPartialDerivatives(aPoses[a], a_[aSlot(a)], p));
    }
}

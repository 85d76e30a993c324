/*
 * Implements the move operations of the multi-camera params object, the projection of a world
 * point into one camera, and the conversion of a rig to one transform per camera. Projection and
 * conversion both pair intrinsic model i with camera pose i, and throw when the two lists cannot
 * supply that pair.
 */
#include <string>
#include <utility>

#include "ccal/multicamera.h"
#include "ccal/multiplate/multiplate_params.h"
#include "platform/base/exception.h"

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

Params::ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams(Params&& other) noexcept
    : physicalAtZEquals1FromImageParams_(std::move(other.physicalAtZEquals1FromImageParams_)),
      cameraPoseInverses_(std::move(other.cameraPoseInverses_)),
      calibrationPlatePoses_(std::move(other.calibrationPlatePoses_)),
      arbitraryCalibrationPlatePoses_(std::move(other.arbitraryCalibrationPlatePoses_)) {}

Params& Params::operator=(Params&& other) noexcept {
    // Self-assignment has to skip the body, because the clear calls below would otherwise empty
    // this object.
    if (this != &other) {
        physicalAtZEquals1FromImageParams_ = std::move(other.physicalAtZEquals1FromImageParams_);
        cameraPoseInverses_ = std::move(other.cameraPoseInverses_);
        calibrationPlatePoses_ = std::move(other.calibrationPlatePoses_);
        arbitraryCalibrationPlatePoses_ = std::move(other.arbitraryCalibrationPlatePoses_);
        // A moved-from object is empty, whatever the allocator did.
        other.physicalAtZEquals1FromImageParams_.clear();
        other.cameraPoseInverses_.clear();
        other.calibrationPlatePoses_.clear();
        other.arbitraryCalibrationPlatePoses_.clear();
    }
    return *this;
}

ccVector<2> Params::invWarpPoint(const ccVector<3>& W, long i) const {
    // The two lists are set independently, so the index must lie inside both.
    if (i < 0 || static_cast<size_t>(i) >= cameraPoseInverses_.size() ||
        static_cast<size_t>(i) >= physicalAtZEquals1FromImageParams_.size()) {
        throw ccInvariantFailure(L"invWarpPoint: camera index " + std::to_wstring(i) +
                                 L" outside the cameras");
    }
    const cc3QuaternionXform& pose = cameraPoseInverses_[static_cast<size_t>(i)];
    // The pose maps world to camera coordinates. The point is then scaled to the plane z = 1, so K
    // = (2, 1, 4) becomes (0.5, 0.25), and the camera's intrinsic model maps that to the image.
    const ccVector<3> K = pose.quaternion().matrix() * W + pose.translation();
    // A depth of exactly zero has no projection; the fixed result (0, 0) avoids the division.
    if (K.z() == 0.0) {
        return ccVector<2>(0.0, 0.0);
    }
    const ccVector<2> atZ1(K.x() / K.z(), K.y() / K.z());
    return physicalAtZEquals1FromImageParams_[static_cast<size_t>(i)].invWarpPoint(atZ1);
}

void cfConvert(const Params& params, std::vector<cc2XformCalib2>& out) {
    const size_t n = params.cameraPoseInverses().size();
    if (params.physicalAtZEquals1FromImageParams().size() != n) {
        throw ccInvariantFailure(
            L"physicalAtZEquals1FromImageParams().size() != cameraPoseInverses().size()");
    }
    // Converted into a scratch vector first, so that a failing conversion leaves out as it was.
    std::vector<cc2XformCalib2> converted(n);
    for (size_t i = 0; i < n; ++i) {
        // Wrapping each camera in its own record lets the single-camera conversion do the work.
        ccCameraCalibrationMultiplateZRotationAndArbitraryParams record;
        record.physicalAtZEquals1FromImageParams = params.physicalAtZEquals1FromImageParams()[i];
        record.cameraPoseInverse = params.cameraPoseInverses()[i];
        // Only the intrinsic model and the camera pose enter the transform.
        cfConvertToXformCalib2(record, converted[i]);
    }
    // Any earlier contents of out are replaced, and a rig without cameras gives an empty out.
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = converted[i];
    }
}

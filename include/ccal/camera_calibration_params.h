#pragma once

#include "ccal/camera_model.h"
#include "ccal/export.h"
#include "platform/base/vector.h"
#include "platform/core/calib2.h"
#include "platform/core/quaternion_xform.h"

// The result of a single-camera calibration: the camera's intrinsic model and the pose of the
// calibration plate relative to the camera.
//
// cameraPoseInverse maps plate (world) coordinates to camera coordinates, K = R W + t; the camera
// looks along +Z and the position at Z = 1 is (Kx/Kz, Ky/Kz). The camera centre in world
// coordinates is -R^T t. World units are those of the correspondences.
//
// Defaults: the default intrinsic model (identity linear part, centre (0, 0), eRadial1Param with
// k = 0), the identity pose, and the refinement option tryBothStrictMomentOfInertiaAndAveragedXY
// false. A plain value type.
class CCAL_API ccCameraCalibrationParams {
  public:
    ccCameraCalibrationParams() = default;

    const ccPhysicalAtZEquals1FromImageParams& physicalAtZEquals1FromImageParams() const {
        return physicalAtZEquals1FromImageParams_;
    }
    void physicalAtZEquals1FromImageParams(const ccPhysicalAtZEquals1FromImageParams& model) {
        physicalAtZEquals1FromImageParams_ = model;
    }
    // World (plate) -> camera.
    const cc3QuaternionXform& cameraPoseInverse() const { return cameraPoseInverse_; }
    void cameraPoseInverse(const cc3QuaternionXform& pose) { cameraPoseInverse_ = pose; }
    // An option of the refinement.
    bool tryBothStrictMomentOfInertiaAndAveragedXY() const {
        return tryBothStrictMomentOfInertiaAndAveragedXY_;
    }
    void tryBothStrictMomentOfInertiaAndAveragedXY(bool value) {
        tryBothStrictMomentOfInertiaAndAveragedXY_ = value;
    }

    // World point -> image position (pixels): K = R W + t, z = (Kx/Kz, Ky/Kz), then the
    // intrinsic model's invWarpPoint. Kz = 0 gives a non-finite result, not an error.
    ccVector<2> invWarpPoint(const ccVector<3>& world) const;
    // Image position -> the point (X, Y, 0) where its viewing ray meets the world plane Z = 0.
    // A ray parallel to the plane gives a non-finite result, not an error.
    ccVector<3> warpPointToZeroPlane(const ccVector<2>& image) const;

  private:
    ccPhysicalAtZEquals1FromImageParams physicalAtZEquals1FromImageParams_;
    cc3QuaternionXform cameraPoseInverse_;
    bool tryBothStrictMomentOfInertiaAndAveragedXY_ = false;
};

// Calibration transform -> parameters: the pose from the transform's extrinsic rotation matrix
// and translation, the intrinsic model converted into a fresh default model (so a model without
// a centre in D ends with centre (0, 0)). The option of params keeps its value. Throws as the
// intrinsic conversion does (ccMathError::Singular, ccInvariantFailure); params is then
// unchanged.
CCAL_API void cfConvert(const cc2XformCalib2& xform, ccCameraCalibrationParams& params);

// Parameters -> calibration transform: xform is re-initialised with the intrinsic record of the
// model (computeParamsIntrinsic) and the extrinsic record (the rotation vector of the pose's
// rotation, its translation).
CCAL_API void cfConvert(const ccCameraCalibrationParams& params, cc2XformCalib2& xform);

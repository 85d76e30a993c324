#pragma once

#include <vector>

#include "ccal/export.h"
#include "ccal/telecentric_camera_errors.h"
#include "ccal/telecentric_errors.h"
#include "platform/base/archive.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/calib2.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/pair.h"

// Telecentric camera calibration: a camera that images the world by a parallel projection,
// calibrated from a plate shown in several known poses.
//
// The result is a cc2XformCalib2 with telecentric intrinsics (distortion model eTelecentric):
// pixel = [[fx, skew], [0, fy]] (Kx, Ky) + (ox, oy), K = R W + t the camera-frame point of the
// world point W, no division by depth. Its mapPoint takes world (x, y) on the plane Z = 0 to
// pixels. A telecentric image does not see depth, so the translation along the viewing direction
// is a convention: 0 unless the camera height is given (below).
//
// Every overload takes, per pose i, the correspondences seen with the plate in that pose and
// poses[i], the plate -> world transform (a 3x3 matrix, which must not be singular, and a
// translation). It writes, per pose in order, the weighted root-mean-square image distance
// (pixels) to rmsErrors and the largest image distance to maxErrors, both between each
// correspondence's image position and the position the result predicts; a pose without
// correspondences reports 0 and 0, a pose whose weights are all 0 an RMS of 0 and its true
// largest distance. The outputs are written only when the whole calibration has succeeded.
//
// The world points must determine an affine map from world to image: at least four points of
// positive weight off one plane over all poses (plates at different heights or tilts). Points
// that do not (collinear or coplanar, all weights zero) raise ccMathError::Singular, as does a
// map that describes no camera (an image y that does not change with position, image rows that
// are parallel, a viewing direction parallel to the world plane Z = 0). A stop request
// (csys_attention_check, polled before each pose and every 128th correspondence) raises
// ccOperationCancelled.

// The options of the telecentric calibrations.
//
// useCameraHeight (default false): the camera's height is known. cameraHeight (default 0.0,
// world units) is that height; it places the camera origin along the viewing direction, on the
// world plane Z = -cameraHeight for the full calibration, and as the translation's Z (with the
// sign of the rotation's element (2, 2)) for the calibration with known intrinsics. A plain value
// type; equal when both fields are equal (the height counts even when it is not used). A used
// height larger than 1e6 times the extent of the world points (the largest side of their bounding
// box) would cost the result its accuracy: every calibration refuses it with its BadParams
// "|cameraHeight| > 1e6 * extent of the world points", and raises ccMathError::Singular "the
// calibration is not finite" rather than succeed with an infinite or not-a-number output.
class CCAL_API ccCalibrateTelecentricCameraParams {
  public:
    ccCalibrateTelecentricCameraParams() = default;

    bool useCameraHeight() const { return useCameraHeight_; }
    void useCameraHeight(bool value) { useCameraHeight_ = value; }
    double cameraHeight() const { return cameraHeight_; }
    // Throws ccCalibrateTelecentricCameraDefs::BadParams "cameraHeight == -HUGE_VAL ||
    // cameraHeight == HUGE_VAL" for an infinite or not-a-number value and keeps the old one.
    void cameraHeight(double value);

    bool operator==(const ccCalibrateTelecentricCameraParams& other) const {
        return useCameraHeight_ == other.useCameraHeight_ && cameraHeight_ == other.cameraHeight_;
    }
    bool operator!=(const ccCalibrateTelecentricCameraParams& other) const {
        return !(*this == other);
    }

  private:
    bool useCameraHeight_ = false;
    double cameraHeight_ = 0.0;
};

// Archive layout: a version byte (0), useCameraHeight (bool), cameraHeight (double). Loading
// another version throws ccArchive::UnknownVersion("ccal/telcntrc/ccalibtl", 49); a stored height
// that is infinite or not a number throws the setter's BadParams. A failed load leaves params
// unchanged.
CCAL_API ccArchive& operator||(ccArchive& ar, ccCalibrateTelecentricCameraParams& params);

// Calibration from unweighted correspondences (image position, plate (x, y); the plate points lie
// in the plate plane z = 0), every point weighted 1.0.
// Throws ccCalibrateTelecentricCameraDefs::BadParams "imagePointsPhysicalPoints.size() !=
// poses.size()", then ccCalibrateTelecentricCameraDefs::InsufficientPoses "poses.size() < 2", then
// BadParams naming a non-finite point or a non-finite or singular pose.
CCAL_API void cfCalibrateTelecentricCamera(
    const std::vector<std::vector<ccPair<ccVector<2>>>>& imagePointsPhysicalPoints,
    const std::vector<ccXform<3>>& poses, const ccCalibrateTelecentricCameraParams& params,
    std::vector<double>& rmsErrors, std::vector<double>& maxErrors, cc2XformCalib2& result);

// Calibration from weighted correspondences (image position, plate point in 3D, weight >= 0):
// the weighted affine fit, split into a rotation and upper-triangular intrinsics (scale, skew;
// the image translation is carried by the extrinsic translation).
// Throws cc_TelecentricCalibrationDefs::BadParams "poses.size() < 2", then "poses.size() !=
// correspondences.size()", then naming a non-finite point, a negative or non-finite weight, or a
// non-finite or singular pose.
CCAL_API void cfCalibrateTelecentricCamera(
    const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
    const std::vector<ccXform<3>>& poses, const ccCalibrateTelecentricCameraParams& params,
    std::vector<double>& rmsErrors, std::vector<double>& maxErrors, cc2XformCalib2& result);

// Calibration of the pose alone, the intrinsic parameters (scale, skew, translation; a
// telecentric record, model eTelecentric) being known: the camera's rotation and its translation
// across the viewing direction minimise the unweighted squared distance, in the intrinsic
// record's camera plane, between the mapped-back image positions and the world points. The
// weights do not move that minimum; they enter the starting affine fit (so that all weights zero
// leave it singular) and the error report. The result holds intrinsic as given.
// Throws the weighted overload's BadParams, in its order, then BadParams "intrinsic is not
// finite" and "intrinsic is not telecentric" (another distortion model than eTelecentric);
// ccMathError::Singular for an intrinsic scale with fx fy == 0.
CCAL_API void cfCalibrateTelecentricCamera(
    const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
    const std::vector<ccXform<3>>& poses, const ccCalibrateTelecentricCameraParams& params,
    const ccCalib2ParamsIntrinsic& intrinsic, std::vector<double>& rmsErrors,
    std::vector<double>& maxErrors, cc2XformCalib2& result);

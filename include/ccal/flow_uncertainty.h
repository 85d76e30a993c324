#pragma once

#include <vector>

#include "ccal/calibration_uncertainty.h"
#include "ccal/camera_calibration_params.h"
#include "ccal/export.h"
#include "ccal/line_scan.h"
#include "ccal/single_camera.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/calib2.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/pair.h"

// The parameter covariance of the single-camera, telecentric and line-scan calibrations: the
// residual Jacobian of each result at its solution, in the parameters a user reads, handed to
// cfParameterCovariance (calibration_uncertainty.h, which says how the covariance is formed,
// what "not available" means and how unidentifiable directions are reported). Every row is one
// image coordinate of an observation of positive weight, r = sqrt(w) (predicted - observed).

// ---- Single camera (cfComputeCalibrationSingleCamera_internal, cfRefineCameraCalibrationParams)

struct ccSingleCameraCovarianceSettings {
    // The calibration kept one scale for both image axes and no skew (the UniformScaleZeroSkew
    // entry point): its intrinsics are then "f", "cx", "cy" instead of "fx", "fy", "skew", "cx",
    // "cy".
    bool uniformScaleZeroSkew = false;
    ccCovarianceSettings decomposition;
};

// The residual Jacobian of a single-camera calibration over its correspondences V (world frame),
// from the exact image-point derivatives: an eIntrinsics block for camera 0 (the pixel-side
// intrinsics, the centre of expansion when the model has one, the distortion coefficients, named
// as calibration_uncertainty.h says) and an eCameraPose block for camera 0 (world -> camera; the
// values of rx, ry, rz are the rotation vector of the pose, their covariance that of an increment
// applied after it), the same blocks as the camera of a one-camera rig (cfSingleCameraAsRig).
// The image-error flow minimises exactly these residuals. A model whose linear part is singular
// has no pixel-side intrinsics: ccInvariantFailure, as for a non-finite value in the
// calibration or the data and for a negative weight.
CCAL_API ccResidualJacobian
cfSingleCameraResidualJacobian(const ccCameraCalibrationParams& calibration,
                               const std::vector<ccWeightedCorrespondence2D3D>& V,
                               const ccSingleCameraCovarianceSettings& settings = {});

// cfParameterCovariance of cfSingleCameraResidualJacobian. Throws as that does.
CCAL_API ccParameterCovariance
cfSingleCameraParameterCovariance(const ccCameraCalibrationParams& calibration,
                                  const std::vector<ccWeightedCorrespondence2D3D>& V,
                                  const ccSingleCameraCovarianceSettings& settings = {});

// The calibration as a rig of one camera seeing one plate pose (the world frame), for the
// rig-level tools (cfProjectionUncertainty, the warnings): camera 0 is the calibration's camera.
CCAL_API ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams
cfSingleCameraAsRig(const ccCameraCalibrationParams& calibration);

// ---- Telecentric camera (cfCalibrateTelecentricCamera)

struct ccTelecentricCovarianceSettings {
    // The intrinsics were estimated (the weighted calibration) or given (the calibration of the
    // pose alone: the pose is then all the parameters).
    bool intrinsicsEstimated = true;
    ccCovarianceSettings decomposition;
};

// The residual Jacobian of a telecentric calibration over its input (correspondences[i] seen
// with the plate in poses[i], plate -> world), in closed form: pixel = [[fx, skew], [0, fy]]
// (R W + t)_xy + o. An eIntrinsics block "fx", "fy", "skew" (pixels per world unit; only when
// estimated) and an eCameraPose block "rx", "ry", "rz", "tx", "ty" (the translation along the
// viewing direction is a convention and no parameter). Every row is labelled with its pose
// (ccCovarianceView: camera 0, Z-rotation plate pose i) for the leave-one-view-out check.
// Throws ccInvariantFailure when calibration is not telecentric, when the lists differ in
// length, or for a non-finite value or a negative weight.
CCAL_API ccResidualJacobian cfTelecentricResidualJacobian(
    const cc2XformCalib2& calibration,
    const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
    const std::vector<ccXform<3>>& poses, const ccTelecentricCovarianceSettings& settings = {});

// cfParameterCovariance of cfTelecentricResidualJacobian. Throws as that does.
CCAL_API ccParameterCovariance cfTelecentricParameterCovariance(
    const cc2XformCalib2& calibration,
    const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
    const std::vector<ccXform<3>>& poses, const ccTelecentricCovarianceSettings& settings = {});

// ---- Line-scan camera (cfCalibrateLineScanCamera)

struct ccLineScanCovarianceSettings {
    // The options the calibration ran with: a known distance fixes the camera's distance from the
    // target instead of its focal length.
    ccCalibrateLineScanCameraParams options;
    ccCovarianceSettings decomposition;
};

// The covariance of a line-scan calibration (result of cfCalibrateLineScanCamera, in the frame of
// the correspondences' client points, not aligned to the scanner motion) over its
// correspondences (image, client). Parameters: an eIntrinsics block "f" (focal length, pixels),
// "u0" (the pixel of the optical centre), "k1", "k2"; an eCameraPose block "rx" ... "tz"
// (client -> camera at scan line 0, client units); an eOther block "mx", "my", "mz" (the scanner
// motion, client units per scan line). A flat target leaves a family of cameras with the same
// image, and the calibration picks one by its conventions: the viewing plane perpendicular to
// the target, the motion in the target plane, and the known distance or else the focal length
// equal to the span of the observed pixels (below 10 correspondences also a lens without
// distortion). The covariance is that of the camera held to those conventions: their directions
// have zero variance (a conventional value has no noise), and they are not reported as
// unidentifiable. The Jacobian is taken by central differences of the camera's projection.
// Throws ccInvariantFailure when calibration holds no line-scan camera, for a non-finite
// correspondence, or when the convention's constraints leave no parameter free.
CCAL_API ccParameterCovariance cfLineScanParameterCovariance(
    const cc2XformCalib2& calibration, const std::vector<ccPair<ccVector<2>>>& correspondences,
    const ccLineScanCovarianceSettings& settings = {});

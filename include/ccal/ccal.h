#pragma once

// The whole public interface of ccal.
//
// Threads: every calibration, pose estimation, transform and archive call may run on any number
// of threads at once, as long as each call has its own inputs and outputs (objects are not
// shared between concurrent calls, except for reading const inputs); concurrent calls give the
// same bits as the same calls one after another. Exceptions: the two process-wide switches of the
// single-camera pipelines (cfSetAlsoTryUniformScaleCalibration and
// cfCalibrationDontBreakIfThisErrorLessThanTwiceCoarseError, ccal/single_camera.h) must not be
// set while any calibration runs; and a stop asked with csys_attention_request stops every
// thread's calls, while a ccStopToken (platform/base/attention.h) stops only the calls run under
// it.
#include "ccal/version.h"

// Error families.
#include "ccal/line_scan_camera_errors.h"
#include "ccal/line_scan_xform_errors.h"
#include "ccal/multicamera_errors.h"
#include "ccal/telecentric_camera_errors.h"
#include "ccal/telecentric_errors.h"

// Camera model: the intrinsic model and the single-camera calibration record.
#include "ccal/camera_calibration_params.h"
#include "ccal/camera_model.h"

// Telecentric calibration.
#include "ccal/telecentric.h"

// Single-camera calibration: coarse estimate, refinement, pipelines and image errors.
#include "ccal/single_camera.h"

// Rig pose estimation with known intrinsic models.
#include "ccal/rig_pose.h"

// Line-scan cameras: the line-scan transform and line-scan camera calibration.
#include "ccal/line_scan.h"

// Multi-camera calibration: a rig (or one camera) from several plate poses.
#include "ccal/calibration_options.h"
#include "ccal/multicamera.h"

// Camera formats: the pinhole camera of an intrinsic model, OpenCV, ROS and camera-chain files.
#include "ccal/camera_formats.h"

// Warnings on a finished rig calibration: views that do not determine the cameras, residuals
// far above their scatter, implausible intrinsics, unit and column mistakes.
#include "ccal/calibration_warnings.h"

// Outlier rejection and robust losses: what the calibrations with options left out, and the
// rig pose and single-camera entry points that take them.
#include "ccal/outlier_rejection.h"

// How far to trust a calibration: the parameter covariance, the directions the data do not fix,
// the projection uncertainty over the image, and the warnings they raise.
#include "ccal/calibration_uncertainty.h"
// The same for the single-camera, telecentric and line-scan results.
#include "ccal/flow_uncertainty.h"

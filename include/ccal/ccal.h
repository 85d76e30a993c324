#pragma once

// The whole public interface of ccal.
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
#include "ccal/multicamera.h"

// Camera formats: the pinhole camera of an intrinsic model, OpenCV, ROS and camera-chain files.
#include "ccal/camera_formats.h"

// Warnings on a finished rig calibration: views that do not determine the cameras, residuals
// far above their scatter, implausible intrinsics, unit and column mistakes.
#include "ccal/calibration_warnings.h"

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/export.h"
#include "platform/kernel/cmath_types.h"
#include "platform/kernel/xform_calib2.h"

// Refinement of one rigid pose from the observations of one or several calibrated cameras: the
// shared core of the platform's pose fits (a view's pose under a calibration, the pose of a
// point set seen by a rig, the kernel's plate pose).
//
// The pose T maps the point set's own frame to the world frame; camera c maps world to camera
// coordinates by its rigid cameraFromWorld E_c and projects through its intrinsic record
// (platform/kernel/xform_calib2.h, derivatives from platform/kernel/calib2_jacobian.h). The fit
// minimises sum_c sum_j w_j |u_j - pi_c(E_c T P_j)|^2 (pixels squared) by Levenberg-Marquardt
// over the 6 values of a pose increment (a rotation about the observed points' centroid, then a
// translation), with Marquardt's scaling and Nielsen's damping update. It stops after a step
// with no relative progress (1e-12), at an exact fit (RMS below 1e-10 px), after ten refusals in
// a row or after maxIterations.
//
// A point at or behind its camera has no pixel: it counts with a fixed residual of
// kPoseRefineBehindResidual pixels and no derivative, so a start with points behind a camera
// can still improve the others, and a step that moves a point behind a camera is never taken.

inline constexpr double kPoseRefineBehindResidual = 1e4;

struct ccPoseRefineCamera {
    const ccal_xformCalib2Intrinsic* intrinsic = nullptr;
    cmath_xform3Linear cameraFromWorld{{0.0, 0.0, 0.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    const cmath_vect* image = nullptr;    // pixels
    const cmath_vect3* points = nullptr;  // in the point set's frame
    const double* weights = nullptr;      // null: every weight 1; weights <= 0 are left out
    size_t count = 0;
};

struct ccPoseRefineResult {
    double initialRms = 0.0;  // weighted RMS pixel error at the start
    double finalRms = 0.0;    // at the returned pose
    int32_t iterations = 0;
    size_t behind = 0;        // observations at or behind their camera at the returned pose
    size_t observations = 0;  // observations with a positive weight
};

// Refines *pose in place; the pose never gets worse than the start. Input must be finite (the
// callers validate); the intrinsic records must be complete for their models.
CC_PLATFORM_API ccPoseRefineResult cfRefineRigidPose(const std::vector<ccPoseRefineCamera>& cameras,
                                                     cmath_xform3Linear* pose,
                                                     int32_t maxIterations = 100);

// Outcome of a complete pose fit.
enum class ccPoseFitStatus {
    eOk,
    eTooFewPoints,  // fewer than 4 observations with a positive weight
    eDegenerate,    // collinear or coincident points, or no closed-form pose
    eNotInFront,    // the best pose leaves observations at or behind the camera
    eFailed,        // non-finite pose, or image points the intrinsics cannot map to Z = 1
};

// The pose (plate -> camera) of one view under fixed intrinsics: image points undistorted to
// Z = 1 by the record's exact inverse maps, the closed-form pose of cfPoseFromZ1Points, then
// cfRefineRigidPose on the pixel residuals. *pose (and *result when not null) are written only
// for eOk. Input must be finite; the record must be complete for its model and not telecentric.
CC_PLATFORM_API ccPoseFitStatus cfFitRigidPose(const ccal_xformCalib2Intrinsic& intrinsic,
                                               const cmath_vect* image, const cmath_vect3* points,
                                               const double* weights, size_t n,
                                               cmath_xform3Linear* pose,
                                               ccPoseRefineResult* result = nullptr,
                                               int32_t maxIterations = 100);

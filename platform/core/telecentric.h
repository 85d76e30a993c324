#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "platform/kernel/cmath_types.h"
#include "platform/kernel/containers.h"
#include "platform/kernel/xform_calib2.h"

// Telecentric camera calibration from views of a plate in known poses.
//
// The camera is fitted as an affine map from world points to pixels by weighted linear least
// squares over every view, then split into a rotation (world -> camera) and the scale and skew of
// a telecentric (model 7) intrinsic record; platform/core/telecentric_fit.h holds the
// computation, which the library's weighted calibration shares. Being computed by that fit on the
// core's calibration records, this kernel function sits with the core, above the other kernels.
extern "C" {

// Options. Constructed: useCameraHeight 0, cameraHeight 0.0.
struct ccal_calibrateTelecentricCameraParams {
    int32_t useCameraHeight;  // 1: the fitted map's Z translation is set to cameraHeight
    double cameraHeight;      // world units; the camera origin then lies on world Z = -height
};
CC_PLATFORM_API int32_t
ccal_calibrateTelecentricCameraParams_construct(ccal_calibrateTelecentricCameraParams* params);
CC_PLATFORM_API int32_t
ccal_calibrateTelecentricCameraParams_destruct(ccal_calibrateTelecentricCameraParams* params);

// The calibration and its per-view error report (pixels, one value per view, in view order):
// rmsErrors the weighted RMS image distance, maxErrors the largest image distance. Constructed:
// a default calibration record and two empty vectors; destruct releases all three.
struct ccal_calibrateTelecentricCameraResult {
    ccal_xformCalib2 calib;
    cstd_vectord rmsErrors;
    cstd_vectord maxErrors;
};
CC_PLATFORM_API int32_t
ccal_calibrateTelecentricCameraResult_construct(ccal_calibrateTelecentricCameraResult* result);
CC_PLATFORM_API int32_t
ccal_calibrateTelecentricCameraResult_destruct(ccal_calibrateTelecentricCameraResult* result);

// Calibrates from correspondences[i] (image position, plate point, weight, as given: the
// library's unweighted calibration passes weight 1.0 and plate z = 0) seen in poses[i] (plate ->
// world, translation then the 3x3 matrix row by row). On success result->calib holds the
// intrinsic record (scale, skew, translation, model 7, no parameters) and the extrinsic record
// (world -> camera), and the error vectors one value per view; a view without correspondences
// reports 0 and 0, one whose weights are all 0 an RMS of 0.
//
// Statuses; on failure *result is unchanged:
//   CSYS_STATUS_INVALID_ARGUMENT  a null pointer, fewer than 2 poses, a different number of
//                                 correspondence lists and poses, useCameraHeight other than 0
//                                 or 1, a non-finite cameraHeight, a negative weight, a pose
//                                 whose matrix is singular
//   CSYS_STATUS_NON_FINITE        a non-finite image point, plate point, weight or pose
//   CSYS_STATUS_SINGULAR          the points do not determine the affine map (ill-conditioned
//                                 normal equations: collinear or coplanar world points, all
//                                 weights zero), or the map has no camera (the image y constant,
//                                 parallel image rows, a viewing direction parallel to Z = 0)
//   CSYS_STATUS_CANCELLED         a stop request (csys_attention_check), polled before each view
//                                 and every 128th correspondence
//   CSYS_STATUS_NOT_SET, CSYS_STATUS_OUT_OF_MEMORY  from the containers
CC_PLATFORM_API int32_t
ccal_calibrateTelecentricCamera(const cstd_vector_vector_ccal_crspPair2D3DWeighted* correspondences,
                                const cstd_vector_cmath_xform3Linear* poses,
                                const ccal_calibrateTelecentricCameraParams* params,
                                ccal_calibrateTelecentricCameraResult* result);
}

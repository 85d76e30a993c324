#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/export.h"
#include "platform/kernel/cmath.h"
#include "platform/kernel/cmath_types.h"
#include "platform/kernel/containers.h"
#include "platform/kernel/xform_calib2.h"

// The pose of a calibration plate seen by several calibrated cameras.
//
// Each camera is a c3d_cameraCalib (its calibration, world -> camera, and the pixel rectangle
// its observations come from); each camera's observations of the plate are a c3d_pointSet2D3D
// (image positions, plate points in the plate frame, weights). The plate pose T maps plate
// coordinates to world coordinates.
extern "C" {

// One calibrated camera. The rectangle is informational (the region of the image the camera's
// observations lie in); it is validated (width, height >= 0) and kept, not used by the fit.
struct c3d_cameraCalib {
    ccal_xformCalib2 calib;
    int32_t roiX;
    int32_t roiY;
    int32_t roiWidth;
    int32_t roiHeight;
    int32_t calibSet;  // 1 once setCalib2RoiRaw2D has succeeded
};

// A default calibration (ccal_xformCalib2_construct), an empty rectangle, not set.
CC_PLATFORM_API int32_t c3d_cameraCalib_construct(c3d_cameraCalib* camera);
CC_PLATFORM_API int32_t c3d_cameraCalib_destruct(c3d_cameraCalib* camera);
// Constructs camera as a copy of source.
CC_PLATFORM_API int32_t c3d_cameraCalib_constructCopy(c3d_cameraCalib* camera,
                                                      const c3d_cameraCalib* source);
// Copies the calibration and sets the rectangle. CSYS_STATUS_INVALID_ARGUMENT for null
// pointers or a negative width or height; the camera is then unchanged.
CC_PLATFORM_API int32_t c3d_cameraCalib_setCalib2RoiRaw2D(c3d_cameraCalib* camera,
                                                          const ccal_xformCalib2* calib, int32_t x,
                                                          int32_t y, int32_t width, int32_t height);

// One camera's observations: image[j] (pixels) observes physical[j] (plate frame) with
// weights[j]. The three containers are the caller's to fill; the fit reads the common length
// and rejects containers of different lengths.
struct c3d_pointSet2D3D {
    cstd_vector_cmath_vect image;
    cstd_vector_cmath_vect3 physical;
    cstd_vectord weights;
};

CC_PLATFORM_API int32_t c3d_pointSet2D3D_construct(c3d_pointSet2D3D* set);
CC_PLATFORM_API int32_t c3d_pointSet2D3D_destruct(c3d_pointSet2D3D* set);
CC_PLATFORM_API int32_t c3d_pointSet2D3D_constructCopy(c3d_pointSet2D3D* set,
                                                       const c3d_pointSet2D3D* source);

// What the fit reports. The second double is the residual the callers compare.
struct c3d_computePhys3DResult {
    double initialRms;  // weighted RMS pixel error at the start
    double residual;    // weighted RMS pixel error at the result
    int32_t iterations;
    int32_t observations;  // observations with a positive weight, over all cameras
};
}

CSTD_VECTOR_DECLARE(cstd_vector_c3d_cameraCalib, c3d_cameraCalib);
CSTD_VECTOR_DECLARE(cstd_vector_c3d_pointSet2D3D, c3d_pointSet2D3D);

extern "C" {

// The plate pose T that best explains every camera's observations, refined from *start:
// minimises sum over cameras i and observations j of w_j |u_j - pi_i(E_i T P_j)|^2 (pixels
// squared) by Levenberg-Marquardt over the 6 values of the pose (at most 100 iterations; an
// observation at or behind its camera counts a fixed residual of 1e4 px), through the
// calibration's own projection (platform/kernel/xform_calib2.h).
//
// cameras and pointSets hold one element per camera, in the same order; a camera's point set
// may be empty. mode must be 1 (refine from the start); reserved must be null. The result is
// never worse than the start.
//
// Statuses: CSYS_STATUS_INVALID_ARGUMENT for null arguments, a mode other than 1, a non-null
// reserved, unequal container counts, a camera whose calibration is not set, a telecentric or
// incomplete calibration, non-finite or negative input. CSYS_STATUS_PLATE_POSE_FAILED (raised as
// the ccPlatePoseFailure exception, number 0x1000AD28) when the observations cannot determine
// a pose: fewer than 3 observations with a positive weight, all of them on one line, or a
// non-finite result. *result and *record are written only on success.
CC_PLATFORM_API int32_t c3d_computePhys3DFromModel3DUsingPointsRaw2DInternal_(
    const cstd_vector_c3d_cameraCalib* cameras, const cstd_vector_c3d_pointSet2D3D* pointSets,
    int32_t mode, const cmath_xform3Rigid* start, cmath_xform3Rigid* result,
    c3d_computePhys3DResult* record, void* reserved);
}

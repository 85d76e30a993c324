#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "platform/kernel/cmath_types.h"

// The kernel record of a calibrated camera: intrinsic parameters (the image mapping and its lens
// distortion) and extrinsic parameters (the rigid transform from world coordinates to camera
// coordinates). The platform's calibration transform cc2XformCalib2 (platform/core/calib2.h)
// holds one.
//
// Frames and units. The camera looks along +Z; a world point W maps to camera coordinates
// K = R W + t, R the rotation of the rotation vector, t the translation. A perspective camera
// maps K to the undistorted Z = 1 point z = (Kx/Kz, Ky/Kz); the distortion
// (platform/kernel/calib2_distortion.h) takes z to the distorted point q; the linear map gives the
// pixel [[fx, skew], [0, fy]] q + (ox, oy). A telecentric camera (model 7) projects in parallel:
// q = (Kx, Ky), without division by depth and without distortion.

// The longest parameter array a record holds; no model needs more than 7.
#define CCAL_XFORMCALIB2_MAX_PARAMS 8

extern "C" {

struct ccal_xformCalib2Intrinsic {
    int32_t model;          // a distortion-model value (platform/core/calib2.h)
    int32_t nParams;        // number of valid entries of params, 0..CCAL_XFORMCALIB2_MAX_PARAMS
    double scale[2];        // (fx, fy): pixels per distorted Z = 1 unit
    double skew;            // the coefficient of q.y in the pixel x
    double translation[2];  // (ox, oy): the pixel of q = (0, 0)
    double params[CCAL_XFORMCALIB2_MAX_PARAMS];  // the coefficients, then cx, cy if any
};

struct ccal_xformCalib2Extrinsic {
    double rotation[3];     // rotation vector (unit axis times angle in radians), world -> camera
    double translation[3];  // t of K = R W + t, in world units
};

// A line-scan camera's transform (platform/kernel/line_scan.h).
struct clnsc_xformLineScan;

struct ccal_xformCalib2 {
    ccal_xformCalib2Intrinsic intrinsic;
    ccal_xformCalib2Extrinsic extrinsic;
    // A line-scan calibration: the record owns this transform (null for an area camera) and its
    // mappings go through it; the intrinsic and extrinsic records are then not used. Set it only
    // with ccal_setFromLineScanTransform; destruct and the copies manage it.
    clnsc_xformLineScan* lineScan;
};

// Identity intrinsics (scale (1, 1), skew 0, translation (0, 0)), model 4 (no distortion), no
// parameters; identity extrinsics. CSYS_STATUS_INVALID_ARGUMENT for a null record.
CC_PLATFORM_API int32_t ccal_xformCalib2_construct(ccal_xformCalib2* record);
// Releases what the record owns and leaves it as constructed; safe to repeat.
CC_PLATFORM_API int32_t ccal_xformCalib2_destruct(ccal_xformCalib2* record);
// Constructs record as a copy of source.
CC_PLATFORM_API int32_t ccal_xformCalib2_constructCopy(ccal_xformCalib2* record,
                                                       const ccal_xformCalib2* source);
// Assigns source to an already constructed record (self-assignment is harmless).
CC_PLATFORM_API int32_t ccal_xformCalib2_copy(ccal_xformCalib2* record,
                                              const ccal_xformCalib2* source);

// The line-scan transform the record holds (owned by the record: valid until the record changes
// or is destructed). CSYS_STATUS_NOT_SET when the record holds none; *transform is then null.
CC_PLATFORM_API int32_t ccal_getLineScanTransform(const ccal_xformCalib2* record,
                                                  const clnsc_xformLineScan** transform);
// Makes the record a line-scan calibration holding a copy of transform, replacing any it held; a
// null transform makes it an area camera again. CSYS_STATUS_OUT_OF_MEMORY leaves it unchanged.
CC_PLATFORM_API int32_t ccal_setFromLineScanTransform(ccal_xformCalib2* record,
                                                      const clnsc_xformLineScan* transform);

// Fills an intrinsic record. The parameter array is stored as given, whatever the model needs:
// the mappings reject an array shorter than the model reads. CSYS_STATUS_INVALID_ARGUMENT for
// nParams < 0, nParams > CCAL_XFORMCALIB2_MAX_PARAMS or a null params with nParams > 0; the
// record is then not changed.
CC_PLATFORM_API int32_t ccal_xformCalib2Intrinsic_init(ccal_xformCalib2Intrinsic* intrinsic,
                                                       int32_t model, double fx, double fy,
                                                       double skew, double ox, double oy,
                                                       const double* params, int32_t nParams);

// Undistorted Z = 1 point (for model 7: camera (Kx, Ky)) -> pixel: distortion, then the linear
// map. Statuses of ccal_xformCalib2_distortZ1: CSYS_STATUS_INVALID_ARGUMENT when the parameter
// array is shorter than the model reads (ccal_xformCalib2_paramArraySize).
CC_PLATFORM_API int32_t ccal_xformCalib2Intrinsic_z1ToImage(
    const ccal_xformCalib2Intrinsic* intrinsic, const cmath_vect* z, cmath_vect* pixel);

// Pixel -> undistorted Z = 1 point (for model 7: camera (Kx, Ky)): the inverse linear map, then
// the inverse distortion. A singular linear map (fx fy == 0) writes (NaN, NaN) and returns
// CSYS_STATUS_SINGULAR; a short parameter array CSYS_STATUS_INVALID_ARGUMENT.
CC_PLATFORM_API int32_t ccal_xformCalib2Intrinsic_imageToZ1(
    const ccal_xformCalib2Intrinsic* intrinsic, const cmath_vect* pixel, cmath_vect* z);

// Camera point K -> pixel: z = (Kx/Kz, Ky/Kz) (model 7: (Kx, Ky)), then z1ToImage. Kz = 0 gives a
// non-finite pixel, not an error.
CC_PLATFORM_API int32_t ccal_xformCalib2Intrinsic_cameraToImage(
    const ccal_xformCalib2Intrinsic* intrinsic, const cmath_vect3* camera, cmath_vect* pixel);

// The extrinsic rigid transform, world -> camera, as a 3D affine map (the rotation matrix of the
// rotation vector, Rodrigues' formula, and the translation).
CC_PLATFORM_API int32_t ccal_xformCalib2Extrinsic_getXform3Linear(
    const ccal_xformCalib2Extrinsic* extrinsic, cmath_xform3Linear* xform);

// World point -> pixel through the whole record: K = R W + t, then cameraToImage; for a
// line-scan calibration the line-scan camera's projection of the world point.
CC_PLATFORM_API int32_t ccal_xformCalib2_worldToImage(const ccal_xformCalib2* record,
                                                      const cmath_vect3* world, cmath_vect* pixel);
}

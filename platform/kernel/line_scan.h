#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "platform/kernel/cmath.h"
#include "platform/kernel/cmath_types.h"
#include "platform/kernel/containers.h"
#include "platform/kernel/xform_calib2.h"

// The line-scan camera: one sensor line swept across a flat target by a scanner motion. An image
// point is (u, v) = (sensor pixel, scan line); a client point is (X, Y) on the target plane Z = 0
// (a world point may also have a Z).
//
// Frames. The camera pose inverse (R, t) maps client coordinates to camera coordinates at scan
// line 0, K = R W + t; the camera looks along +Z and its sensor line is the camera-frame line
// y = 0 on the plane Z = 1. The scanner motion m is the displacement of the camera relative to
// the scene per scan line, in client coordinates: at scan line v the camera sees
// K(v) = R (W - v m) + t, and its centre is C(v) = -R^T t + v m.
//
// Lens. The distortion record maps a sensor pixel u to the position x on the sensor line at
// Z = 1 (physical at Z = 1 from image):
//   x~ = scale u + offset
//   x  = x~ (1 + k1 x~^2 + k2 x~^4)          k1 = first coefficient, k2 = second
// Only the branch of the polynomial around x~ = 0 on which it increases is used; pixels beyond it,
// and positions x beyond its range, map to (NaN, NaN).
//
// Client -> image (w2i): the point is imaged on the scan line where its camera-frame y is 0,
//   v = (r2 . W + t_y) / (r2 . m)             r2 the second row of R
//   K = R (W - v m) + t,  x = Kx / Kz,  u = the pixel whose position is x
// Image -> client (i2w): the viewing ray of pixel u leaves C(v) along R^T (x, 0, 1) and meets the
// plane Z = 0. Degenerate geometry (r2 . m = 0, Kz = 0, a ray parallel to the target) gives the
// formulas' non-finite values, not an error.
//
// Every function returns a 32-bit status (platform/base/status.h) and never throws:
// CSYS_STATUS_INVALID_ARGUMENT for a null pointer, CSYS_STATUS_NON_FINITE for non-finite input
// where it is checked; outputs are written only on success unless said otherwise.

// The fit's own failures; the library turns them into its line-scan calibration exceptions.
// 0x80001000: the image and client lists differ in length.
inline constexpr int32_t CLNSC_STATUS_SIZE_MISMATCH = INT32_MIN + 0x1000;
// 0x80001001: fewer than 4 correspondences.
inline constexpr int32_t CLNSC_STATUS_TOO_FEW_POINTS = INT32_MIN + 0x1001;
// 0x80001002: the points do not determine the camera.
inline constexpr int32_t CLNSC_STATUS_SINGULAR = INT32_MIN + 0x1002;

extern "C" {

// The lens record, in this order. Constructed: offset 0, scale 1, coefficients 0 (x = u).
struct clnsc_physicalAtZEquals1FromLineScanImageParams {
    double offset;
    double scale;
    double firstCoefficient;
    double secondCoefficient;
};

CC_PLATFORM_API int32_t clnsc_physicalAtZEquals1FromLineScanImageParams_construct(
    clnsc_physicalAtZEquals1FromLineScanImageParams* d);
CC_PLATFORM_API int32_t clnsc_physicalAtZEquals1FromLineScanImageParams_constructCopy(
    clnsc_physicalAtZEquals1FromLineScanImageParams* d,
    const clnsc_physicalAtZEquals1FromLineScanImageParams* source);
// Sensor pixel u -> position x at Z = 1, and back. NaN outside the increasing branch.
CC_PLATFORM_API int32_t clnsc_physicalAtZEquals1FromLineScanImageParams_physicalFromImage(
    const clnsc_physicalAtZEquals1FromLineScanImageParams* d, double u, double* x);
CC_PLATFORM_API int32_t clnsc_physicalAtZEquals1FromLineScanImageParams_imageFromPhysical(
    const clnsc_physicalAtZEquals1FromLineScanImageParams* d, double x, double* u);

// The camera: lens, pose inverse (client -> camera at scan line 0) and scanner motion (client
// units per scan line). Constructed: the lens above, R = I, t = (0, 0, 1), m = (0, 1, 0), so
// that client (X, Y) maps to image (X, Y).
struct clnsc_lineScanCameraUnconstrainedCalibrationParams {
    clnsc_physicalAtZEquals1FromLineScanImageParams distortion;
    cmath_xform3Rigid cameraPoseInverse;
    cmath_vect3 scannerMotion;
};

CC_PLATFORM_API int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_construct(
    clnsc_lineScanCameraUnconstrainedCalibrationParams* p);
CC_PLATFORM_API int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_destruct(
    clnsc_lineScanCameraUnconstrainedCalibrationParams* p);

// Accessors. The setters check their value and leave the record unchanged when they refuse it:
// a lens with a non-finite value or a zero scale, a pose with a non-finite value or a zero
// quaternion (the rotation is stored normalised), a non-finite motion (CSYS_STATUS_NON_FINITE,
// CSYS_STATUS_SINGULAR for the zero quaternion or scale).
CC_PLATFORM_API int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_getDistortion(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p,
    clnsc_physicalAtZEquals1FromLineScanImageParams* d);
CC_PLATFORM_API int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_setDistortion(
    clnsc_lineScanCameraUnconstrainedCalibrationParams* p,
    const clnsc_physicalAtZEquals1FromLineScanImageParams* d);
CC_PLATFORM_API int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_getCameraPoseInverse(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, cmath_xform3Rigid* pose);
CC_PLATFORM_API int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_setCameraPoseInverse(
    clnsc_lineScanCameraUnconstrainedCalibrationParams* p, const cmath_xform3Rigid* pose);
CC_PLATFORM_API int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_getScannerMotion(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, cmath_vect3* motion);
CC_PLATFORM_API int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_setScannerMotion(
    clnsc_lineScanCameraUnconstrainedCalibrationParams* p, const cmath_vect3* motion);

// The camera's mappings, each in its own direction (see the top of this file). worldToImage
// takes a 3D world point; clientToImage the client point (X, Y, 0).
CC_PLATFORM_API int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_worldToImage(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, const cmath_vect3* world,
    cmath_vect* image);
CC_PLATFORM_API int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_clientToImage(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, const cmath_vect* client,
    cmath_vect* image);
CC_PLATFORM_API int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_imageToClient(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, const cmath_vect* image,
    cmath_vect* client);
// The first-order Taylor expansion of either direction at a point, from the exact derivatives.
CC_PLATFORM_API int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_clientToImageLinear(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, const cmath_vect* client,
    cmath_xformLinear* linear);
CC_PLATFORM_API int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_imageToClientLinear(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, const cmath_vect* image,
    cmath_xformLinear* linear);
// *isAffine = 1 when both directions are affine maps of the whole plane: no lens distortion and
// a depth Kz that is the same for every client point (the optical axis perpendicular to the
// target and the motion parallel to it); else 0.
CC_PLATFORM_API int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_getIsAffine(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, int32_t* isAffine);

// The same camera in a client frame turned about Z so that the scanner motion's (X, Y) part
// points along +Y: with phi = atan2(mx, my) and Q the rotation by phi about Z, the new frame's
// coordinates are W' = Q W, and out gets R' = R Q^T, m' = Q m, t and the lens unchanged. The
// image -> client map in the new frame is the old one followed by Q. in and out may be the same.
CC_PLATFORM_API int32_t clnsc_lineScanCameraSyntheticallyAlignToScannerMotion(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* in,
    clnsc_lineScanCameraUnconstrainedCalibrationParams* out);

// The 2D transform: the camera and its direction, w2i = 1 for client -> image, 0 for
// image -> client. A complete record; construct it before use (zero-filled is not constructed).
struct clnsc_xformLineScan {
    clnsc_lineScanCameraUnconstrainedCalibrationParams cameraParams;
    int32_t w2i;
};

// Constructed: the default camera, w2i = 1 (the identity map).
CC_PLATFORM_API int32_t clnsc_xformLineScan_construct(clnsc_xformLineScan* x);
CC_PLATFORM_API int32_t clnsc_xformLineScan_destruct(clnsc_xformLineScan* x);
CC_PLATFORM_API int32_t clnsc_xformLineScan_constructCopy(clnsc_xformLineScan* x,
                                                          const clnsc_xformLineScan* source);
CC_PLATFORM_API int32_t clnsc_xformLineScan_assign(clnsc_xformLineScan* x,
                                                   const clnsc_xformLineScan* source);
// *equal = 1 when the two records hold the same values, else 0: exact comparison, but for the
// rotation, whose unit quaternions may differ by 1e-14 per component or in sign (the rotation of
// an archived transform is read back from its matrix).
CC_PLATFORM_API int32_t clnsc_xformLineScan_compareEqual(const clnsc_xformLineScan* a,
                                                         const clnsc_xformLineScan* b,
                                                         int32_t* equal);
// Maps a point in the record's direction.
CC_PLATFORM_API int32_t clnsc_xformLineScan_mapPoint(const clnsc_xformLineScan* x,
                                                     const cmath_vect* in, cmath_vect* out);
// out = the same camera with the other direction. x and out may be the same.
CC_PLATFORM_API int32_t clnsc_xformLineScan_getInverse(const clnsc_xformLineScan* x,
                                                       clnsc_xformLineScan* out);
CC_PLATFORM_API int32_t clnsc_xformLineScan_getIsLinear(const clnsc_xformLineScan* x,
                                                        int32_t* isLinear);
// The local linear approximation of mapPoint at p (translation, then the matrix row by row).
CC_PLATFORM_API int32_t clnsc_xformLineScan_getLinearXform(const clnsc_xformLineScan* x,
                                                           const cmath_vect* p,
                                                           cmath_xformLinear* linear);

// Fits the camera to correspondences to[i] (image) <-> from[i] (client), so that the record then
// maps client to image (w2i = 1). useValue = 1 gives value as the known distance from the camera
// to the target (see the fit below); useValue = 0 leaves it to the fit.
//
// The fit. A linear estimate of the planar line-scan map (the scan line affine in X, Y; the
// pixel a ratio of affine functions, 5 unknowns, or an affine function below 6 points; least
// squares on normalised data) is decomposed into a camera, which Levenberg-Marquardt then
// refines on the pixel residuals, lens coefficients and the lens centre included (from 10
// points on; with fewer the lens stays without distortion). A flat target leaves a family of
// cameras with the same image, so the fitted camera is the member that
//   - has its viewing plane (camera y = 0) perpendicular to the target, and its scanner motion
//     parallel to the target (motion Z = 0: the target moves in its own plane);
//   - lies on the negative-Z side of the target, with a positive lens scale;
//   - stands at the known distance: the distance from the camera centre to the target plane
//     (with the viewing plane perpendicular, also the distance to the imaged line). Of the two
//     placements a distance may allow, the one whose optical axis is nearer the target normal;
//   - without a known distance, has a focal length (1 / scale, pixels) equal to the span of the
//     observed sensor pixels, so that they cover a field of view of 2 atan(1/2), about 53
//     degrees.
// Statuses: CLNSC_STATUS_SIZE_MISMATCH, CLNSC_STATUS_TOO_FEW_POINTS, CLNSC_STATUS_SINGULAR
// (collinear or coincident client points, a scan line or pixel that does not vary, a view along
// the target), CSYS_STATUS_NON_FINITE for a non-finite point, CSYS_STATUS_INVALID_ARGUMENT for
// useValue other than 0 or 1 or a value that is not a positive finite distance,
// CSYS_STATUS_CANCELLED for a stop request, CSYS_STATUS_UNSTABLE when the refinement can make no
// finite step; the record is unchanged on failure.
CC_PLATFORM_API int32_t clnsc_xformLineScan_initPoints(clnsc_xformLineScan* x,
                                                       const cstd_vector_cmath_vect* to,
                                                       const cstd_vector_cmath_vect* from,
                                                       int32_t useValue, double value);

// Line-scan camera calibration: the same fit, returned as a calibration record.
// Constructed: useDistance 0, distance 0.0, adjustYAxis 0.
struct clnsc_calibrateLineScanCameraParams {
    int32_t useDistance;  // 1: distance is the known distance from the camera to the target
    double distance;      // client units
    int32_t adjustYAxis;  // 1: the result's client frame is aligned with the scanner motion
};
CC_PLATFORM_API int32_t
clnsc_calibrateLineScanCameraParams_construct(clnsc_calibrateLineScanCameraParams* params);
CC_PLATFORM_API int32_t
clnsc_calibrateLineScanCameraParams_destruct(clnsc_calibrateLineScanCameraParams* params);

// first: the RMS image residual, second: the largest image residual, both in pixels, over every
// correspondence; calib holds the fitted line-scan transform (ccal_getLineScanTransform).
// Constructed: 0, 0 and a calibration record without a line-scan transform; destruct releases it.
struct clnsc_calibrateLineScanCameraResult {
    double first;
    double second;
    ccal_xformCalib2 calib;
};
CC_PLATFORM_API int32_t
clnsc_calibrateLineScanCameraResult_construct(clnsc_calibrateLineScanCameraResult* result);
CC_PLATFORM_API int32_t
clnsc_calibrateLineScanCameraResult_destruct(clnsc_calibrateLineScanCameraResult* result);

// Calibrates from image[i] (sensor pixel, scan line) <-> physical[i] (client X, Y on the target).
// The fit of clnsc_xformLineScan_initPoints, with the known distance when useDistance is 1. With
// adjustYAxis = 1 the camera is then re-expressed in the client frame aligned with the scanner
// motion (clnsc_lineScanCameraSyntheticallyAlignToScannerMotion): the client axes turn about the
// origin so that Y runs along the motion, and the calibration maps image points to coordinates
// in that frame; 0 keeps the target's axes. The residuals do not depend on the frame.
// Statuses as for initPoints (useDistance and adjustYAxis must be 0 or 1); on failure *result is
// unchanged.
CC_PLATFORM_API int32_t clnsc_calibrateLineScanCamera(
    const cstd_vector_cmath_vect* image, const cstd_vector_cmath_vect* physical,
    const clnsc_calibrateLineScanCameraParams* params, clnsc_calibrateLineScanCameraResult* result);
}

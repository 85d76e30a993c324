#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "platform/kernel/cmath_types.h"

// The lens-distortion maps of the calibration transform, on the plane Z = 1 of the camera frame.
// These are the only implementation of the distortion formulas: the platform's calibration
// transform and the library's intrinsic model both call them, so a calibration scored by one is
// scored identically by the other.
//
// Two directions:
//  - ccal_xformCalib2_distortZ1: an undistorted Z = 1 point (where the viewing ray meets Z = 1)
//    to the distorted Z = 1 point that the linear intrinsic map takes to the pixel.
//  - ccal_xformCalib2_undistortZ1: the inverse, distorted to undistorted.
//
// The coefficients P (nP of them) and the centre of expansion (cx, cy) are passed apart; the
// model is a value of the distortion-model enumeration (platform/core/calib2.h):
//
//   model  coefficients              distortZ1 (undistorted z -> distorted q),
//                                    d = z - c, r = |d|
//   0      k                         the one-coefficient sine model: the sine-tangent model
//                                    with (a, b, c, d) = (0, 1, 1, k), q = c + d/r sin(atan(r)/k)
//   1      a, b, c, d                q = c + d/r (a tan(t/b) + c sin(t/d)), t = atan(r)
//   2      p1, p2, k1, k2, k3        the five-parameter lens model (ccal_distData_lensw2i)
//   4      none                      q = z
//   5      k                         q = c + d s/r, s + k s^3 = r (closed-form cubic)
//   7      none                      telecentric: no distortion, q = z
//   9      kx, ky                    q = c + e, e (1 + (kx, ky) |e|^2) = d per axis (quintic)
//   12     k1, k2                    about the origin: q = z (1 + k1 |z|^2 + k2 |z|^4)
//   13     k1, k2                    q = c + d g/r, g (1 + k1 g^2 + k2 g^4) = r
//   other  none                      q = z
//
// undistortZ1 applies the inverse: models 5, 9 and 13 in closed form (p + k r^2 d,
// p + r^2 (kx dx, ky dy), p + (k1 r^2 + k2 r^4) d about the centre), model 12 and the sine models
// through the kernel's monotone 1-D inverses, model 2 by the lens model's iterative inverse.
// Model 12 ignores (cx, cy). At the centre (r < 1e-15) the sine models map c to c.
//
// Status: 0 on success. CSYS_STATUS_INVALID_ARGUMENT for a null point, or for nP smaller than
// ccal_xformCalib2_coefficientCount(model) (a longer P is legal; the extra values are unused).
// A non-finite point, centre or used coefficient gives (NaN, NaN) with status 0, so that a
// solver's trial step through a non-finite region is rejected by the solver instead of ending the
// run. A negative status of an inner kernel (for instance a sine-tangent b or d of zero with a
// non-zero coefficient) is returned as it is. Nothing allocates except the model 9 inverse.
extern "C" {

// Number of distortion coefficients that the model reads (the table above).
CC_PLATFORM_API int32_t ccal_xformCalib2_coefficientCount(int32_t model);

// 1 when the model's parameter array carries a centre of expansion after its coefficients
// (models 0, 1, 2, 5, 9, 13), else 0.
CC_PLATFORM_API int32_t ccal_xformCalib2_hasCentre(int32_t model);

// The length of the calibration transform's parameter array for the model: the coefficients,
// then cx, cy where the model has a centre.
CC_PLATFORM_API int32_t ccal_xformCalib2_paramArraySize(int32_t model);

CC_PLATFORM_API int32_t ccal_xformCalib2_distortZ1(int32_t model, const double* P, int32_t nP,
                                                   double cx, double cy,
                                                   const cmath_vect* undistorted,
                                                   cmath_vect* distorted);

CC_PLATFORM_API int32_t ccal_xformCalib2_undistortZ1(int32_t model, const double* P, int32_t nP,
                                                     double cx, double cy,
                                                     const cmath_vect* distorted,
                                                     cmath_vect* undistorted);
}

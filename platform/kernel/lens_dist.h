#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "platform/kernel/cmath_types.h"

// The 5-parameter lens model: radial and decentering (tangential) distortion about a centre of
// expansion, on the plane Z = 1 of the camera frame.
//
// The parameter block is {p1, p2, k1, k2, k3, cx, cy}. With c = (cx, cy), an undistorted point
// z, delta = z - c = (dx, dy) and r^2 = dx^2 + dy^2, the distorted point is
//
//   c + delta (1 + k1 r^2 + k2 r^4 + k3 r^6)
//     + (2 p1 dx dy + p2 (r^2 + 2 dx^2),  p1 (r^2 + 2 dy^2) + 2 p2 dx dy).
//
// All-zero coefficients give the identity; the radial coefficients grow in order with the
// block index, so a start {0, 0, s, s^2, s^3} scales every term alike. The calibration
// transform's lens model uses these same two functions.
//
// Statuses: CSYS_STATUS_INVALID_ARGUMENT for a null pointer, a block shorter than 7, a record of
// another kind, or non-zero flags / reserved; CSYS_STATUS_NOT_SET for a zero-initialised record
// that ccal_distData_init has not seen; CSYS_STATUS_NON_FINITE for a NaN or infinite coefficient
// or point. On failure the point is left as it was.

// The inverse map did not reach rounding level in its iteration budget (the point lies beyond
// the region where the model is invertible): the point is the best iterate.
inline constexpr int32_t CCAL_DISTDATA_STATUS_NOT_CONVERGED = 1;

// The only kind of record: the 5-parameter lens model.
inline constexpr int32_t CCAL_DISTDATA_KIND_LENS5 = 2;

extern "C" {

// A distortion-data record. Zero-initialise it, then ccal_distData_init.
struct ccal_distData {
    int32_t kind;
    int32_t reserved;
};

// Sets the record's kind; kind 2 is the only one (any other: CSYS_STATUS_INVALID_ARGUMENT,
// record unchanged).
CC_PLATFORM_API int32_t ccal_distData_init(ccal_distData* record, int32_t kind);

// Undistorted Z = 1 point -> distorted Z = 1 point, the closed form above; point is in/out.
CC_PLATFORM_API int32_t ccal_distData_lensw2i(const double* block, int32_t blockSize,
                                              cmath_vect* point, const ccal_distData* record);

// Distorted Z = 1 point -> undistorted Z = 1 point, the inverse of lensw2i; point is in/out,
// flags and reserved are 0. Newton's method on the closed form with its exact Jacobian, started
// at the distorted point and damped so that the residual never grows and every iterate keeps a
// positive Jacobian determinant, as at the centre (so it does not settle on a mirrored preimage
// beyond a fold of the map); it stops at rounding level (residual within a few ulps of the
// coordinates) or after 30 iterations. Inside the region where the model is invertible the
// result reproduces the distorted point through lensw2i to rounding; beyond it the result is
// the best iterate on the centre's side of the fold and the status is
// CCAL_DISTDATA_STATUS_NOT_CONVERGED.
CC_PLATFORM_API int32_t ccal_distData_lensi2w(const double* block, int32_t blockSize,
                                              cmath_vect* point, int32_t flags,
                                              const ccal_distData* record, int32_t reserved);
}

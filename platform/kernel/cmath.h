#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "platform/kernel/cmath_types.h"

// Kernel maths on the value records of cmath_types.h. Every function returns a 32-bit status
// (platform/base/status.h): CSYS_STATUS_INVALID_ARGUMENT for a null pointer, and the
// statuses named below.
extern "C" {

// The inverse of a 2D affine map. Always writes the formula result, M^-1 = adj(M) / det and
// t' = -M^-1 t (out is zeroed first, so it is fully written on every path but a null pointer);
// returns CSYS_STATUS_SINGULAR when det is zero or not finite, and the entries are then
// non-finite. in and out may be the same record.
CC_PLATFORM_API int32_t cmath_xformLinear_getInverse(const cmath_xformLinear* in,
                                                     cmath_xformLinear* out);

// A quaternion, scalar first: (w, x, y, z); (1, 0, 0, 0) is the identity rotation.
struct cmath_quaternion {
    double w;
    double x;
    double y;
    double z;
};

// A quaternion of unit length. Built only through cmath_quaternionUnit_initQuaternion.
struct cmath_quaternionUnit {
    cmath_quaternion q;
};

CC_PLATFORM_API int32_t cmath_quaternion_initValues(cmath_quaternion* q, double w, double x,
                                                    double y, double z);
CC_PLATFORM_API int32_t cmath_quaternion_getValues(const cmath_quaternion* q, double* w, double* x,
                                                   double* y, double* z);

// u = q / |q|. Returns CSYS_STATUS_SINGULAR for the zero quaternion and CSYS_STATUS_NON_FINITE
// for a non-finite one, leaving u unchanged.
CC_PLATFORM_API int32_t cmath_quaternionUnit_initQuaternion(cmath_quaternionUnit* u,
                                                            const cmath_quaternion* q);
CC_PLATFORM_API int32_t cmath_quaternionUnit_getQuaternion(const cmath_quaternionUnit* u,
                                                           cmath_quaternion* q);

// A rigid 3D transform p -> R(q) p + t: a unit quaternion and a translation. A complete struct
// held by value; _construct sets the identity, _destruct releases nothing but is part of the
// construct/destruct discipline of kernel objects.
struct cmath_xform3Rigid {
    cmath_quaternionUnit rotation;
    cmath_vect3 translation;
};

CC_PLATFORM_API int32_t cmath_xform3Rigid_construct(cmath_xform3Rigid* r);
CC_PLATFORM_API int32_t cmath_xform3Rigid_destruct(cmath_xform3Rigid* r);
// Takes the rotation nearest to the linear map's matrix (any non-zero matrix is accepted; see
// cc3Quaternion(ccMatrix<3>)) and its translation. Returns CSYS_STATUS_SINGULAR for a zero
// matrix and CSYS_STATUS_NON_FINITE for non-finite entries, leaving r unchanged.
CC_PLATFORM_API int32_t cmath_xform3Rigid_setXform3Linear(cmath_xform3Rigid* r,
                                                          const cmath_xform3Linear* x);
// The linear map (R(q / |q|), t) of r. Returns CSYS_STATUS_SINGULAR for a zero quaternion and
// CSYS_STATUS_NON_FINITE for a non-finite one (a record filled by hand), leaving x unchanged.
CC_PLATFORM_API int32_t cmath_xform3Rigid_getXform3Linear(const cmath_xform3Rigid* r,
                                                          cmath_xform3Linear* x);
}

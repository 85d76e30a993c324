#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "platform/kernel/point_ray.h"

class cc3Quaternion;
class cc3QuaternionXform;
class cc3ZRotationXform;

// Pose derivatives of the point-ray accumulators (platform/kernel/point_ray.h) in the
// parametrisations the solvers use. Both return a kernel status (negative on failure) and write
// their outputs only on success; their cost does not depend on how many terms were accumulated.

// The derivatives of the accumulated cost at the pose x -> R x + t, in this order: with respect
// to the quaternion's three free variables var1, var2, var3 (the components other than the one
// at its unit-value index u, in ascending index order, relative to q_u = 1), then tx, ty, tz.
// The rotation is that of the normalised quaternion, R = M(q) / (q . q), so the result does not
// depend on the quaternion's scale: it is differentiated as q / q_u. The index is the one the
// quaternion holds (cc3Quaternion::unitValIndex, set by computeUnitValIndex or
// setUsingUnitValIndex).
// CSYS_STATUS_INVALID_ARGUMENT for a null out or an index outside 0..3, CSYS_STATUS_NON_FINITE
// for a non-finite pose, CSYS_STATUS_SINGULAR when q_u = 0.
CC_PLATFORM_API int32_t cfGetQuaternionPartialDerivatives(const cc3QuaternionXform& pose,
                                                          const c3d_ptRayGenericPoly& acc,
                                                          double out[6]);

// The derivatives of the rotation R = M(q) / (q . q) with respect to the quaternion's three free
// variables, in the order above: dR[k] = dR/dvar(k+1), row-major (dR[k][3 i + j] = dR_ij/dvar).
// Statuses as above (no accumulator): CSYS_STATUS_INVALID_ARGUMENT for a null dR or an index
// outside 0..3, CSYS_STATUS_NON_FINITE, CSYS_STATUS_SINGULAR when q_u = 0.
CC_PLATFORM_API int32_t cfGetQuaternionRotationDerivatives(const cc3Quaternion& q, double dR[3][9]);

// The exact derivatives of the accumulated cost at the Z-rotation pose (angle theta in radians,
// translation t), in this order: dC/dtheta, dC/dtx, dC/dty, dC/dtz. They are the kernel's
// half-angle derivatives with the factors (1 + T^2)^-2 and (1 + T^2)^-1 applied, T = tan(theta/2).
// Any angle is accepted, theta = pi included (its half-angle tangent is large but finite).
// CSYS_STATUS_INVALID_ARGUMENT for a null out, CSYS_STATUS_NON_FINITE for a non-finite pose.
CC_PLATFORM_API int32_t cfGetZRotationXformPartialDerivatives(const cc3ZRotationXform& pose,
                                                              const c3d_ptRayZRotGenericPoly& acc,
                                                              double out[4]);

#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/export.h"
#include "platform/kernel/cmath_types.h"

// Point-ray accumulators: the weighted squared distances of posed points from planes through
// observed rays, folded into a fixed-size quadratic form per pose.
//
// A term w (N . (R W + t) + c)^2 is a quadratic in the pose's entries, so the sum over any number
// of points is held by a small symmetric matrix and its value and derivatives at any pose cost
// the same whatever the point count. The accumulators are plain records held by value; they own
// nothing, need no destruction, may be copied, and separate accumulators may be filled
// concurrently. Adding never allocates.
//
// Every function returns CSYS_STATUS_OK, CSYS_STATUS_INVALID_ARGUMENT for a null pointer,
// CSYS_STATUS_NON_FINITE for a NaN or infinite input (the accumulator and outputs are then left
// as they were), or the status a function names below.
extern "C" {

// The two planes through the line p1 -> p2 that are parallel to the coordinate y axis and to the
// coordinate x axis: with v = p2 - p1, normals n1 = (1, 0, -vx/vz) and n2 = (0, 1, -vy/vz), and
// offsets d1 = n1 . p1, d2 = n2 . p1 (a point x lies on plane j when nj . x = dj). The normals are
// not unit. For a viewing ray through the camera centre, p1 = (0, 0, 0) and p2 = (mx, my, 1),
// nj . K of a camera point K is Kz times its error at Z = 1, (Kx - mx Kz, Ky - my Kz): weighted by
// w / Kz^2 the two plane terms add up to w |K/Kz - m|^2, the image-plane error that the intrinsic
// terms of the calibration solvers measure, so pose and intrinsic equations share one cost.
// CSYS_STATUS_SINGULAR when the line is parallel to the planes z = const (|vz| <= 1e-12 |v|,
// p1 == p2 included). The outputs are written only on success.
CC_PLATFORM_API int32_t c3d_computeBothCoordAxesPlanePerpsAndDots(const cmath_vect3* p1,
                                                                  const cmath_vect3* p2,
                                                                  cmath_vect3* n1, double* d1,
                                                                  cmath_vect3* n2, double* d2);

// The accumulated sum of w (N . (R W + t) + c)^2 over a general pose (rotation R, translation
// t). With z = (R00, R01, ..., R22, tx, ty, tz, 1) and a = (N_i W_j for i, j = 0..2 row-major,
// N, c), each term is w (a . z)^2 and the sum is z^T Q z. Q is stored in factored form: its
// 12 x 12 pose block is a sum of Kronecker products (N N^T) x (Wh Wh^T) with Wh = (W, 1), so
// only the unique products are kept.
//   nnww[p][q]: sum of w N_i N_j Wh_a Wh_b, p over the pairs (i <= j) 00 01 02 11 12 22 and q
//               over the pairs (a <= b) of 0..3 in the same order;
//   cnw[i][a]:  sum of w c N_i Wh_a;
//   cc:         sum of w c^2.
// Callers treat the fields as opaque: initialise, add, evaluate.
struct c3d_ptRayGenericPoly {
    double nnww[6][10];
    double cnw[3][4];
    double cc;
};

// Empties the accumulator.
CC_PLATFORM_API int32_t c3d_ptRayGenericPoly_init(c3d_ptRayGenericPoly* acc);

// Adds w (N . (R W + t) + c)^2: W is the point in the frame the pose acts on, N and c a plane in
// the target frame (callers pass c = -d for a plane N . x = d). N need not be unit; w may be any
// finite value (zero adds nothing).
CC_PLATFORM_API int32_t c3d_ptRayGenericPoly_addToValsWeighted(c3d_ptRayGenericPoly* acc,
                                                               const cmath_vect3* W,
                                                               const cmath_vect3* N, double c,
                                                               double w);

// Adds the two terms of one point on two planes, w (N1 . (R W + t) + c1)^2 + w (N2 . (R W + t) +
// c2)^2 (the planes through one observed ray), for about the cost of one.
CC_PLATFORM_API int32_t c3d_ptRayGenericPoly_addPlanePairWeighted(c3d_ptRayGenericPoly* acc,
                                                                  const cmath_vect3* W,
                                                                  const cmath_vect3* N1, double c1,
                                                                  const cmath_vect3* N2, double c2,
                                                                  double w);

// One point's two plane terms, as c3d_ptRayGenericPoly_addPlanePairWeighted takes them.
struct c3d_ptRayPlanePair {
    cmath_vect3 W;
    cmath_vect3 N1;
    double c1;
    cmath_vect3 N2;
    double c2;
    double w;
};

// Adds count pairs at once: the sums of count calls of c3d_ptRayGenericPoly_addPlanePairWeighted,
// formed as matrix products of the pairs' factors (so summed in another order, and at a
// fraction of the cost per pair). CSYS_STATUS_NON_FINITE when any pair holds a NaN or infinite
// value: then nothing is added. count 0 adds nothing; terms may then be null.
CC_PLATFORM_API int32_t c3d_ptRayGenericPoly_addPlanePairsWeighted(c3d_ptRayGenericPoly* acc,
                                                                   const c3d_ptRayPlanePair* terms,
                                                                   size_t count);

// The accumulated cost at the pose x -> M x + t (pose->m row by row, pose->t) and its partial
// derivatives with respect to the nine entries of M (row-major, dCdM[3 i + j] = dC/dM_ij) and
// the three of t. M is treated as nine free numbers: the cost is the quadratic in them whether or
// not M is a rotation, so callers chain these derivatives through their own parametrisation.
// Any of cost, dCdM, dCdt may be null when not wanted.
// The values come from the folded form, so their rounding error scales with the size of the
// terms (eps times sum w |a|^2 |z|^2), not with the residuals: a cost near zero is known only to
// that floor, which moves the stationary point by about eps times the problem's condition.
CC_PLATFORM_API int32_t c3d_ptRayGenericPoly_evaluate(const c3d_ptRayGenericPoly* acc,
                                                      const cmath_xform3Linear* pose, double* cost,
                                                      double* dCdM, double* dCdt);

// The accumulated sum of w (N . (Rz(theta) P + t) + c)^2 over a pose that rotates about +Z by
// theta (Rz = [[cos, -sin, 0], [sin, cos, 0], [0, 0, 1]]) and then translates by t. With
// alpha = Nx Px + Ny Py, beta = Ny Px - Nx Py, gamma = Nz Pz + c, each term is w (a . z)^2 for
// a = (alpha, beta, Nx, Ny, Nz, gamma) and z = (cos theta, sin theta, tx, ty, tz, 1); q holds
// the upper triangle of sum w a a^T row by row (21 values). Opaque to callers.
struct c3d_ptRayZRotGenericPoly {
    double q[21];
};

// Empties the accumulator.
CC_PLATFORM_API int32_t c3d_ptRayZRotGenericPoly_init(c3d_ptRayZRotGenericPoly* acc);

// Adds w (N . (Rz(theta) P + t) + c)^2 for the plate-frame point P and the plane (N, -c).
CC_PLATFORM_API int32_t c3d_ptRayZRotGenericPoly_addToValsWeighted(c3d_ptRayZRotGenericPoly* acc,
                                                                   const cmath_vect3* P,
                                                                   const cmath_vect3* N, double c,
                                                                   double w);

// Adds count pairs at once, P the plate-frame point of each (the pair's W): the sums of two
// c3d_ptRayZRotGenericPoly_addToValsWeighted calls per pair, (N1, c1, w) and (N2, c2, w),
// formed as one product of the weighted terms (summed in another order). CSYS_STATUS_NON_FINITE
// when any pair holds a NaN or infinite value: then nothing is added. count 0 adds nothing;
// terms may then be null.
CC_PLATFORM_API int32_t c3d_ptRayZRotGenericPoly_addPlanePairsWeighted(
    c3d_ptRayZRotGenericPoly* acc, const c3d_ptRayPlanePair* terms, size_t count);

// The accumulated cost at (theta, tx, ty, tz), theta in radians.
CC_PLATFORM_API int32_t c3d_ptRayZRotGenericPoly_cost(const c3d_ptRayZRotGenericPoly* acc,
                                                      double theta, double tx, double ty, double tz,
                                                      double* cost);

// The derivatives at theta = 2 atan(T), as polynomials in T = tan(theta / 2) without the
// rational factors of the half-angle substitution:
//   _DT:            (1 + T^2)^2 dC/dtheta
//   _DTX/_DTY/_DTZ: (1 + T^2) dC/dtx, dC/dty, dC/dtz
// so that multiplying by s^2 and s, s = 1 / (1 + T^2), gives the exact partial derivatives; at
// theta = 0 (T = 0) they are exact as they stand.
CC_PLATFORM_API int32_t c3d_ptRayZRotGenericPoly_DT(const c3d_ptRayZRotGenericPoly* acc, double T,
                                                    double tx, double ty, double tz, double* out);
CC_PLATFORM_API int32_t c3d_ptRayZRotGenericPoly_DTX(const c3d_ptRayZRotGenericPoly* acc, double T,
                                                     double tx, double ty, double tz, double* out);
CC_PLATFORM_API int32_t c3d_ptRayZRotGenericPoly_DTY(const c3d_ptRayZRotGenericPoly* acc, double T,
                                                     double tx, double ty, double tz, double* out);
CC_PLATFORM_API int32_t c3d_ptRayZRotGenericPoly_DTZ(const c3d_ptRayZRotGenericPoly* acc, double T,
                                                     double tx, double ty, double tz, double* out);
}

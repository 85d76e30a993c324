#pragma once

#include <cstdint>

#include "platform/base/export.h"

// One-dimensional inverses of the radial distortion polynomials. They run for every
// correspondence in every solver evaluation, so they allocate nothing, always terminate (every
// iteration is capped) and, on finite input, always succeed: where the equation has no root on
// the branch that starts at the identity, the result is the end of that branch and the status is
// CCAL_XFORMCALIB2_STATUS_CLAMPED. Negative statuses are reserved for bad arguments:
// CSYS_STATUS_NON_FINITE for a NaN or infinite input, CSYS_STATUS_INVALID_ARGUMENT for a null
// output pointer or a degenerate coefficient named below. On failure the output is not written.
//
// Where a root exists the result solves the equation to rounding: the residual is within a few
// ulps of the sum of the magnitudes of the equation's terms.

// Success, but the target lies beyond the monotone branch: the result is the branch's end.
inline constexpr int32_t CCAL_XFORMCALIB2_STATUS_CLAMPED = 1;

extern "C" {

// rho with rho (1 + k1 rho^2 + k2 rho^4) = r, on the branch that increases from rho = 0. The
// branch ends at the first positive root rho* of 1 + 3 k1 rho^2 + 5 k2 rho^4 (or never, when
// that has none); for r >= f(rho*) the result is rho* (status CLAMPED). For r >= 0 the result is
// >= 0; a negative r gives the odd extension -inverse(-r).
CC_PLATFORM_API int32_t ccal_xformCalib2_inv2ParamRadial_(double k1, double k2, double r,
                                                          double* rho);

// theta with a tan(theta / b) + c sin(theta / d) = r. theta is the angle of a viewing ray from
// the optical axis, in [0, thetaMax] with thetaMax = min(pi/2, just below the pole |b| pi/2 of
// the tangent term). The result lies on the increasing branch [0, thetaEnd]: thetaEnd is the
// first point where a/b sec^2(theta/b) + c/d cos(theta/d) falls to zero, or thetaMax; for r at or
// beyond the branch's maximum the result is thetaEnd (status CLAMPED), and when the function does
// not increase from 0 at all the result is 0 (CLAMPED unless r = 0). a = c = 0 gives 0 whatever b
// and d are. b = 0 with a != 0, or d = 0 with c != 0 (or a quotient a/b, c/d that overflows):
// CSYS_STATUS_INVALID_ARGUMENT. A negative r gives the odd extension -inverse(-r).
CC_PLATFORM_API int32_t ccal_xformCalib2_invSinTan_(double a, double b, double c, double d,
                                                    double r, double* theta);

// The inverse with its derivatives, by implicit differentiation of f(rho) = r with
// f(g) = g (1 + k1 g^2 + k2 g^4): derivatives[0 .. 2] = d rho/dr = 1 / f'(rho),
// d rho/dk1 = -rho^3 / f'(rho), d rho/dk2 = -rho^5 / f'(rho). At the end of the branch (rho the
// turning point rho*, where f' = 0) rho no longer moves with r and moves with the coefficients as
// rho* does (d/dr = 0, d/dk from f'(rho*) = 0). Statuses as above; derivatives null:
// CSYS_STATUS_INVALID_ARGUMENT. On failure nothing is written.
CC_PLATFORM_API int32_t ccal_xformCalib2_inv2ParamRadialDerivatives_(double k1, double k2, double r,
                                                                     double* rho,
                                                                     double* derivatives);

// The same inverse with the turning point computed once per coefficient pair, for a run of
// radii under the same coefficients: Prepare stores k1, k2, the branch's end rho* (0 when the
// branch never ends) and f(rho*) (infinite then); Apply gives what inv2ParamRadial_ (derivatives
// null) or inv2ParamRadialDerivatives_ gives for one r. Prepare: CSYS_STATUS_NON_FINITE for a
// non-finite coefficient, CSYS_STATUS_INVALID_ARGUMENT for a null record.
struct ccal_xformCalib2_radial2Inverse {
    double k1;
    double k2;
    double turning;
    double peak;
};
CC_PLATFORM_API int32_t ccal_xformCalib2_radial2InversePrepare(
    double k1, double k2, ccal_xformCalib2_radial2Inverse* inverse);
CC_PLATFORM_API int32_t ccal_xformCalib2_radial2InverseApply(
    ccal_xformCalib2_radial2Inverse inverse, double r, double* rho, double* derivatives);

// The sine-tangent inverse with its derivatives, of f(theta) = r implicitly:
// derivatives[0 .. 4] = d theta/dr = 1 / f'(theta), then d theta/da, /db, /dc, /dd =
// -(df/dp) / f'(theta). All five are 0 where the result is CLAMPED (the end of the branch, or no
// branch) or f' is not positive. Statuses as above; a null pointer: CSYS_STATUS_INVALID_ARGUMENT.
CC_PLATFORM_API int32_t ccal_xformCalib2_invSinTanDerivatives_(double a, double b, double c,
                                                               double d, double r, double* theta,
                                                               double* derivatives);

// x with x + k x^3 = c: the real root of smallest magnitude (k = 0 gives c). For k > 0 the root
// is unique and has the sign of c; for k < 0 it is the root on the branch through the identity
// while one exists (k c^2 >= -4/27), otherwise the single real root, of opposite sign to c.
// Closed form (trigonometric or hyperbolic) with a Newton polish; never fails on finite input.
CC_PLATFORM_API int32_t cmath_solveForYEqualsXPlusXXXKMinusC(double c, double k, double* x);
}

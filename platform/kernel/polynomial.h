#pragma once

#include <array>
#include <span>
#include <vector>

#include "platform/base/export.h"

// The real roots, in ascending order, of the monic polynomial
//   t^n + c[n-1] t^(n-1) + ... + c[1] t + c[0],
// given lowerCoefficients = {c[0], ..., c[n-1]}, for n = 1 ... 5; n = 0 (the constant 1) has no
// roots.
//
// Degrees 1 and 2 are solved in closed form; higher degrees by isolating each real root between
// neighbouring real roots of the derivative (found the same way) and refining it by safeguarded
// Newton iteration to full precision. A root is reported as many times as its multiplicity: a
// critical point where the polynomial vanishes to rounding is a root of the critical point's
// multiplicity + 1. A conjugate pair x +- iy with |y| <= 1e-9 (1 + |x|) counts as a double real
// root x. Clustered but distinct roots are resolved down to about sqrt(eps) of their scale.
//
// Throws ccInvariantFailure for more than 5 coefficients or a non-finite coefficient.
CC_PLATFORM_API std::vector<double> cfSolvePolynomial(const std::vector<double>& lowerCoefficients);

// The same roots in roots[0 .. count), count returned, without touching the heap (for callers
// that solve once per point); the same exceptions.
CC_PLATFORM_API int cfSolvePolynomial(std::span<const double> lowerCoefficients,
                                      std::array<double, 5>& roots);

#pragma once

#include "platform/base/nm_matrix.h"

// The numeric derivatives the tests compare analytic ones with: central differences
// (f(t + h) - f(t - h)) / (2 h), of any value f returns that can be subtracted and divided (a
// double, a ccVector).
namespace cctest {

// Along one number: f(t) for t = t0 +- h.
template <class F>
auto centralDifference(F&& f, double t0, double h) {
    return (f(t0 + h) - f(t0 - h)) / (2.0 * h);
}

// Along entry k of a parameter vector x (n x 1): f of x with x(k) moved by +- h.
template <class F>
auto centralDifference(F&& f, const ccNMMatrix& x, long k, double h) {
    return centralDifference(
        [&](double t) {
            ccNMMatrix moved = x;
            moved(k, 0) += t;
            return f(moved);
        },
        0.0, h);
}

}  // namespace cctest

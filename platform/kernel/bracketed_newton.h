#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

// The root of a function g on a bracket [lo, hi] with g(lo) <= 0 <= g(hi): Newton's method from
// x (clamped into the bracket), with a bisection step whenever Newton would leave the bracket.
// gAndSlope(x) returns a pair {g(x), g'(x)}. Each evaluation shrinks the bracket to the side of
// x where the root lies (a NaN value counts as positive, so the bracket keeps shrinking and a
// NaN step bisects). Stops when g is exactly zero, when the bracket has closed to rounding, or
// one step after a Newton step at rounding level (that step may still gain an ulp where g is
// steep; it may land on an end of the bracket), and after at most maxIterations evaluations.
// Returns the iterate of smallest |g|.
//
// maxIterations of 200 is enough for a full bisection of any double bracket after Newton has
// stalled; from a good start Newton needs a handful of steps.
template <typename G>
double cfBracketedNewton(G&& gAndSlope, double lo, double hi, double x, int maxIterations = 200) {
    constexpr double kEps = std::numeric_limits<double>::epsilon();
    x = std::clamp(x, lo, hi);
    double best = x;
    double bestResidual = std::numeric_limits<double>::infinity();
    bool lastStep = false;
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        const auto [g, slope] = gAndSlope(x);
        if (std::abs(g) < bestResidual) {
            best = x;
            bestResidual = std::abs(g);
        }
        if (g == 0.0 || lastStep) {
            break;
        }
        if (g < 0.0) {
            lo = x;
        } else {
            hi = x;
        }
        const double step = g / slope;
        if (hi - lo <= 2.0 * kEps * std::max(std::abs(lo), std::abs(hi))) {
            break;
        }
        if (std::abs(step) <= 2.0 * kEps * std::abs(x)) {
            lastStep = true;
            x = std::clamp(x - step, lo, hi);
            continue;
        }
        double next = x - step;
        if (!(next > lo && next < hi)) {  // written so that a NaN step bisects too
            next = 0.5 * (lo + hi);
        }
        x = next;
    }
    return best;
}

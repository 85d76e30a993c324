/*
 * Advances a 64-bit state, scrambles it into random bits and scales those bits into a requested
 * interval.
 */
#include "platform/core/random.h"

#include <cmath>

#include "platform/base/exception.h"

uint64_t ccRandomUniform::nextBits() {
    // The sum wraps modulo 2^64; as the increment is odd, the state visits all 2^64 values before
    // repeating.
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double ccRandomUniform::next(double lo, double hi) {
    const double range = hi - lo;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo <= hi) || !std::isfinite(range)) {
        throw ccInvariantFailure(L"ccRandomUniform::next: needs finite lo <= hi");
    }
    const double u = static_cast<double>(nextBits() >> 11) * 0x1.0p-53;  // [0, 1)
    const double value = lo + range * u;
    if (value >= hi) {
        return lo == hi ? lo : std::nextafter(hi, lo);
    }
    return value;
}

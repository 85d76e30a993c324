#pragma once

#include <cstdint>

#include "platform/base/export.h"

// Uniform pseudo-random numbers, identical on every platform and compiler: a SplitMix64
// generator of our own (no std distribution is involved), so that random subsets and searches
// reproduce exactly. Pass it by reference: copies continue the same sequence independently.
class CC_PLATFORM_API ccRandomUniform {
  public:
    explicit ccRandomUniform(uint64_t seed) : state_(seed) {}

    // The next 64 random bits.
    uint64_t nextBits();

    // A value in the half-open [lo, hi): lo + (hi - lo) u with u from 53 random bits; a result
    // that rounds up to hi is replaced by the largest double below hi. lo == hi gives lo. Each
    // call draws exactly once. Non-finite bounds, lo > hi or a range hi - lo that overflows throw
    // ccInvariantFailure (without drawing).
    double next(double lo, double hi);

  private:
    uint64_t state_;
};

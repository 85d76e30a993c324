#pragma once

#include "platform/base/export.h"

// Running statistics of a sequence of values (Welford's update: one pass, no loss of accuracy
// for values far from zero). The standard deviation is the population one,
// sqrt(sum (v - mean)^2 / n), and 0 for fewer than two values. An empty accumulator reports a
// count, sum, mean, minimum and maximum of 0. Adding a non-finite value throws
// ccInvariantFailure and leaves the accumulator unchanged.
class CC_PLATFORM_API ccStatistics {
  public:
    void add(double value);
    ccStatistics& operator+=(double value) {
        add(value);
        return *this;
    }

    long count() const { return count_; }
    double sum() const { return sum_; }
    double mean() const { return mean_; }
    double stdDev() const;
    double min() const { return min_; }
    double max() const { return max_; }

  private:
    long count_ = 0;
    double mean_ = 0.0;
    double m2_ = 0.0;  // sum of squared deviations from the running mean
    double sum_ = 0.0;
    double min_ = 0.0;
    double max_ = 0.0;
};

/*
 * Folds each value into running totals as it arrives, so the values themselves are not kept.
 */
#include "platform/core/statistics.h"

#include <cmath>

#include "platform/base/exception.h"

void ccStatistics::add(double value) {
    if (!std::isfinite(value)) {
        throw ccInvariantFailure(L"ccStatistics::add: value is not finite");
    }
    ++count_;
    const double delta = value - mean_;
    mean_ += delta / static_cast<double>(count_);
    // One factor uses the old mean, the other the new: after 2, adding 4 gives delta 2, mean 3 and
    // m2_ = 2 * 1 = 2.
    m2_ += delta * (value - mean_);
    sum_ += value;
    if (count_ == 1) {
        min_ = value;
        max_ = value;
    } else {
        min_ = std::fmin(min_, value);
        max_ = std::fmax(max_, value);
    }
}

double ccStatistics::stdDev() const {
    if (count_ <= 1) {
        return 0.0;
    }
    return std::sqrt(m2_ / static_cast<double>(count_));
}

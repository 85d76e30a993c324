#pragma once

#include <cmath>
#include <utility>
#include <vector>

// The statistics of a quantity over noise seeds, for the tests that compare estimators' biases.
namespace cctest {

// The sample mean of v (at least two values) and its standard error, sqrt(var / n) with the
// sample variance var (divided by n - 1).
inline std::pair<double, double> meanAndStandardError(const std::vector<double>& v) {
    double mean = 0.0;
    for (const double x : v) {
        mean += x;
    }
    mean /= static_cast<double>(v.size());
    double var = 0.0;
    for (const double x : v) {
        var += (x - mean) * (x - mean);
    }
    var /= static_cast<double>(v.size() - 1);
    return {mean, std::sqrt(var / static_cast<double>(v.size()))};
}

}  // namespace cctest

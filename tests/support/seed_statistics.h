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

// The sample standard deviation (divided by n - 1) of every component over samples (at least two
// vectors of one length): the spread of a few seeded solves.
inline std::vector<double> sampleStandardDeviations(
    const std::vector<std::vector<double>>& samples) {
    const double n = static_cast<double>(samples.size());
    std::vector<double> sd(samples.at(0).size(), 0.0);
    for (size_t j = 0; j < sd.size(); ++j) {
        double mean = 0.0;
        for (const auto& v : samples) {
            mean += v[j] / n;
        }
        for (const auto& v : samples) {
            sd[j] += (v[j] - mean) * (v[j] - mean);
        }
        sd[j] = std::sqrt(sd[j] / (n - 1.0));
    }
    return sd;
}

}  // namespace cctest

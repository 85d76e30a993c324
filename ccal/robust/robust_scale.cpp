/*
 * Estimates one camera's noise level from a median, so that a minority of gross errors hardly
 * moves it.
 */
#include <algorithm>
#include <cmath>

#include "ccal/robust/outlier_selection.h"

namespace {

// The factor that makes the median absolute value of Gaussian noise its standard deviation.
constexpr double kMadToSigma = 1.4826;

}  // namespace

double cfRobustResidualScale(const std::vector<ccObservationResidual>& residuals, size_t camera,
                             double floorPx) {
    std::vector<double> magnitudes;
    for (const ccObservationResidual& r : residuals) {
        if (r.camera == camera && std::isfinite(r.error.x()) && std::isfinite(r.error.y())) {
            magnitudes.push_back(std::abs(r.error.x()));
            magnitudes.push_back(std::abs(r.error.y()));
        }
    }
    if (magnitudes.empty()) {
        return floorPx;
    }
    // Each observation adds two values, so the count is even and this is the upper of the two
    // middle ones: 3 for 1, 2, 3, 4. No full sort is needed.
    const auto middle = magnitudes.begin() + static_cast<long>(magnitudes.size() / 2);
    std::nth_element(magnitudes.begin(), middle, magnitudes.end());
    return std::max(kMadToSigma * *middle, floorPx);
}

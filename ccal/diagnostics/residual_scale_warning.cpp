#include <algorithm>
#include <cmath>

#include "ccal/diagnostics/warning_checks.h"

namespace {

// The factor that makes the median absolute value of Gaussian noise its standard deviation.
constexpr double kMadToSigma = 1.4826;

}  // namespace

void cfAppendResidualScaleWarning(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& calibration,
    const std::vector<ccWarningView>& views, size_t camera,
    const ccCalibrationWarningSettings& settings, std::vector<ccCalibrationWarning>& out) {
    // The residual coordinates, each scaled by the square root of its weight, so that both the
    // RMS and the robust scale are those of the weighted image error.
    std::vector<double> magnitudes;
    double sumSquares = 0.0;
    for (const ccWarningView& view : views) {
        for (const ccCrspPairWeighted& c : *view.points) {
            if (!(c.weight() > 0.0)) {
                continue;
            }
            const ccVector<3> world = view.plateToWorld.mapPoint(c.physical3D());
            const ccVector<2> e =
                (c.image() - calibration.invWarpPoint(world, static_cast<long>(camera))) *
                std::sqrt(c.weight());
            if (!std::isfinite(e.x()) || !std::isfinite(e.y())) {
                continue;
            }
            magnitudes.push_back(std::abs(e.x()));
            magnitudes.push_back(std::abs(e.y()));
            sumSquares += e.squaredLength();
        }
    }
    if (magnitudes.empty()) {
        return;
    }
    const double rms = std::sqrt(sumSquares / static_cast<double>(magnitudes.size()));
    const auto middle = magnitudes.begin() + static_cast<long>(magnitudes.size() / 2);
    std::nth_element(magnitudes.begin(), middle, magnitudes.end());
    const double robustScale = kMadToSigma * *middle;
    const double ratio = rms / std::max(robustScale, settings.rmsFloorPx);
    if (rms > settings.rmsFloorPx && ratio > settings.rmsOverRobustScale) {
        out.push_back({ccCalibrationWarningKind::eRmsAboveScatter, camera, std::nullopt, ratio,
                       settings.rmsOverRobustScale,
                       "camera " + std::to_string(camera) + ": RMS image error " +
                           cfWarningNumber(rms) + " px per coordinate, " + cfWarningNumber(ratio) +
                           " times the scatter of most residuals (" + cfWarningNumber(robustScale) +
                           " px, from their median): a few gross outliers (wrong matches) or a "
                           "model that does not fit the lens"});
    }
}

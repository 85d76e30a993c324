#include <algorithm>
#include <cmath>

#include "ccal/diagnostics/warning_checks.h"

namespace {

// The factor that makes the median absolute value of Gaussian noise its standard deviation.
constexpr double kMadToSigma = 1.4826;

// One residual: its larger coordinate (weighted) and where it comes from.
struct Residual {
    double magnitude = 0.0;
    const ccWarningView* view = nullptr;
    size_t index = 0;
};

std::string poseName(const ccWarningPlatePose& pose) {
    std::string name(pose.arbitrary ? "A" : "Z");
    name += std::to_string(pose.index);
    return name;
}

}  // namespace

void cfAppendResidualScaleWarning(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& calibration,
    const std::vector<ccWarningView>& views, size_t camera,
    const ccCalibrationWarningSettings& settings, std::vector<ccCalibrationWarning>& out) {
    // The residual coordinates, each scaled by the square root of its weight, so that both the
    // RMS and the robust scale are those of the weighted image error.
    std::vector<double> magnitudes;
    std::vector<Residual> residuals;
    double sumSquares = 0.0;
    for (const ccWarningView& view : views) {
        for (size_t k = 0; k < view.points->size(); ++k) {
            const ccCrspPairWeighted& c = (*view.points)[k];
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
            residuals.push_back({std::max(std::abs(e.x()), std::abs(e.y())), &view, k});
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
    const double scale = std::max(robustScale, settings.rmsFloorPx);
    const std::string who = "camera " + std::to_string(camera);

    const double ratio = rms / scale;
    if (rms > settings.rmsFloorPx && ratio > settings.rmsOverRobustScale) {
        out.push_back({ccCalibrationWarningKind::eRmsAboveScatter, camera, std::nullopt, ratio,
                       settings.rmsOverRobustScale,
                       who + ": RMS image error " + cfWarningNumber(rms) + " px per coordinate, " +
                           cfWarningNumber(ratio) + " times the scatter of most residuals (" +
                           cfWarningNumber(robustScale) +
                           " px, from their median): a few gross outliers (wrong matches) or a "
                           "model that does not fit the lens"});
    }

    const Residual* largest = nullptr;
    size_t outliers = 0;
    for (const Residual& r : residuals) {
        if (r.magnitude > settings.outlierOverRobustScale * scale) {
            ++outliers;
            if (!largest || r.magnitude > largest->magnitude) {
                largest = &r;
            }
        }
    }
    if (largest) {
        out.push_back({ccCalibrationWarningKind::eGrossOutliers, camera, largest->view->pose,
                       largest->magnitude / scale, settings.outlierOverRobustScale,
                       who + ": " + std::to_string(outliers) + " residual(s) above " +
                           cfWarningNumber(settings.outlierOverRobustScale) +
                           " times the scatter of most residuals (" + cfWarningNumber(scale) +
                           " px), the largest " + cfWarningNumber(largest->magnitude) +
                           " px at point " + std::to_string(largest->index) + " of view " +
                           poseName(largest->view->pose) +
                           ": gross outliers (wrong matches) that bend the calibration"});
    }
}

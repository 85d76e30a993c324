/*
 * Computes one camera's weighted image residuals through a calibration and warns when their spread
 * points to outliers or a poor fit. cfWarningResiduals produces the list and
 * cfAppendResidualScaleWarning judges it, also accepting residuals that carry no pose. The judging
 * step derives a scale from the median absolute coordinate, which a few gross errors barely move,
 * then measures the RMS and the largest errors against it. Each of the two tests appends at most
 * one warning, and both can fire on the same data.
 */
#include <algorithm>
#include <cmath>

#include "ccal/diagnostics/warning_checks.h"

namespace {

// The factor that makes the median absolute value of Gaussian noise its standard deviation.
constexpr double kMadToSigma = 1.4826;

// Gives "A3" for arbitrary pose 3 and "Z0" for Z-rotation pose 0.
std::string poseName(const ccWarningPlatePose& pose) {
    std::string name(pose.arbitrary ? "A" : "Z");
    name += std::to_string(pose.index);
    return name;
}

}  // namespace

std::vector<ccWarningResidual> cfWarningResiduals(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& calibration,
    const std::vector<ccWarningView>& views, size_t camera) {
    std::vector<ccWarningResidual> out;
    for (const ccWarningView& view : views) {
        for (size_t k = 0; k < view.points->size(); ++k) {
            const ccCrspPairWeighted& c = (*view.points)[k];
            if (c.weight() > 0.0) {
                const ccVector<3> world = view.plateToWorld.mapPoint(c.physical3D());
                const ccVector<2> e =
                    c.image() - calibration.invWarpPoint(world, static_cast<long>(camera));
                // The root makes the squared residual carry the weight once: weight 4 and an error
                // of 0.5 px give 1.0, whose square is 4 * 0.25. The index k also counts the
                // skipped points, so it names the position in the input list.
                out.push_back({e * std::sqrt(c.weight()), view.pose, k});
            }
        }
    }
    return out;
}

void cfAppendResidualScaleWarning(const std::vector<ccWarningResidual>& all, size_t camera,
                                  const ccCalibrationWarningSettings& settings,
                                  std::vector<ccCalibrationWarning>& out) {
    // Non-finite residuals are the calibration's own failure, reported by its callers.
    std::vector<const ccWarningResidual*> residuals;
    std::vector<double> magnitudes;
    double sumSquares = 0.0;
    for (const ccWarningResidual& r : all) {
        if (std::isfinite(r.error.x()) && std::isfinite(r.error.y())) {
            residuals.push_back(&r);
            // Both coordinates go in separately, so the RMS below is per coordinate: a single
            // error (3, 4) gives sqrt(25 / 2), about 3.54, not 5.
            magnitudes.push_back(std::abs(r.error.x()));
            magnitudes.push_back(std::abs(r.error.y()));
            sumSquares += r.error.squaredLength();
        }
    }
    if (magnitudes.empty()) {
        return;
    }
    const double rms = std::sqrt(sumSquares / static_cast<double>(magnitudes.size()));
    const auto middle = magnitudes.begin() + static_cast<long>(magnitudes.size() / 2);
    // The count is even, so this selects the upper of the two middle values: 1, 2, 3, 9 give 3 and
    // a robust scale of about 4.45.
    std::nth_element(magnitudes.begin(), middle, magnitudes.end());
    const double robustScale = kMadToSigma * *middle;
    // The floor keeps a tiny median from turning harmless errors into huge ratios.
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

    // The larger coordinate, not the length, is comparable with the per-coordinate scale: (3, 4)
    // counts as 4.
    const auto magnitude = [](const ccWarningResidual* r) {
        return std::max(std::abs(r->error.x()), std::abs(r->error.y()));
    };
    const ccWarningResidual* largest = nullptr;
    size_t outliers = 0;
    for (const ccWarningResidual* r : residuals) {
        if (magnitude(r) > settings.outlierOverRobustScale * scale) {
            ++outliers;
            // The strict comparison keeps the first of equally large residuals.
            if (!largest || magnitude(r) > magnitude(largest)) {
                largest = r;
            }
        }
    }
    if (largest) {
        const std::string where = "point " + std::to_string(largest->index) +
                                  (largest->pose ? " of view " + poseName(*largest->pose) : "");
        out.push_back({ccCalibrationWarningKind::eGrossOutliers, camera, largest->pose,
                       magnitude(largest) / scale, settings.outlierOverRobustScale,
                       who + ": " + std::to_string(outliers) + " residual(s) above " +
                           cfWarningNumber(settings.outlierOverRobustScale) +
                           " times the scatter of most residuals (" + cfWarningNumber(scale) +
                           " px), the largest " + cfWarningNumber(magnitude(largest)) + " px at " +
                           where + ": gross outliers (wrong matches) that bend the calibration"});
    }
}

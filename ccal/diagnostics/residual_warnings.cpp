/*
 * Runs the image-span and residual-scale checks on plain observed and predicted points, without a
 * calibration or plate poses.
 */
#include <cmath>

#include "ccal/diagnostics/warning_checks.h"

std::vector<ccCalibrationWarning> cfResidualWarnings(
    const std::vector<ccObservedAndPredicted>& correspondences,
    const ccCalibrationWarningSettings& settings) {
    std::vector<ccWarningResidual> residuals;
    ccWarningBox images;
    for (size_t k = 0; k < correspondences.size(); ++k) {
        const ccObservedAndPredicted& c = correspondences[k];
        if (c.weight > 0.0) {
            images.add(c.observed);
            residuals.push_back(
                {(c.observed - c.predicted) * std::sqrt(c.weight), std::nullopt, k});
        }
    }
    std::vector<ccCalibrationWarning> out;
    // The box stays empty when no correspondence has a positive weight.
    if (images.empty) {
        return out;
    }
    // With no views given, only the span of the image points is tested.
    cfAppendImagePointsLikePlatePointsWarning(images, {}, 0, settings, out);
    cfAppendResidualScaleWarning(residuals, 0, settings, out);
    return out;
}

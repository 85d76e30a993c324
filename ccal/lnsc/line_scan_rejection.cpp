/*
 * Runs the line-scan calibration with optional outlier rejection. Without rejection it makes one
 * plain calibration and clears the outcome. With it, all correspondences are fitted first, then
 * cfOutlierRejectionRounds works through two lambdas that share the current fit: one measures
 * residuals against it, the other refits the kept pairs and replaces it. The alignment to the
 * scanner motion follows the rounds, and the caller's outputs are assigned at the very end.
 */
#include <utility>
#include <vector>

#include "ccal/outlier_rejection.h"
#include "ccal/robust/rejection_rounds.h"

namespace {

using Pairs = std::vector<ccPair<ccVector<2>>>;

// Keeps a calibration together with its two error figures, so that a refit replaces all three at
// once.
struct Calibrated {
    cc2XformCalib2 calibration;
    double rms = 0.0;
    double max = 0.0;
};

}  // namespace

void cfCalibrateLineScanCamera(const Pairs& correspondences,
                               const ccCalibrateLineScanCameraParams& params, double& first,
                               double& second, cc2XformCalib2& result,
                               const ccCalibrationOptions& options,
                               ccOutlierRejectionOutcome& rejection) {
    cfRequireRejectionOnly(options, L"the line-scan calibration");
    if (!options.outlierRejection) {
        double rms = 0.0;
        double max = 0.0;
        cc2XformCalib2 calibration;
        cfCalibrateLineScanCamera(correspondences, params, rms, max, calibration);
        first = rms;
        second = max;
        result = std::move(calibration);
        rejection = {};
        return;
    }
    // Judged in the input's client frame: the alignment to the scanner motion comes last.
    const bool align =
        params.calibrationYAxisAdjustmentMode() ==
        ccCalibrateLineScanCameraDefs::eCalibrationYAxisAdjustmentAlignToScannerMotion;
    ccCalibrateLineScanCameraParams inputFrame = params;
    inputFrame.calibrationYAxisAdjustmentMode(
        ccCalibrateLineScanCameraDefs::eCalibrationYAxisAdjustmentNone);
    const auto calibrate = [&](const Pairs& pairs, Calibrated& out) {
        // Five arguments select the plain overload, so this does not call back into the function
        // it stands in.
        cfCalibrateLineScanCamera(pairs, inputFrame, out.rms, out.max, out.calibration);
    };
    Calibrated current;
    calibrate(correspondences, current);  // the plain flow's checks and errors
    const auto residuals = [&] {
        std::vector<ccObservationResidual> out;
        out.reserve(correspondences.size());
        // Covers the rejected correspondences too, each under its input index n. The residual is
        // image point minus mapped physical point: (100, 50) against (99.5, 50.2) gives (0.5,
        // -0.2).
        for (size_t n = 0; n < correspondences.size(); ++n) {
            const ccPair<ccVector<2>>& c = correspondences[n];
            out.push_back(
                {0, {false, 0}, n, c.first() - current.calibration.mapPoint(c.second()), 1.0});
        }
        return out;
    };
    const auto solve = [&](const std::vector<ccObservationResidual>&,
                           const std::vector<bool>& rejected, int) {
        Pairs kept;
        for (size_t n = 0; n < correspondences.size(); ++n) {
            if (!rejected[n]) {
                kept.push_back(correspondences[n]);
            }
        }
        // The refit goes into a fresh object. When it fails, solve returns false and current still
        // holds the last fit that succeeded.
        Calibrated next;
        if (!cfCalibratedOnKept([&] { calibrate(kept, next); })) {
            return false;
        }
        current = std::move(next);
        return true;
    };
    ccOutlierRejectionOutcome outcome;
    cfOutlierRejectionRounds(1, *options.outlierRejection, residuals, solve, outcome);
    if (align) {
        // Only the calibration is re-expressed; the rms and maximum reported below remain those of
        // the fit before alignment.
        cfAlignClientCoordinatesToScannerMotion(current.calibration);
    }
    first = current.rms;
    second = current.max;
    result = std::move(current.calibration);
    rejection = std::move(outcome);
}

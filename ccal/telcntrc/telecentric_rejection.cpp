/*
 * Wraps a telecentric calibration in optional outlier rejection, both for the form that takes an
 * intrinsic and for the one that does not. Each public overload packs its plain calibration into a
 * callback and passes it to calibrateRejecting, which runs it once on the full lists. When
 * rejection is requested, the rounds then alternate between measuring residuals against the
 * current calibration and solving again without the rejected correspondences. The caller's outputs
 * are assigned at the very end, so an exception on the way leaves them as they were.
 */
#include <functional>
#include <utility>
#include <vector>

#include "ccal/outlier_rejection.h"
#include "ccal/robust/rejection_rounds.h"

namespace {

using Lists = std::vector<std::vector<ccCrspPairWeighted>>;

// What one calibration run yields, held together so that a new solve replaces the calibration and
// its per-pose errors as a unit.
struct Calibrated {
    cc2XformCalib2 calibration;
    std::vector<double> rms, max;
};

using Calibrate = std::function<void(const Lists& correspondences, Calibrated& out)>;

// The image residual of every correspondence of weight above 0: pose by pose, each list in order.
std::vector<ccObservationResidual> residualsOf(const Lists& correspondences,
                                               const std::vector<ccXform<3>>& poses,
                                               const cc2XformCalib2& calibration) {
    std::vector<ccObservationResidual> out;
    for (size_t i = 0; i < correspondences.size(); ++i) {
        for (size_t n = 0; n < correspondences[i].size(); ++n) {
            const ccCrspPairWeighted& c = correspondences[i][n];
            if (c.weight() > 0.0) {
                const ccVector<3> world = poses[i].mapPoint(c.physical3D());
                // n is the position in the full list, not among the entries of positive weight:
                // weights 1, 0, 2 give observations with n = 0 and n = 2. withoutRejected relies
                // on this to find the entry again.
                out.push_back(
                    {0, {false, i}, n, c.image() - calibration.imageFromWorld(world), c.weight()});
            }
        }
    }
    return out;
}

// rejected runs parallel to observations. Correspondences without an observation, those of weight
// 0, have no flag and stay in the lists.
Lists withoutRejected(const Lists& correspondences,
                      const std::vector<ccObservationResidual>& observations,
                      const std::vector<bool>& rejected) {
    std::vector<std::vector<bool>> drop(correspondences.size());
    for (size_t i = 0; i < correspondences.size(); ++i) {
        drop[i].assign(correspondences[i].size(), false);
    }
    for (size_t o = 0; o < observations.size(); ++o) {
        drop[observations[o].platePose.index][observations[o].index] = rejected[o];
    }
    // A pose that loses all its correspondences keeps an empty list, so that list i still belongs
    // to poses[i].
    Lists out(correspondences.size());
    for (size_t i = 0; i < correspondences.size(); ++i) {
        for (size_t n = 0; n < correspondences[i].size(); ++n) {
            if (!drop[i][n]) {
                out[i].push_back(correspondences[i][n]);
            }
        }
    }
    return out;
}

void calibrateRejecting(const Lists& correspondences, const std::vector<ccXform<3>>& poses,
                        const ccCalibrationOptions& options, const Calibrate& calibrate,
                        std::vector<double>& rmsErrors, std::vector<double>& maxErrors,
                        cc2XformCalib2& result, ccOutlierRejectionOutcome& rejection) {
    cfRequireRejectionOnly(options, L"the telecentric calibration");
    Calibrated current;
    calibrate(correspondences, current);  // the plain flow's checks and errors
    ccOutlierRejectionOutcome outcome;
    if (options.outlierRejection) {
        // Reads current at the time of the call, so it measures against the latest accepted
        // calibration. It walks the full lists, rejected entries included, so the observations
        // keep the same count and order from round to round.
        const auto residuals = [&] {
            return residualsOf(correspondences, poses, current.calibration);
        };
        // Each solve filters the full lists anew, so a correspondence rejected earlier and no
        // longer flagged takes part again.
        const auto solve = [&](const std::vector<ccObservationResidual>& observations,
                               const std::vector<bool>& rejected, int) {
            // Solving into a separate object leaves current, the last successful calibration,
            // untouched when this attempt fails.
            Calibrated next;
            if (!cfCalibratedOnKept([&] {
                    calibrate(withoutRejected(correspondences, observations, rejected), next);
                })) {
                return false;
            }
            current = std::move(next);
            return true;
        };
        cfOutlierRejectionRounds(1, *options.outlierRejection, residuals, solve, outcome);
    }
    rmsErrors = std::move(current.rms);
    maxErrors = std::move(current.max);
    result = std::move(current.calibration);
    rejection = std::move(outcome);
}

}  // namespace

void cfCalibrateTelecentricCamera(const Lists& correspondences,
                                  const std::vector<ccXform<3>>& poses,
                                  const ccCalibrateTelecentricCameraParams& params,
                                  std::vector<double>& rmsErrors, std::vector<double>& maxErrors,
                                  cc2XformCalib2& result, const ccCalibrationOptions& options,
                                  ccOutlierRejectionOutcome& rejection) {
    calibrateRejecting(
        correspondences, poses, options,
        [&](const Lists& c, Calibrated& out) {
            // Without options and rejection arguments this call selects the plain overload, not
            // the enclosing function.
            cfCalibrateTelecentricCamera(c, poses, params, out.rms, out.max, out.calibration);
        },
        rmsErrors, maxErrors, result, rejection);
}

void cfCalibrateTelecentricCamera(const Lists& correspondences,
                                  const std::vector<ccXform<3>>& poses,
                                  const ccCalibrateTelecentricCameraParams& params,
                                  const ccCalib2ParamsIntrinsic& intrinsic,
                                  std::vector<double>& rmsErrors, std::vector<double>& maxErrors,
                                  cc2XformCalib2& result, const ccCalibrationOptions& options,
                                  ccOutlierRejectionOutcome& rejection) {
    calibrateRejecting(
        correspondences, poses, options,
        [&](const Lists& c, Calibrated& out) {
            cfCalibrateTelecentricCamera(c, poses, params, intrinsic, out.rms, out.max,
                                         out.calibration);
        },
        rmsErrors, maxErrors, result, rejection);
}

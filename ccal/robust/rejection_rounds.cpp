/*
 * Alternates between selecting outliers from the current residuals and solving again on what is
 * left, until the selected set repeats at the final threshold, a solve reports failure or the
 * round limit is reached. Each selection judges the whole residual list afresh, so a point
 * rejected in one round can come back in a later one. The caller's result is reached only through
 * the two callbacks, and the outcome is assigned at the very end, so an exception from a callback
 * leaves it unchanged.
 */
#include "ccal/robust/rejection_rounds.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "ccal/robust/multicamera_robust.h"
#include "ccal/robust/outlier_selection.h"
#include "platform/base/exception.h"

void cfOutlierRejectionRounds(
    size_t nCameras, const ccOutlierRejectionSettings& settings,
    const std::function<std::vector<ccObservationResidual>()>& residualsOf,
    const std::function<bool(const std::vector<ccObservationResidual>& residuals,
                             const std::vector<bool>& rejected, int round)>& solve,
    ccOutlierRejectionOutcome& outcome) {
    ccOutlierRejectionOutcome result;
    result.used = true;
    result.k = settings.k;
    // The observations, in one order for every round (their weights do not change).
    std::vector<ccObservationResidual> residuals = residualsOf();
    // True marks an observation that the current result left out. It starts with nothing left out,
    // so a first selection that flags nothing needs no solve at that stage.
    std::vector<bool> used(residuals.size(), false);
    // The threshold of stage r: startK / 2^r times the scale, down to k.
    const auto kOf = [&](int stage) {
        // With startK 12 and k 3 the stages give 12, 6, 3 and then stay at 3.
        return std::max(settings.k, settings.startK * std::pow(0.5, stage));
    };
    int stage = 0;
    const auto select = [&] {
        return cfSelectOutliers(residuals, nCameras, kOf(stage), settings.minScalePx,
                                settings.minViewPoints);
    };
    ccOutlierSelection selection = select();
    result.robustScalePx = selection.scalePx;
    while (true) {
        // Solving again on the same set would bring nothing new, so only the threshold is lowered,
        // on the same residuals.
        if (selection.rejected == used) {
            if (kOf(stage) <= settings.k) {
                break;  // stable at k
            }
            ++stage;
            selection = select();
            continue;
        }
        // The limit counts solves, not stages. A limit of 0 ends here as soon as a point is
        // flagged.
        if (result.rounds == settings.maxRounds) {
            result.stable = false;
            break;
        }
        // Leaving before the updates below keeps used, residuals and robustScalePx describing the
        // same result.
        if (!solve(residuals, selection.rejected, result.rounds)) {
            break;  // the last result and the set it was computed on
        }
        ++result.rounds;
        used = selection.rejected;
        result.robustScalePx = selection.scalePx;
        residuals = residualsOf();
        ++stage;
        selection = select();
    }
    for (size_t o = 0; o < residuals.size(); ++o) {
        if (used[o]) {
            const ccObservationResidual& r = residuals[o];
            result.rejected.push_back({r.camera, r.platePose, r.index, r.error.length()});
        }
    }
    // Camera, then Z-rotation poses before arbitrary ones, then pose, then index: a total order
    // (std::sort needs no buffer of its own).
    const auto key = [](const auto& o) {
        return std::make_tuple(o.camera, o.platePose.arbitrary, o.platePose.index);
    };
    std::sort(result.rejected.begin(), result.rejected.end(), [&](const auto& l, const auto& r) {
        return std::make_tuple(key(l), l.index) < std::make_tuple(key(r), r.index);
    });
    result.suspectViews = cfSuspectViews(residuals, used, settings);
    std::sort(result.suspectViews.begin(), result.suspectViews.end(),
              [&](const auto& l, const auto& r) { return key(l) < key(r); });
    outcome = std::move(result);
}

void cfRequireRejectionOnly(const ccCalibrationOptions& options, const wchar_t* flow) {
    cfRequireRobustOptions(options);
    if (options.robustLoss != ccRobustLoss::eSquared) {
        throw ccInvariantFailure(std::wstring(L"robustLoss: ") + flow + L" has no robust loss");
    }
}

bool cfCalibratedOnKept(const std::function<void()>& calibrate) {
    try {
        calibrate();
    } catch (const ccOperationCancelled&) {
        // Handled ahead of ccException, so a cancellation leaves here instead of being reported as
        // false.
        throw;
    } catch (const ccException&) {
        return false;
    }
    return true;
}

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ccal/robust/multicamera_robust.h"
#include "ccal/robust/observation_residuals.h"
#include "ccal/robust/outlier_selection.h"
#include "platform/base/exception.h"
#include "platform/base/nm_matrix.h"
#include "platform/core/progress.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using ZGroups = ccMulticameraZRotationGroupsWeighted;
using APlates = ccMulticameraArbitraryPlatesWeighted;

// The budget the estimation pass reports: a few refinements.
constexpr double kStagesWork = 400.0;

bool positiveFinite(double v) {
    return std::isfinite(v) && v > 0.0;
}

void requireSettings(const ccCalibrationOptions& options) {
    if (options.robustLoss != ccRobustLoss::eSquared &&
        (!positiveFinite(options.robustLossScalePx) || options.robustLossRounds < 0)) {
        throw ccInvariantFailure(
            L"robustLossScalePx must be positive and finite and robustLossRounds >= 0");
    }
    if (const auto& s = options.outlierRejection) {
        if (!positiveFinite(s->k) || s->maxRounds < 0 || !positiveFinite(s->suspectViewFactor) ||
            !(s->suspectRejectedFraction >= 0.0 && s->suspectRejectedFraction <= 1.0) ||
            !(std::isfinite(s->minScalePx) && s->minScalePx >= 0.0) || !std::isfinite(s->startK)) {
            throw ccInvariantFailure(
                L"outlierRejection: k and suspectViewFactor must be positive and finite, "
                L"maxRounds >= 0, suspectRejectedFraction in [0, 1], minScalePx >= 0, startK "
                L"finite");
        }
    }
}

size_t cameraCount(const ZGroups& zRotationGroups) {
    return zRotationGroups.empty() ? 0 : zRotationGroups[0].first.size();
}

// The flow on the kept observations; false when there is no restart or it failed.
bool restartFrom(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                 const std::vector<ccObservationResidual>& residuals,
                 const std::vector<bool>& rejected, const ccMulticameraRestart* restart,
                 Params& out) {
    if (!restart) {
        return false;
    }
    std::vector<ccRejectedObservation> leftOut;
    for (size_t o = 0; o < residuals.size(); ++o) {
        if (rejected[o]) {
            leftOut.push_back({residuals[o].camera, residuals[o].platePose, residuals[o].index});
        }
    }
    ZGroups z;
    APlates a;
    cfWithoutRejected(zRotationGroups, arbitraryPlates, leftOut, z, a);
    try {
        (*restart)(z, a, out);
    } catch (const ccOperationCancelled&) {
        throw;
    } catch (const ccException&) {
        return false;
    }
    return true;
}

}  // namespace

void cfWithoutRejected(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                       const std::vector<ccRejectedObservation>& rejected, ZGroups& zOut,
                       APlates& aOut) {
    ZGroups z = zRotationGroups;
    APlates a = arbitraryPlates;
    // Erased from the back of each list first, so that the indices before stay valid.
    std::vector<ccRejectedObservation> order = rejected;
    std::sort(order.begin(), order.end(),
              [](const auto& l, const auto& r) { return l.index > r.index; });
    for (const ccRejectedObservation& o : order) {
        auto& list = o.platePose.arbitrary ? a.at(o.platePose.index).at(o.camera)
                                           : z.at(o.platePose.index).first.at(o.camera);
        list.erase(list.begin() + static_cast<long>(o.index));
    }
    zOut = std::move(z);
    aOut = std::move(a);
}

void cfMulticameraRobustStages(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                               const Params& start, const ccMulticameraRefinement& refine,
                               const ccCalibrationOptions& options,
                               const ccMulticameraRestart* restart, Params& out,
                               ccOutlierRejectionOutcome& outcome) {
    requireSettings(options);
    ccProgressTrackerBlock progress(1.0);
    if (progress.estimateOnly()) {
        progress.reportWork(kStagesWork);
        out = start;
        outcome = {};
        return;
    }
    const auto robustRefine = [&](const ZGroups& z, const APlates& a, const Params& from,
                                  Params& to) {
        cfRefineMulticameraRobustLoss(z, a, from, refine, options.robustLoss,
                                      options.robustLossScalePx, options.robustLossRounds, to);
    };
    const size_t nCameras = cameraCount(zRotationGroups);
    Params current;
    ccOutlierRejectionOutcome result;
    const auto& settings = options.outlierRejection;
    // The outliers the views' own consensus finds leave first, and the flow runs again without
    // them: a least-squares result that they bent can sit where its refinement does not leave.
    bool restarted = false;
    if (settings) {
        const std::vector<bool> candidates =
            cfViewConsensusOutliers(zRotationGroups, arbitraryPlates);
        const std::vector<ccObservationResidual> observations =
            cfMulticameraObservationResiduals(zRotationGroups, arbitraryPlates, start);
        if (candidates.size() != observations.size()) {
            throw ccInvariantFailure(L"one consensus flag per observation");
        }
        if (std::find(candidates.begin(), candidates.end(), true) != candidates.end()) {
            restarted = restartFrom(zRotationGroups, arbitraryPlates, observations, candidates,
                                    restart, current);
        }
    }
    if (restarted) {
        robustRefine(zRotationGroups, arbitraryPlates, Params(current), current);
    } else {
        robustRefine(zRotationGroups, arbitraryPlates, start, current);
    }

    if (settings) {
        result.used = true;
        result.k = settings->k;
        // The observations, in one order for every round (their weights do not change).
        std::vector<ccObservationResidual> residuals =
            cfMulticameraObservationResiduals(zRotationGroups, arbitraryPlates, current);
        std::vector<bool> used(residuals.size(), false);
        // The threshold of stage r: startK / 2^r times the scale, down to k.
        const auto kOf = [&](int stage) {
            return std::max(settings->k, settings->startK * std::pow(0.5, stage));
        };
        int stage = 0;
        const auto select = [&] {
            return cfSelectOutliers(residuals, nCameras, kOf(stage), settings->minScalePx,
                                    settings->minViewPoints);
        };
        ccOutlierSelection selection = select();
        result.robustScalePx = selection.scalePx;
        while (true) {
            if (selection.rejected == used) {
                if (kOf(stage) <= settings->k) {
                    break;  // stable at k
                }
                ++stage;
                selection = select();
                continue;
            }
            if (result.rounds == settings->maxRounds) {
                result.stable = false;
                break;
            }
            std::vector<double> factor(residuals.size());
            for (size_t o = 0; o < residuals.size(); ++o) {
                factor[o] = selection.rejected[o] ? 0.0 : 1.0;
            }
            ZGroups z;
            APlates a;
            cfReweightObservations(zRotationGroups, arbitraryPlates, residuals, factor, z, a);
            Params next;
            try {
                // Without a consensus restart, the first round is the restart.
                const bool again = !restarted && result.rounds == 0 &&
                                   restartFrom(zRotationGroups, arbitraryPlates, residuals,
                                               selection.rejected, restart, next);
                if (!again) {
                    refine(z, a, current, next);
                }
                robustRefine(z, a, Params(next), next);
            } catch (const ccNMMatrix::unstableErr&) {
                break;  // the last stable result and the set it was refined on
            }
            current = std::move(next);
            ++result.rounds;
            used = selection.rejected;
            result.robustScalePx = selection.scalePx;
            residuals =
                cfMulticameraObservationResiduals(zRotationGroups, arbitraryPlates, current);
            ++stage;
            selection = select();
        }
        for (size_t o = 0; o < residuals.size(); ++o) {
            if (used[o]) {
                const ccObservationResidual& r = residuals[o];
                result.rejected.push_back({r.camera, r.platePose, r.index, r.error.length()});
            }
        }
        std::stable_sort(result.rejected.begin(), result.rejected.end(),
                         [](const auto& l, const auto& r) { return l.camera < r.camera; });
        result.suspectViews = cfSuspectViews(residuals, used, *settings);
        std::stable_sort(result.suspectViews.begin(), result.suspectViews.end(),
                         [](const auto& l, const auto& r) { return l.camera < r.camera; });
    }
    out = std::move(current);
    outcome = std::move(result);
}

/*
 * Fits a rig calibration while leaving outlying observations out. One entry point drops the points
 * that the views' own consensus flags and runs the whole flow on the rest. The other refines a
 * finished result and then hands cfOutlierRejectionRounds two lambdas, one that measures residuals
 * and one that refits, which share the latest accepted calibration. A refit gives rejected
 * observations weight 0 so that list positions hold, whereas a restart gets lists with them
 * erased. The entry points assign their outputs last, so an exception leaves the caller's objects
 * as they were.
 */
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ccal/robust/multicamera_robust.h"
#include "ccal/robust/observation_residuals.h"
#include "ccal/robust/outlier_selection.h"
#include "ccal/robust/rejection_rounds.h"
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

// Read off the first group, which assumes that every group holds the same number of camera lists.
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
    // rejected runs parallel to residuals, so flag o names the camera, plate and list position
    // stored in residual o.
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
        // Cancellation has to leave the function here; taken for a failed restart, it would be
        // answered with another refinement.
        throw;
    } catch (const ccException&) {
        return false;
    }
    return true;
}

}  // namespace

void cfRequireRobustOptions(const ccCalibrationOptions& options) {
    // The loss scale and rounds are checked only when a robust loss is chosen, so eSquared accepts
    // any values there.
    if (options.robustLoss != ccRobustLoss::eSquared &&
        (!positiveFinite(options.robustLossScalePx) || options.robustLossRounds < 0)) {
        throw ccInvariantFailure(
            L"robustLossScalePx must be positive and finite and robustLossRounds >= 0");
    }
    if (const auto& s = options.outlierRejection) {
        // The range tests are written as negated conditions so that NaN, for which every
        // comparison is false, is refused too.
        if (!positiveFinite(s->k) || s->maxRounds < 0 || !positiveFinite(s->suspectViewFactor) ||
            !(s->suspectRejectedFraction >= 0.0 && s->suspectRejectedFraction <= 1.0) ||
            !(std::isfinite(s->minScalePx) && s->minScalePx >= 0.0) || !positiveFinite(s->startK)) {
            throw ccInvariantFailure(
                L"outlierRejection: k and suspectViewFactor must be positive and finite, "
                L"maxRounds >= 0, suspectRejectedFraction in [0, 1], minScalePx >= 0, startK "
                L"positive and finite");
        }
    }
}

bool cfMulticameraConsensusStart(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                                 const ccMulticameraRestart& restart, Params& out) {
    const std::vector<bool> candidates = cfViewConsensusOutliers(zRotationGroups, arbitraryPlates);
    if (std::find(candidates.begin(), candidates.end(), true) == candidates.end()) {
        return false;
    }
    // The observations in the consensus' order, for their names (no calibration is read).
    std::vector<ccRejectedObservation> leftOut;
    // Counts observations of positive weight only, across all lists, while k counts every entry.
    // With weights 1, 0, 2 in the first list, the second flag belongs to k = 2. The loops below
    // must therefore visit the lists in the order in which the consensus numbered them.
    size_t o = 0;
    const auto visit = [&](const std::vector<ccCrspPairWeighted>& list, size_t camera,
                           ccObservationPlatePose pose) {
        for (size_t k = 0; k < list.size(); ++k) {
            if (list[k].weight() > 0.0) {
                if (candidates.at(o++)) {
                    leftOut.push_back({camera, pose, k});
                }
            }
        }
    };
    for (size_t g = 0; g < zRotationGroups.size(); ++g) {
        for (size_t i = 0; i < zRotationGroups[g].first.size(); ++i) {
            visit(zRotationGroups[g].first[i], i, {false, g});
        }
    }
    for (size_t a = 0; a < arbitraryPlates.size(); ++a) {
        for (size_t i = 0; i < arbitraryPlates[a].size(); ++i) {
            visit(arbitraryPlates[a][i], i, {true, a});
        }
    }
    ZGroups z;
    APlates a;
    cfWithoutRejected(zRotationGroups, arbitraryPlates, leftOut, z, a);
    // The flow writes into a local, so a restart that fails halfway leaves out untouched.
    Params result;
    try {
        restart(z, a, result);
    } catch (const ccOperationCancelled&) {
        throw;
    } catch (const ccException&) {
        return false;
    }
    out = std::move(result);
    return true;
}

void cfWithoutRejected(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                       const std::vector<ccRejectedObservation>& rejected, ZGroups& zOut,
                       APlates& aOut) {
    ZGroups z = zRotationGroups;
    APlates a = arbitraryPlates;
    // Erased from the back of each list first, so that the indices before stay valid.
    std::vector<ccRejectedObservation> order = rejected;
    // Sorting by index alone is enough: entries of different lists may interleave, but those of
    // one list still come in descending order. If 2 and 5 of a list are rejected, 5 goes first and
    // 2 still names the same point. Each observation may be listed only once, because every entry
    // erases one element.
    std::sort(order.begin(), order.end(),
              [](const auto& l, const auto& r) { return l.index > r.index; });
    for (const ccRejectedObservation& o : order) {
        // at() throws for a plate or camera out of range, but the erase below does not check
        // o.index, which must lie inside the list.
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
    cfRequireRobustOptions(options);
    ccProgressTrackerBlock progress(1.0);
    // An estimate-only pass reports the budget and runs no refinement; out still gets a usable
    // calibration, the start.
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
    // With eSquared this hands start back unchanged, so the rounds then begin from the flow's own
    // result.
    robustRefine(zRotationGroups, arbitraryPlates, start, current);

    if (settings) {
        // Measured on the caller's full data under the latest current, so observations left out of
        // the last fit get a residual as well.
        const auto residuals = [&] {
            return cfMulticameraObservationResiduals(zRotationGroups, arbitraryPlates, current);
        };
        const auto solve = [&](const std::vector<ccObservationResidual>& observations,
                               const std::vector<bool>& rejected, int round) {
            std::vector<double> factor(observations.size());
            for (size_t o = 0; o < observations.size(); ++o) {
                // Weight 0 keeps a rejected observation in its list, so the indices in
                // observations remain valid from round to round.
                factor[o] = rejected[o] ? 0.0 : 1.0;
            }
            ZGroups z;
            APlates a;
            cfReweightObservations(zRotationGroups, arbitraryPlates, observations, factor, z, a);
            Params next;
            try {
                // Only round 0 may restart. Without a restart, or when it fails, the round falls
                // back to refining current on the reweighted data.
                const bool again = round == 0 && restartFrom(zRotationGroups, arbitraryPlates,
                                                             observations, rejected, restart, next);
                if (!again) {
                    refine(z, a, current, next);
                }
                // The start is passed as a copy because next is also the output.
                robustRefine(z, a, Params(next), next);
            } catch (const ccNMMatrix::unstableErr&) {
                // current is assigned only after both refinements succeed, so an unstable solve
                // discards next and keeps the previous calibration.
                return false;
            }
            current = std::move(next);
            return true;
        };
        cfOutlierRejectionRounds(nCameras, *settings, residuals, solve, result);
    }
    out = std::move(current);
    outcome = std::move(result);
}

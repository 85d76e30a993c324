#pragma once

#include <functional>

#include "ccal/calibration_options.h"
#include "ccal/multicamera.h"
#include "ccal/outlier_rejection.h"

// The robust stages of a rig calibration, after its flow: a robust loss by iteratively
// reweighted least squares, and outlier rejection by repeated refinement
// (calibration_options.h). Both repeat `refine`, the flow's last refinement, from the current
// result on reweighted copies of the data; the caller's data are never modified.

using ccMulticameraRefinement = std::function<void(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& start,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out)>;

// The whole flow on other data (the kept observations), from its own start.
using ccMulticameraRestart =
    std::function<void(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                       const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                       ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out)>;

// The robust-loss refinement: from start, each step weights every observation by
// cfRobustLossWeight at the current residual and runs refine; a step is kept only when the
// robust cost sum w rho(|e|) falls (a step that raises it, is not finite, or throws the solver's
// instability ends the run at the previous result). Stops when the cost falls by less than
// 1e-9 relatively or after `rounds` steps. out = start for eSquared. out is written once.
void cfRefineMulticameraRobustLoss(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& start,
    const ccMulticameraRefinement& refine, ccRobustLoss loss, double scalePx, int rounds,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out);

// The coarse estimate of the multi-camera flow (its outlier-tolerant start), as the flow
// computes it; its failures propagate.
ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams cfMulticameraCoarseStart(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates);

// The robust stages the options ask for, from the flow's result start: the robust loss on all
// observations, then, with options.outlierRejection, the rejection rounds (each round's
// refinement being refine followed by the robust loss when there is one). The outcome lists the
// final set, the suspect views under the final result and each camera's scale. With rejection,
// coarseStart (when given: the flow's outlier-tolerant start) replaces start as the first
// reference when its robust scales sum lower: a least-squares result that gross outliers pulled
// away has residuals far above those of the start it came from. With restart, the first round
// runs it on the kept observations (without the rejected ones) instead of refine from the
// current result: a least-squares result that outliers bent can sit where its refinement does
// not leave (a distortion coefficient driven to its bound), and the flow's own start does not
// (a restart that fails, for example because a camera lost the points that link it, falls back
// to refine). Throws
// ccInvariantFailure for settings out of range (k or the factors not positive and finite, a
// negative round cap, a loss scale not positive); out and outcome are written once, at the end.
void cfMulticameraRobustStages(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& start,
    const ccMulticameraRefinement& refine, const ccCalibrationOptions& options,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams* coarseStart,
    const ccMulticameraRestart* restart,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out,
    ccOutlierRejectionOutcome& outcome);

// Copies of the data without the rejected observations (for the error report of the kept ones).
void cfWithoutRejected(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                       const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                       const std::vector<ccRejectedObservation>& rejected,
                       ccMulticameraZRotationGroupsWeighted& zOut,
                       ccMulticameraArbitraryPlatesWeighted& aOut);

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

// Throws ccInvariantFailure, naming the setting, for robust options out of range (k, startK,
// suspectViewFactor not positive and finite, a negative round cap, suspectRejectedFraction
// outside [0, 1], a negative minScalePx; with a robust loss, a scale not positive and finite or
// negative rounds): the entry points check them before any work.
void cfRequireRobustOptions(const ccCalibrationOptions& options);

// The first rejection, before the flow: the views' own consensus (cfViewConsensusOutliers).
// When it leaves points out, restart (the whole flow) runs on the data without them and true is
// returned: a least-squares result that gross outliers bent can sit where its own refinement
// does not leave (a distortion coefficient driven to its bound), and the flow's start does not.
// False (out untouched) when the consensus keeps every point or the restart fails (a camera lost
// the points that link it, say); ccOperationCancelled propagates.
bool cfMulticameraConsensusStart(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccMulticameraRestart& restart,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out);

// The robust stages the options ask for, from the flow's result start: the robust loss on all
// observations, then, with options.outlierRejection, the rejection rounds
// (calibration_options.h), each refining from the current result (refine, then the robust loss
// when there is one); with restart, the first round is the whole flow on the kept observations
// instead (for a start that did not come from cfMulticameraConsensusStart). The outcome lists
// the final set, the suspect views under the final result and each camera's scale in the round
// that fixed the set. Throws ccInvariantFailure for settings out of range (k or the factors not
// positive and finite, a negative round cap, a loss scale not positive); out and outcome are
// written once, at the end.
void cfMulticameraRobustStages(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& start,
    const ccMulticameraRefinement& refine, const ccCalibrationOptions& options,
    const ccMulticameraRestart* restart,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out,
    ccOutlierRejectionOutcome& outcome);

// Copies of the data without the rejected observations (for the error report of the kept ones).
void cfWithoutRejected(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                       const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                       const std::vector<ccRejectedObservation>& rejected,
                       ccMulticameraZRotationGroupsWeighted& zOut,
                       ccMulticameraArbitraryPlatesWeighted& aOut);

#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "ccal/calibration_options.h"
#include "ccal/outlier_rejection.h"
#include "ccal/robust/observation_residuals.h"

// The rejection rounds of any calibration (ccCalibrationOptions::outlierRejection), given as two
// callbacks on the caller's current result:
//  - residuals() gives its residuals, every observation in one order for every call;
//  - solve(residuals, rejected, round) computes the result on the observations not flagged
//    (rejected[o] for residuals[o], the current list; round 0 first) and makes it current, or
//    returns false and leaves it (the rounds then end at the last result and the set it was
//    computed on).
// The threshold of stage r is max(k, startK / 2^r) times each camera's robust scale
// (cfSelectOutliers); a stage whose set repeats moves to the next, and the rounds end when the
// set repeats at k or after maxRounds solves (stable = false). The outcome lists the final set
// by camera, Z-rotation poses before arbitrary poses, pose and index, with the residuals of the
// final result, the suspect views under it and each camera's scale in the round that fixed the
// set. The callbacks' exceptions propagate.
void cfOutlierRejectionRounds(
    size_t nCameras, const ccOutlierRejectionSettings& settings,
    const std::function<std::vector<ccObservationResidual>()>& residuals,
    const std::function<bool(const std::vector<ccObservationResidual>& residuals,
                             const std::vector<bool>& rejected, int round)>& solve,
    ccOutlierRejectionOutcome& outcome);

// The checks of a flow that has rejection but no robust loss: cfRequireRobustOptions, then
// ccInvariantFailure "robustLoss: <flow> has no robust loss" for a loss other than eSquared.
void cfRequireRejectionOnly(const ccCalibrationOptions& options, const wchar_t* flow);

// Runs a calibration on the kept observations: true when it returned, false when it threw a
// ccException (the kept observations no longer determine the calibration); ccOperationCancelled
// propagates.
bool cfCalibratedOnKept(const std::function<void()>& calibrate);

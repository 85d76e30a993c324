#pragma once

#include <string>
#include <vector>

#include "calibrations.h"
#include "ccal/calibration_warnings.h"
#include "json_format.h"
#include "problem.h"

// The report's warnings: what the library's checks say about a finished calibration and its
// data (views that do not fix a camera, residuals far above their scatter, implausible
// intrinsics, unit and column mistakes). They do not change the exit code: the data were
// processed.

// The warnings on a calibration outcome: the rig checks for "plates" and "pose" (the view checks
// only for "plates", where the intrinsics are estimated), the single-camera checks for "single",
// with the problem's image size when it gives one; none for telecentric and line-scan cameras,
// which have no checks yet.
std::vector<ccCalibrationWarning> cfOutcomeWarnings(const ccProblem& problem,
                                                    const ccCalibrationOutcome& outcome);
// The checks of the data alone, for a calibration that failed ("plates" and "pose"; none for the
// other kinds).
std::vector<ccCalibrationWarning> cfProblemDataWarnings(const ccProblem& problem);

// The report's section: "warnings:" and one line per warning; empty when there is none.
std::string cfFormatWarnings(const std::vector<ccCalibrationWarning>& warnings);
// The result's "warnings" array: {kind, camera, pose ("Z1", "A3"), value, threshold, message},
// camera and pose only when the warning concerns one.
ccJson cfWarningsJson(const std::vector<ccCalibrationWarning>& warnings);

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ccal/outlier_rejection.h"
#include "json_format.h"
#include "problem.h"
#include "report.h"
#include "rig_report.h"

// One function per problem kind: it hands the problem to the library's entry point (through
// cfRunCalibration: progress bar, Ctrl-C) and turns the answer into the result file, the
// residuals of every input correspondence under the result, and a few lines that describe the
// recovered cameras. The library's exceptions propagate unchanged.
struct ccCalibrationOutcome {
    ccJson result;
    ccResidualSet residuals;
    std::string summary;
    // For the plots: the intrinsic model of each perspective camera (none for telecentric and
    // line-scan cameras), and the rig's geometry when the calibration estimated camera poses.
    std::vector<ccPhysicalAtZEquals1FromImageParams> intrinsics;
    std::optional<ccRigGeometry> rig;
    // The calibration itself, for the warnings: the rig ("plates" and "pose") or the single
    // camera ("single").
    std::optional<ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams>
        rigCalibration;
    std::optional<ccCameraCalibrationParams> singleCalibration;
    // The telecentric or line-scan calibration (line scan: in the input's client frame), for
    // the uncertainty.
    std::optional<cc2XformCalib2> xformCalibration;
    // What the outlier rejection did, and for the one-camera kinds the names of its plate poses
    // {false, i} (empty for the rigs).
    std::optional<ccOutlierRejectionOutcome> rejection;
    std::vector<std::string> rejectionViewNames;
};

// "plates": the multi-camera calibration (full or uniform-scale model; from the given starting
// calibrations when the problem has them). The model must be set.
ccCalibrationOutcome cfCalibratePlates(const ccPlatesProblem& problem);
// "pose": the rig pose estimation with the problem's intrinsic models.
ccCalibrationOutcome cfEstimateRigPose(const ccPlatesProblem& problem);
// "single": the single-camera pipeline (from the start calibration when there is one; the
// uniform-scale search starts from it, or from the full calibration when there is none).
ccCalibrationOutcome cfCalibrateSingle(const ccSingleProblem& problem);
// "telecentric": the weighted calibration, or the pose alone when the intrinsics are known.
ccCalibrationOutcome cfCalibrateTelecentric(const ccTelecentricProblem& problem);
// "linescan": the line-scan camera calibration.
ccCalibrationOutcome cfCalibrateLineScan(const ccLineScanProblem& problem);

// The residuals of a rig calibration over its input: camera i, Z-rotation pose g ("Zg") and
// arbitrary pose a ("Aa"), through the result's own projection.
ccResidualSet cfRigResiduals(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& rig,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates);

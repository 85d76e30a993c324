#pragma once

#include <string>
#include <vector>

#include "calibrations.h"
#include "ccal/calibration_uncertainty.h"
#include "json_format.h"
#include "problem.h"

// How far to trust a finished calibration, for the report, the result file and the plot: the
// parameter covariance of the calibration (every kind of problem), its warnings, and per
// perspective camera the projection-uncertainty map at the cameras' working distance.

struct ccOutcomeUncertainty {
    // Not available (with the reason) when the data cannot give it; every number of it is
    // finite otherwise.
    ccParameterCovariance covariance;
    // Its warnings (large relative uncertainties, weakly fixed directions, a parameter that one
    // view alone fixes); none when it is not available. Line-scan cameras get the first two
    // only: their covariance comes without views.
    std::vector<ccCalibrationWarning> warnings;
    // Per perspective camera with a covariance: the 1 sigma ellipses of the reprojection of a
    // world point on a grid over the image, at the median depth of the camera's plate points.
    std::vector<ccProjectionUncertainty> maps;
};

// The uncertainty of the outcome of a problem (the outcome of its cf... calibration function).
// A covariance that cannot be formed is recorded as not available with the library's reason:
// the uncertainty never fails a calibration.
ccOutcomeUncertainty cfOutcomeUncertainty(const ccProblem& problem,
                                          const ccCalibrationOutcome& outcome);

// The report's section: per camera every intrinsic as "name value ± sigma", the rig's relative
// poses, and the directions the data do not fix; or one line with the reason it is not available.
std::string cfFormatUncertainty(const ccOutcomeUncertainty& uncertainty);

// The result's "uncertainty" object: {available, reason} when not available; else available,
// residuals, parameters, rank, residualSigma, cameras: [{camera, intrinsics: {names, values,
// sigma: {name: sigma}, covariance: rows}, poseSigma: {name: sigma}}], relativePoses: [{camera,
// sigma: {name: sigma}}], unidentifiable and weakest: [{relativeSingularValue, components:
// [{name, weight}]}]. A number that is not finite is written as null.
ccJson cfUncertaintyJson(const ccOutcomeUncertainty& uncertainty);

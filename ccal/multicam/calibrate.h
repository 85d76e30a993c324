#pragma once

#include <vector>

#include "ccal/multicamera.h"

// The weighted calibration flow of the exported entry points: the data scale of the inputs
// (cfCalibrationDataScale) applied to copies of the plate points and heights, the coarse
// estimate on the scaled data without weights, the weighted joint refinement (uniform-scale
// model when uniformScale), the error report, and the translations of the result scaled back.
// The inputs are checked first; the outputs are written only on success.
void cfCalibrateMultiplateMulticameraWeighted(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, bool uniformScale,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary);

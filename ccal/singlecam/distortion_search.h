#pragma once

#include <vector>

#include "ccal/camera_calibration_params.h"
#include "ccal/single_camera.h"
#include "ccal/singlecam/refine.h"

// The search for a starting distortion: starting values of growing magnitude s, each with both
// signs, are refined briefly on a subset and the best result is kept.

// Whether an error beats the incumbent: a NaN candidate never does; any other candidate beats a
// NaN incumbent or a larger one.
bool cfErrorImproves(double candidate, double incumbent);

// How a caller of the search treats a candidate whose error exceeds the threshold, and whether it
// ends the search after a magnitude step in which no candidate came within the threshold.
struct ccDistortionSearchRules {
    bool skipAboveThreshold = false;  // end this magnitude's sign loop without comparing it
    bool stopWhenNoneAccepted = false;
};

// The refinement a search runs (the full or the uniform-scale core).
using ccRefineCore = void (*)(const std::vector<ccWeightedCorrespondence2D3D>&,
                              const ccCameraCalibrationParams&, ccCameraCalibrationParams&, long,
                              ccUnstableRun);

// Searches from base over S: A = the image area mapping onto unit area at Z = 1 under base's
// linear part, s from 2e-7 sqrt(A) while s <= 20000 times that (at least 1.0 for eSinTan and
// eLensDistData) and s stays finite and positive, growing by sqrt(1.4). Each candidate is base
// with distortion parameters by model (eRadial1Param {+-s}, eRadialXY2Param {+-s, +-s},
// eLensDistData {0, 0, +-s, +-s^2, +-s^3}, the two-coefficient radial models {+-s, 0}, eSinTan
// {+-s, 1, +-s, 1}), refined for 50 iterations; a result with a smaller RMS error over S
// replaces best and eBest, and a first parameter above 4 s moves s to a quarter of it.
// Its progress is that of the refinements' solver evaluations.
void cfSearchStartingDistortion(const ccCameraCalibrationParams& base,
                                const std::vector<ccWeightedCorrespondence2D3D>& S,
                                double threshold, const ccDistortionSearchRules& rules,
                                ccRefineCore refine, ccCameraCalibrationParams& best,
                                double& eBest);

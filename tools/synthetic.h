#pragma once

#include <cstdint>
#include <string>

#include "ccal/ccal.h"
#include "ccal/multicamera.h"
#include "json_format.h"
#include "model_names.h"

// Synthetic worlds with known truth, for `ccal demo` and `ccal synth`: cameras we place, a plate
// we pose, image points projected through the library's own models and disturbed by Gaussian
// noise from a fixed seed, so every run with the same options gives the same data.
struct ccSyntheticOptions {
    size_t cameras = 1;
    size_t views = 12;
    double noisePx = 0.1;
    uint64_t seed = 1;
    // The model the problem is calibrated with. The true cameras have this model when it is one
    // of none and the radial models, and radial1 distortion otherwise.
    ccToolModel model = cc2XformCalib2Defs::eRadial1Param;
};

using ccRig = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// A rig of setup.cameras cameras (one on the axis, or a ring looking at the world origin from
// about 700 units) seeing a 12 x 9 plate of pitch 30 in setup.views plate poses: a third of them
// (at least one) rotating about the world Z axis at known heights, the world frame being the
// first, the others tilted freely.
struct ccSyntheticRig {
    ccRig truth;
    ccMulticameraZRotationGroupsWeighted zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted arbitraryPlates;
};
ccSyntheticRig cfMakeSyntheticRig(const ccSyntheticOptions& setup);

// The true model of a synthetic camera of a model (see ccSyntheticOptions::model).
ccToolModel cfSyntheticTruthModel(ccToolModel model);

// A problem file of one kind ("plates", "pose", "single", "telecentric", "linescan") with a
// "truth" section: the true cameras in the result-file form, check points {"camera", "world",
// "image"} with their noise-free images, and the tolerances within which a calibration of this
// problem should reproduce them ("tolerancePx"; "toleranceWorld" for image -> world plane Z = 0).
ccJson cfSyntheticProblem(const std::string& kind, const ccSyntheticOptions& setup);

#pragma once

#include <vector>

#include "ccal/camera_calibration_params.h"
#include "ccal/single_camera.h"
#include "support/single_camera_world.h"

namespace cctest {

// A single-camera problem in the coordinates the refinement hands its solvers: image points
// normalised per axis, world points scaled so that the camera is at distance 1, and the true
// calibration carried into those coordinates.
struct NormalisedProblem {
    std::vector<ccWeightedCorrespondence2D3D> V;
    ccCameraCalibrationParams truth;
};

NormalisedProblem normalisedProblem(const SingleCameraWorld& world);

// The calibration with its linear part, distortion and pose moved by small relative amounts
// (about `amount`), so that a solver starts near but not at the solution.
ccCameraCalibrationParams perturbed(const ccCameraCalibrationParams& params, double amount);

}  // namespace cctest

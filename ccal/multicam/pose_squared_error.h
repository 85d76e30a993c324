#pragma once

#include "ccal/multicamera.h"

// The rig's total squared image error in pixels^2: the sum, over the Z-rotation groups, their
// cameras and their correspondences, then the same over the arbitrary groups, of
// |params.invWarpPoint(plate pose * P, camera) - image|^2. Weights are ignored and nothing is
// divided. Overflowing errors give +inf; a model that cannot map a point gives what its mapping
// gives. Throws ccInvariantFailure when params has fewer plate poses than there are groups or a
// group has more lists than params has cameras.
double cfCameraPoseMulticameraSquaredError(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params);

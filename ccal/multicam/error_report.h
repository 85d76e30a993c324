#pragma once

#include <vector>

#include "ccal/multicamera.h"

// The per-camera error report of the calibrations, in pixels, one value per camera (the number
// of cameras is the length of the first Z-rotation group's per-camera vector): the weighted RMS
// image error sqrt(sum w e^2 / sum w) over the camera's correspondences on all Z-rotation poses
// (0 when the weights sum to exactly 0), the largest image error e over the same
// correspondences (weight 0 included; 0 when there are none), and the same two over the
// arbitrary poses. e = |image - params.invWarpPoint(pose P, camera)|. The four outputs are
// overwritten; exceptions of the projection propagate (the outputs are then unspecified, so
// callers pass scratch vectors).
void cfComputeMulticameraErrorReport(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary);

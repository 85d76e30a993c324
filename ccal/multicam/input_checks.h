#pragma once

#include <cstddef>
#include <vector>

#include "ccal/multicamera.h"

// The checks at the top of every multi-camera flow, before any work: each throws
// ccInvariantFailure with the violated condition as its message and returns normally otherwise.

// At least one Z-rotation group and one camera ("zRotationGroups.empty()",
// "no camera: zRotationGroups[0].first.empty()"), one list per camera in every group and every
// arbitrary plate ("zRotationGroups[g].first.size() != number of cameras", the same for
// arbitraryPlates[a]), finite image and plate coordinates and plate heights (the height of group
// 0 is never read and not checked), and for weighted data finite, non-negative weights.
// Returns the number of cameras.
size_t cfRequireMulticameraInputs(const ccMulticameraZRotationGroups& zRotationGroups,
                                  const ccMulticameraArbitraryPlates& arbitraryPlates);
size_t cfRequireMulticameraInputs(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                  const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates);

// The counts of cfRequireMulticameraInputs alone (the groups, the cameras, one list per camera
// everywhere), for the inner layers: the values are the entry points' to check, once.
size_t cfRequireMulticameraShapes(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                  const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates);

// A calibration that fits data of nCameras cameras, nZ Z-rotation groups and nA arbitrary
// plates: one intrinsic model and one pose per camera, one distortion model the solvers know
// shared by all cameras, each with at least the coefficients its model needs, nZ and nA plate
// poses, and finite values throughout.
void cfRequireMulticameraCalibration(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    size_t nCameras, size_t nZ, size_t nA);

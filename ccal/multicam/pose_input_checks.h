#pragma once

#include <vector>

#include "ccal/camera_model.h"
#include "ccal/multicamera.h"

// The check of the rig pose estimation's inputs, before anything is read: at least one intrinsic
// model ("intrinsics.empty()"), each with finite values and as many distortion parameters as
// its model needs ("an intrinsic model is not usable"), the checks of cfRequireMulticameraInputs
// (at least one Z-rotation group, finite coordinates and heights, finite non-negative weights),
// and exactly one list per intrinsic model in every group ("a group does not hold one list per
// camera"). Throws ccInvariantFailure with the violated condition as its message.
void cfRequireRigPoseInputs(const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
                            const ccMulticameraZRotationGroups& zRotationGroups,
                            const ccMulticameraArbitraryPlates& arbitraryGroups);
void cfRequireRigPoseInputs(const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
                            const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                            const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups);

// The shapes of a rig pose refinement: as many camera poses as intrinsic models, a Z-rotation
// pose for each Z-rotation group (at least one) and an arbitrary pose for each arbitrary group,
// and one list per camera in every group. Throws ccInvariantFailure naming the violated one.
void cfRequireRigPoseShapes(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params);

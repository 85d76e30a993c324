#pragma once

#include <vector>

#include "ccal/camera_model.h"
#include "ccal/multicamera.h"

// The initial estimate of a rig's poses from known intrinsic models, in closed form: poses are
// propagated from one reference camera through the plate poses that cameras share.
//
// The reference camera is the one with the most correspondences in Z-rotation group 0 (the
// lower index on a tie); its pose is the fit of its own view of that group, which defines the
// world frame. Then passes of three sweeps repeat until a pass links nothing new:
//  1. every Z-rotation group not yet placed, from the reference camera's view of it;
//  2. the same for every arbitrary group;
//  3. for every camera in order, every Z-rotation then every arbitrary group in order: when
//     exactly one of the camera and the group is placed and the camera sees the group with at
//     least 9 correspondences, the other is placed through that view.
// A view whose pose fit fails with a ccException (too few or degenerate points) is skipped in
// that pass and tried again in the next. The plate heights are not used.
//
// result: the intrinsic models (copies), the world -> camera pose of every camera, the plate ->
// world pose of every group (Z-rotation pose 0 the identity). In the progress tracker's
// estimation pass: the models, identity poses, and no computation.
//
// Throws ccInvariantFailure for no intrinsic models, no Z-rotation group, a group without
// exactly one list per camera, or no correspondence of any camera in Z-rotation group 0; the
// reference camera's fit on group 0 throws what the fit throws;
// cc_MulticameraCalibrationDefs::BadParams "calib not set" when a camera, then a Z-rotation
// group, then an arbitrary group cannot be linked. result is written only on success.
void cfCameraPoseMulticameraCoarse(
    const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
    const ccMulticameraZRotationGroups& zRotationGroups,
    const ccMulticameraArbitraryPlates& arbitraryGroups,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& result);

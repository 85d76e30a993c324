#pragma once

#include <vector>

#include "ccal/camera_model.h"
#include "ccal/export.h"
#include "ccal/multicamera.h"

// Pose estimation of a calibrated rig: where every camera stands and where the plate was in every
// plate pose, from image/plate correspondences, when the cameras' intrinsic models are known.
//
// Inputs. intrinsics: one model per camera (their number n is the number of cameras); the
// cameras may use different distortion models. zRotationGroups: one element per Z-rotation plate
// pose, a pair (one correspondence list per camera, plate height); arbitraryGroups: one element
// per arbitrary plate pose, one list per camera. Every group holds exactly n lists, in camera
// order; a list may be empty (the camera does not see that pose). Frames and units as in
// ccal/multicamera.h: the world frame is that of Z-rotation pose 0, whose height is not read;
// the height of every other Z-rotation pose is its world Z translation.
//
// Result: the intrinsic models (copies of the inputs, unchanged), the world -> camera pose of
// every camera, the plate -> world pose of every group: Z-rotation pose 0 the identity, the Z
// translation of every other Z-rotation pose its height, lengths in the units of the plate
// points. The poses are those that minimise the weighted squared distances, on each camera's
// Z = 1 plane, between every posed plate point and the viewing ray of its image point, starting
// from a closed-form estimate propagated from the camera with the most correspondences on
// Z-rotation pose 0 through the plate poses that cameras share.
//
// Failures, all before the result is written (it is written only on success):
//  - ccInvariantFailure: no intrinsic model, an intrinsic model with non-finite values or too
//    few distortion parameters, no Z-rotation group, a group without exactly n lists, a
//    non-finite coordinate, height or weight, a negative weight, no camera with a correspondence
//    on Z-rotation pose 0;
//  - cc_MulticameraCalibrationDefs::BadParams "calib not set": a camera, Z-rotation pose or
//    arbitrary pose that cannot be linked to the reference camera through views of at least 9
//    correspondences;
//  - the pose fit's exception when the reference camera's view of Z-rotation pose 0 cannot be
//    fitted (fewer than 4 points, collinear points);
//  - ccNMMatrix::unstableErr when the refinement cannot make a finite step;
//  - ccOperationCancelled on a stop request (csys_attention_request).

// Unweighted correspondences: every one counts with weight 1.
CCAL_API void cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
    const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
    const ccMulticameraZRotationGroups& zRotationGroups,
    const ccMulticameraArbitraryPlates& arbitraryGroups,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& result);

// Weighted correspondences: the weight multiplies an observation's squared ray distance in the
// refinement (the closed-form estimate ignores weights). The data are first scaled by a factor
// from the spread of the plate points and the result scaled back, so that the outcome does not
// depend on the units. When the result's total squared image error is not finite, result becomes
// a default-constructed object (no cameras, no poses) and no exception is raised.
CCAL_API void cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
    const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& result);

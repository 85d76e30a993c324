#pragma once

#include "ccal/multicamera.h"

// The refinement of a rig's poses with the intrinsic models fixed: all camera poses and plate
// poses together, so that every posed plate point lies as close as possible to the viewing ray
// of its image point (pose_solver.h gives the objective). Four nested stages, each preparing the
// data for the next and undoing its preparation on the result:
//
//  1. cfRefineCameraPoseMulticamera: moves every Z-rotation plate's angle into its plate points,
//     so that every Z-rotation pose enters at angle 0, and turns it back on the result;
//  2. cfRefineCameraPoseMulticameraNormalized: scales all lengths by 1 / |translation of camera
//     0| (1 when that is 0) and centres and scales each camera's image points;
//  3. cfRefineCameraPoseMulticameraSubsampled: when some (group, camera) list holds more than 100
//     records, a first run on at most 100 random records per list (generator seeded with 1),
//     then the run on all data from its result; otherwise one run on all data;
//  4. cfRunCameraPoseMulticameraSolver: one Levenberg-Marquardt run.
//
// All four take the data (one list per camera in every group; the Z-rotation groups' heights),
// the initial params and the output. The initial params must hold one pose per camera (as many
// as intrinsic models) and one per group, with Z-rotation pose 0 the world frame: the identity
// to 1e-15 when the run sees it, so for stage 1 up to its angle, which the result keeps
// (ccInvariantFailure otherwise). The viewing rays are those of the intrinsic models, which the
// result carries as exact copies of the initial ones; stages 1 and 2 also return every
// Z-rotation pose g >= 1 with exactly the height of group g as its Z translation.
// Non-convergence is not an error: the run's last accepted point is returned. A stop request
// ends with ccOperationCancelled, an unsolvable step with ccNMMatrix::unstableErr. out is written
// only on success.

void cfRefineCameraPoseMulticamera(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& initial,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out);

void cfRefineCameraPoseMulticameraNormalized(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& initial,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out);

void cfRefineCameraPoseMulticameraSubsampled(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& initial,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out);

// The run: m = 6n + 3(nZ - 1) + 6nA parameters (pose_solver.h), the solver built with
// the common settings (ccLevMarSettings' defaults) but an iteration limit of 200, one camera or
// plate per Jacobian column, and its iteration limit then raised to
// cfCameraPoseSolverIterationLimit of camera 0's distortion model. In the progress tracker's
// estimation pass it reports m x 200 and returns the initial params.
void cfRunCameraPoseMulticameraSolver(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& initial,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out);

#pragma once

#include "ccal/multicam/multicamera_solvers.h"
#include "ccal/multicamera.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/plate_rig_solver.h"
#include "platform/base/nm_matrix.h"

// The image-objective stage of the rig pose estimation: a refinement of a rig pose start (the
// cameras' intrinsic models known and fixed, each camera with its own distortion model) in the
// weighted image error sum w |u - invWarpPoint_i(q)|^2 over every correspondence, with the
// parameters of the pose refinement (every camera pose, every plate pose but Z-rotation pose 0;
// the heights fixed), evaluated exactly (cfPlateRigImageErrorGradient on the fixed-intrinsics
// layout) and judged by that error. Around the run: the Z-rotation angles re-centred into the
// plate points, lengths scaled by 1 / |translation of camera 0|; the image points stay in pixels,
// so the solver's error is the caller's image error. All of it is undone on the result, which
// carries the start's intrinsic models (exact copies) and every Z-rotation pose g >= 1 with the
// height of group g as its Z translation.
//
// The result replaces the start only when its weighted squared image error is finite and not
// above the start's (an unstable run keeps the start). The start must hold one pose per camera
// (as many as intrinsic models, as many as the data's lists per group) and one per group, Z-
// rotation pose 0 the world frame (ccInvariantFailure otherwise). out is written once. In a
// progress session's estimation pass it reports its budget and returns the start unchecked. A
// stop request ends with ccOperationCancelled.
void cfRefineCameraPoseImageObjective(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& start,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out);

// The stage's solver: the plate-rig solver on fixed intrinsics (its data's fixedModels, every
// camera's own model; the layout ccPlateRigLayout::poseOnly, whose camera blocks are the poses).
// Every evaluation is the exact image error, reported as the run's objective; the Gauss-Newton
// Jacobian is that of the image error, in the block-arrow pattern (camera poses global, plate
// poses per block).
class ccRigPoseImageErrorSolver : public ccPlateRigSolver<false> {
  public:
    using ccPlateRigSolver::ccPlateRigSolver;
};

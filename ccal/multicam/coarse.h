#pragma once

#include <vector>

#include "ccal/multicamera.h"
#include "platform/base/xform.h"

// The first complete calibration of a rig, before the joint refinement: every camera calibrated
// on its own from its plate views (the multi-plate calibration: coarse only when the camera has
// 9 or fewer points on Z-rotation pose 0, coarse and refined otherwise), then, for the
// sine-tangent and five-parameter models only, every other camera re-seeded from the camera
// with the smallest RMS error (its intrinsics, and a pose computed from the points that both see
// on plates where each has more than 9 points) when the re-seeded calibration has a smaller RMS
// error (a finite error beats a NaN one), then every camera linked into the world frame:
//  - cameras with 9 or more points on Z-rotation pose 0 share it already;
//  - in one pass in camera order, every other camera is linked to the lowest linked camera with
//    which it shares the plate pose of the largest overlap (Z-rotation poses 1 ... before
//    arbitrary poses, lower index first on ties), counting only poses on which both cameras have
//    more than 9 points (a camera's pose estimate of a plate with fewer points is a placeholder);
//    a camera linked earlier in the pass counts for the later ones.
// Each plate pose of the result comes from the camera with the most points on it (lowest index
// on ties); a pose that no camera sees keeps angle 0 and translation 0 (Z-rotation) or the
// identity (arbitrary).
//
// Uses the unweighted data as given (no normalisation). Throws ccInvariantFailure when a camera
// cannot be linked (also when no camera has 9 or more points on Z-rotation pose 0); exceptions
// of the per-camera calibrations and of the pose computation propagate. In the work-estimation
// pass it writes default poses (identity cameras, zero Z-rotation poses, identity arbitrary
// poses) and default intrinsic models of the model. out is written only on success.
void cfCalibrateMultiplateMulticameraCoarse(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroups& zRotationGroups,
    const ccMulticameraArbitraryPlates& arbitraryPlates,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out);

// The world -> camera transform of a camera with these intrinsics that sees the world points at
// the image positions of the correspondences (cf3DComputePose with one camera whose extrinsic
// transform is the identity). Exceptions of the pose computation propagate.
ccXform<3> cfComputeCameraPoseFromCorrespondences(
    const ccPhysicalAtZEquals1FromImageParams& intrinsics,
    const std::vector<ccMulticameraCrsp>& correspondences);

// The re-seeding rule of the coarse estimate: a re-seeded calibration of RMS error candidate
// replaces the camera's own, of RMS error current, when candidate < current, or when current is
// NaN and candidate is not; on a tie, or when both are NaN, the camera keeps its own.
bool cfReseededCalibrationReplaces(double current, double candidate);

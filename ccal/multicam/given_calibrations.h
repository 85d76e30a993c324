#pragma once

#include <vector>

#include "ccal/multicamera.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/calib2.h"

// The rig calibration from given camera calibrations (each camera's extrinsic part maps the
// world frame, that of Z-rotation pose 0, to the camera).

// A copy of the calibrations with the translation of every extrinsic part multiplied by factor
// (each re-initialised with its own intrinsic record).
std::vector<cc2XformCalib2> cfScaleXformCalib2Translations(
    const std::vector<cc2XformCalib2>& calibrations, double factor);

// The pose of one plate (plate -> world) from every camera's view of it, the calibrations held
// fixed. images[i] and points[i] are camera i's observations (plate frame; may be empty).
// Candidates: the identity, then for every camera whose own view gives a planar pose fit
// (cc2XformCalib2::extrinsicParams of the (image, (x, y)) pairs; a ccException skips the
// camera) that pose carried into the world frame. Each candidate starts the kernel's
// multi-camera refinement of the pose over all cameras that see the plate (cameras with an
// empty list take no part), and the result with the smallest residual is kept (the earlier on
// ties). With clampToZRotation the kept pose is turned into a rotation about Z (clampToXform_).
// Throws ccInvariantFailure when the three vectors differ in length or a camera's image and
// point lists do; the kernel's failure to find a pose (too few or collinear points, nobody sees
// the plate) raises ccPlatePoseFailure (error number 0x1000AD28). T is written only on success.
void cfPlatePosesFromGivenCalibrations(const std::vector<cc2XformCalib2>& calibrations,
                                       const std::vector<std::vector<ccVector<2>>>& images,
                                       const std::vector<std::vector<ccVector<3>>>& points,
                                       bool clampToZRotation, ccXform<3>& T);

// The flow of the given-calibrations entry points: the data scale applied to copies of the
// data and to the calibrations' translations, each camera's intrinsic model and pose from its
// calibration, the Z-rotation poses 1 ... from cfPlatePosesFromGivenCalibrations (clamped to
// rotations about Z; failures propagate), the arbitrary poses likewise (unclamped; a pose that
// the kernel cannot find starts at the identity), the weighted joint refinement, the error
// report, and the translations scaled back. Checks first that there is one calibration per
// camera and that they share one distortion model the solvers know. Outputs are written only on
// success.
void cfCalibrateMultiplateMulticameraFromGivenCalibrations(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations, bool uniformScale,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary);

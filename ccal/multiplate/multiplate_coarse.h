#pragma once

#include "ccal/multiplate/multiplate_params.h"

// The first complete multi-plate calibration of one camera, without joint optimisation: every
// plate with at least 10 points is an independent planar view of the planar multi-view
// calibration (cc2XformCalib2::init); its result becomes the intrinsic model, and every plate's
// pose under it is expressed in the frame of Z-rotation plate 0. The starting point of the
// refinement.
//
// The record written has the given model, the camera pose (world -> camera), Z-rotation pose 0
// exactly the identity and one pose per plate of each list. A plate with fewer than 10 points
// takes no part in the planar calibration; its pose is fitted to its own points under the
// calibration when it has at least 4 and the fit succeeds, else its plate -> camera pose is the
// identity, a placeholder (its pose relative to plate 0 is then the inverse camera pose,
// projected onto a rotation about Z for a Z-rotation plate). The Z translations come from the
// geometry: the heights of the list are not read here.
//
// For eSinTan the entry runs a second attempt that calibrates the one-coefficient sine model
// (coefficients (0, 1, 1, k)) and keeps it when its RMS image error is smaller (a finite error
// beats a NaN one; on a tie the first attempt stays); a ccException of the second attempt is
// swallowed and the first result stands.
//
// Throws ccInvariantFailure for an unknown model, an empty Z-rotation list or a non-finite
// value; exceptions of the planar calibration (ccUnknownError "ccUnknownError: Internal error
// code: 0x80000584" when no usable view is left) and of the pose fits propagate. out is written
// only on success. In the work-estimation pass of the progress tracker nothing is calibrated
// and out gets the default model with the given distortion model and identity poses of the
// right counts.
void cfCameraCalibrationMultiplateZRotationAndArbitraryParamsCoarse(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMultiplateZRotationPlates& zRotationPlates,
    const ccMultiplateArbitraryPlates& arbitraryPlates,
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams& out);

// One attempt: the planar calibration of the given model, or of the one-coefficient sine model
// when secondAttempt is true (defined for eSinTan only; another model throws
// ccInvariantFailure).
//
// When some Z-rotation plate has points at several plate z values, a second view set is tried
// as well, with each such plate split into one view per z level, and the calibration whose
// views have the smaller mean RMS error is kept (a finite error beats a NaN one); the failure
// "ccUnknownError: Internal error code: 0x80000584" of that set is tolerated.
//
// Plate 0 defines the world frame: its pose fit gives the camera pose, also when plate 0 has
// fewer than 10 points (so it is not a view of the calibration) but at least 4; without a fit of
// its own the camera pose is that of the first view.
//
// The pose of a plate k >= 1 is fitted to its points less the first point of each further z
// level (the whole plate for a flat one).
void cfCameraCalibrationMultiplateZRotationAndArbitraryParamsCoarseAttempt(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMultiplateZRotationPlates& zRotationPlates,
    const ccMultiplateArbitraryPlates& arbitraryPlates,
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams& out, bool secondAttempt);

// How the coarse stage compares two candidates by their errors: the candidate replaces the
// incumbent when its error is smaller, or finite against a NaN incumbent; a NaN candidate never
// wins, and on a tie the incumbent stays.
bool cfMultiplateCoarseCandidateIsBetter(double candidateError, double incumbentError);

#pragma once

#include "ccal/multiplate/multiplate_params.h"

// The refinement of one camera's multi-plate calibration, in layers. Each layer prepares the
// data, calls the next one and undoes its preparation on the result:
//  1. entry: unweighted correspondences become weighted ones (weight 1);
//  2. re-centring: every Z-rotation plate's angle is moved into its plate points, so that every
//     plate enters the solver at angle 0, and is restored on the result;
//  3. normalisation: lengths are scaled so that the camera translation has length 1 (not when
//     it is 0), and image points are centred and scaled by three standard deviations per axis
//     (uniform-scale chain and the models fitted in the image error: one scale for both axes,
//     so that the solver's error is a multiple of the pixel error);
//  4. subsampling: when a plate has more than 100 points, a first run on at most 100 random
//     points per plate (generator seeded with 1, so identical calls give identical results),
//     then a run on all points from its result;
//  5. the Levenberg-Marquardt run of the multi-plate solver.
// The layers exist for two chains: the full one (both scales and the skew estimated) and the
// uniform-scale one (one scale, skew 0), whose layer names end in UniformScale.
//
// Every layer needs at least one Z-rotation plate and a start with one pose per plate of each
// list, and throws ccInvariantFailure otherwise ("zRotationPlates.empty()",
// "calibrationPlatePoses.size() != zRotationPlates.size()", ...), as for an unknown model
// ("invalid distortion model") and a start with a non-finite value ("cameraPoseInverse is not
// finite", ...). The entry points also reject non-finite data. Plates with few points or none
// are legal. Exceptions of the solver (ccNMMatrix::unstableErr, a stop request's
// ccOperationCancelled) propagate; non-convergence is not an error. Outputs are written only on
// success. After refinement the Z translation of every Z-rotation pose k >= 1 is the plate's
// height.

// The coarse stage followed by the refinement of the full chain.
void cfComputeCalibrationMultiplateZRotationAndArbitrary_internal(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMultiplateZRotationPlates& zRotationPlates,
    const ccMultiplateArbitraryPlates& arbitraryPlates,
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams& out);

// Entry: the refinement of start on unweighted data, by the uniform-scale chain when
// uniformScale is true, else by the full chain.
void cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParams(
    const ccMultiplateZRotationPlates& zRotationPlates,
    const ccMultiplateArbitraryPlates& arbitraryPlates,
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& start, bool uniformScale,
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams& out);

// Re-centring layer, the weighted entry of either chain. Weights must be finite and
// non-negative.
void cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsWeighted(
    const ccMultiplateZRotationPlatesWeighted& zRotationPlates,
    const ccMultiplateArbitraryPlatesWeighted& arbitraryPlates,
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& start, bool uniformScale,
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams& out);

// Normalisation layer.
void cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsNormalized(
    const ccMultiplateZRotationPlatesWeighted& zRotationPlates,
    const ccMultiplateArbitraryPlatesWeighted& arbitraryPlates,
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& start,
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams& out);
void cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsNormalizedUniformScale(
    const ccMultiplateZRotationPlatesWeighted& zRotationPlates,
    const ccMultiplateArbitraryPlatesWeighted& arbitraryPlates,
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& start,
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams& out);

// Subsampling layer.
void cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsSubsampled(
    const ccMultiplateZRotationPlatesWeighted& zRotationPlates,
    const ccMultiplateArbitraryPlatesWeighted& arbitraryPlates,
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& start,
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams& out);
void cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsSubsampledUniformScale(
    const ccMultiplateZRotationPlatesWeighted& zRotationPlates,
    const ccMultiplateArbitraryPlatesWeighted& arbitraryPlates,
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& start,
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams& out);

// The Levenberg-Marquardt run from start on the given data. Z-rotation pose 0 of start must be
// the identity within 1e-8 in every matrix element and translation component (uniform-scale
// chain: 1e-15), else ccInvariantFailure. The quaternions are parametrised about their largest
// component (the unit-value index is recomputed for the run; the rotations are unchanged). The
// solver runs with the common settings (ccLevMarSettings' defaults) and evaluates one plate per
// Jacobian column. In the work-estimation pass it reports n times its iteration
// limit as work and copies start to out.
void cfRunMultiplateZRotationAndArbitrarySolver(
    const ccMultiplateZRotationPlatesWeighted& zRotationPlates,
    const ccMultiplateArbitraryPlatesWeighted& arbitraryPlates,
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& start,
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams& out);
void cfRunMultiplateZRotationAndArbitrarySolverUniformScale(
    const ccMultiplateZRotationPlatesWeighted& zRotationPlates,
    const ccMultiplateArbitraryPlatesWeighted& arbitraryPlates,
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& start,
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams& out);

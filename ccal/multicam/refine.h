#pragma once

#include "ccal/multicam/multicamera_solvers.h"
#include "ccal/multicamera.h"

// The joint refinement of a rig, as a chain of layers; each prepares the data for the next and
// undoes its preparation on the result, and each works on copies (the caller's data and initial
// params are never modified; out is written once, at the end, only on success):
//
//  1. cfRefineMulticameraWeighted: checks every count (the data's cameras, groups and plates
//     against the initial params, one distortion model the solvers know for all cameras) and
//     that the initial params are finite (the data's values are the entry points' to check,
//     once), then moves every Z-rotation angle into its group's plate points (P -> Rz P), so
//     that every Z-rotation pose enters at angle 0, and turns the poses back on the result;
//  2. cfRefineMulticameraNormalized: scales every length by s = 1 / |translation of camera 0|
//     (1 when that is 0) and maps each camera's image points through its own image-normalising
//     transform (mean and three standard deviations per axis; one common scale for both axes
//     with the uniform-scale model and with the models fitted in the image error, whose
//     observations are then weighted by the square of their camera's scale over camera 0's, so
//     that the solver's error is the pixel error times a constant), its intrinsic linear part
//     following so that it sees the same rays; both are undone on the result;
//  3. cfRefineMulticameraSubsampled: when some list holds more than 100 correspondences, a first
//     run on at most 100 random correspondences per list (one generator seeded with 1, lists in
//     group and camera order), kept only when it does not raise the weighted squared error on
//     all data (an unstable first run is dropped); then the run on all data. A start that is at
//     the root on all data already (cfMulticameraStartIsRoot: one camera, whose own calibration
//     on all data is the start) has no first run: the run on all data finishes it;
//  4. cfRunMulticameraSolver: one Levenberg-Marquardt run of the multi-camera solver (full, or
//     uniform-scale when uniformScale), which checks first that Z-rotation pose 0 is the
//     identity to 1e-15 and raises ccInvariantFailure otherwise.
//
// On the result Z-rotation pose 0 is the identity up to the angle it came with, and the Z
// translation of every other Z-rotation pose g is the height of group g. Non-convergence is not
// an error; ccNMMatrix::unstableErr of the run on all data and ccOperationCancelled on a stop
// request propagate.
//
// Every layer takes the solver's evaluation, `gradient` (the model's own by default), down to
// the run. With ccMulticameraGradient::eImageError every model is fitted in the exact image
// error: its normalisation is the image-error models' (one scale per camera, the weights that
// keep the pixel error's minimum), and there is no subset run (that evaluation refines a
// calibration on all data already, a few noise-sized steps from its own optimum, which a subset
// run could only move away from).

using ccMulticameraParams = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

void cfRefineMulticameraWeighted(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                 const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                                 const ccMulticameraParams& initial, bool uniformScale,
                                 ccMulticameraParams& out,
                                 ccMulticameraGradient gradient = ccMulticameraGradient::eByModel);
void cfRefineMulticameraNormalized(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, const ccMulticameraParams& initial,
    bool uniformScale, ccMulticameraParams& out,
    ccMulticameraGradient gradient = ccMulticameraGradient::eByModel);
void cfRefineMulticameraSubsampled(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, const ccMulticameraParams& initial,
    bool uniformScale, ccMulticameraParams& out,
    ccMulticameraGradient gradient = ccMulticameraGradient::eByModel);
// The choice of cfRefineMulticameraSubsampled: the run on all data starts from the subset result
// when its weighted squared error on all data, e1, is not above the start's, e0, and is not NaN
// (so a finite e1 beats a NaN e0, and a tie keeps the subset result); otherwise from the start.
bool cfSubsetResultIsKept(double e0, double e1);
// Whether initial is at the root of the solver on these data already: no entry of its y there
// above 1e-9 (one evaluation), where the gradient on all data at a subset run's optimum is of the
// order of the dropped points' share, 1e-4 and more in the normalised units of the runs. False
// in the work-estimation pass, and when the evaluation fails.
bool cfMulticameraStartIsRoot(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                              const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                              const ccMulticameraParams& initial, bool uniformScale,
                              ccMulticameraGradient gradient = ccMulticameraGradient::eByModel);
// Hands over to cfRunMulticameraSolverUniformScale when uniformScale is set.
void cfRunMulticameraSolver(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                            const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                            const ccMulticameraParams& initial, bool uniformScale,
                            ccMulticameraParams& out,
                            ccMulticameraGradient gradient = ccMulticameraGradient::eByModel);
void cfRunMulticameraSolverUniformScale(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, const ccMulticameraParams& initial,
    ccMulticameraParams& out, ccMulticameraGradient gradient = ccMulticameraGradient::eByModel);

// The weighted squared image error sum w |p - params.invWarpPoint(pose P, camera)|^2 over every
// correspondence of both inputs (no normalisation, no square root).
double cfMulticameraWeightedSquaredError(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, const ccMulticameraParams& params);

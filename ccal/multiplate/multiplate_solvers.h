#pragma once

#include <vector>

#include "ccal/multiplate/multiplate_params.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/plate_rig_solver.h"
#include "platform/base/nm_matrix.h"
#include "platform/base/solver.h"

// The joint Levenberg-Marquardt refinement of one camera's multi-plate calibration: intrinsic
// model, camera pose, every Z-rotation plate pose and every arbitrary plate pose at once; the
// one-camera case of the plate-rig solver (ccPlateRigSolver, whose data and evaluations are
// ccPlateRigSolverData's).
//
// Parameter vector: the plate-rig layout (plate_rig_layout.h) of one camera with free
// intrinsics. Plate 0 is the identity and has no parameters; the Z translation of a Z-rotation
// plate is its height, never a parameter. The quaternion variables are relative to a unit-value
// index fixed for the whole run (the component held at 1).
//
// Evaluation, by distortion model:
//  - eNoDistortion, eRadial1Param, eRadialXY2Param: an analytic gradient. The intrinsic entries
//    are the image-side error derivatives of each observation; the pose entries are the
//    derivatives of the weighted Z = 1 errors of the posed plate points against their observed
//    rays (two planes through each ray, the same planes for the camera pose and for the plate
//    poses), folded per pose into a fixed-size point-ray accumulator, so a pose's derivatives cost
//    the same whatever its point count.
//  - eSinTan, eLensDistData, eRadial2ParamProjection, eRadial2Param: twice the gradient of the
//    weighted squared image error E, computed exactly (cfPlateRigImageErrorGradient), the limit of
//    the central differences (E(x + h e_p) - E(x - h e_p)) / h that define it; the evaluation of
//    every observation reports 2 E as its objective, so the run is judged by the image error.

using ccMultiplateModel = cc2XformCalib2Defs::ccCalib2DistortionModel;

// The parameter layout of one run: the plate-rig layout of one camera.
struct ccMultiplateLayout : ccPlateRigLayout {
    // Throws ccInvariantFailure ("invalid distortion model") for a model the solvers do not
    // know and for nZ < 1 or nA < 0.
    ccMultiplateLayout(ccMultiplateModel model, bool uniformScale, long nZ, long nA)
        : ccPlateRigLayout(model, uniformScale, 1, nZ, nA) {}
};

// Record -> x (n x 1, resized), in the layout above for the record's model and pose counts.
// The quaternion variables are taken relative to each quaternion's stored unit-value index
// (the quaternion is scaled so that that component is 1), so unpacking with the same indices
// gives the same rotations back. The uniform scale is the mean of scale x and scale y.
// Throws ccInvariantFailure for an unknown model, no Z-rotation pose or a parameter vector
// shorter than the model needs, ccMathError::Singular for a quaternion whose component at its
// unit-value index is 0.
void cfMultiplateParamsToVector(
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& params, bool uniformScale,
    ccNMMatrix& x);

// x -> record. nZ = heights.size() + 1 (heights of Z-rotation plates 1 ... nZ - 1), nA =
// arbitraryUnitValIndices.size(). The intrinsic model starts from the default and takes the
// given model; each quaternion is set with its given unit-value index; Z-rotation pose 0 is the
// identity and pose k's Z translation is heights[k - 1]. Throws ccInvariantFailure for an
// unknown model or an x whose size does not match; out is written only on success.
void cfMultiplateParamsFromVector(const ccNMMatrix& x, long cameraUnitValIndex,
                                  const std::vector<long>& arbitraryUnitValIndices,
                                  const std::vector<double>& heights, ccMultiplateModel model,
                                  bool uniformScale,
                                  ccCameraCalibrationMultiplateZRotationAndArbitraryParams& out);

// The evaluation choice and the data of the solvers below.
using ccMultiplateGradient = ccPlateRigGradient;
using ccMultiplateSolverData = ccPlateRigSolverData;

// The solver that estimates all five linear intrinsic values (translation, both scales, skew).
// (ccPlateRigSolver: FuncI never throws, approximateJacobian is the Gauss-Newton Jacobian of
// the evaluation). The destructor releases the kernel containers and never throws. Not to be
// shared between threads while minimize runs.
class cc3DCalibrationMultiplateZRotationAndArbitrarySolver : public ccPlateRigSolver<false> {
  public:
    // The ccLevMarSolve arguments, passed through unchanged.
    using ccPlateRigSolver::ccPlateRigSolver;
};

// The same with one common scale for x and y and the skew fixed at 0: its scale entry is the
// sum of 0.5 (d/dscale x + d/dscale y) per observation (analytic evaluation) or twice the
// derivative of the image error along the common scale (the image-error evaluations).
class cc3DCalibrationMultiplateZRotationAndArbitrarySolverUniformScale
    : public ccPlateRigSolver<true> {
  public:
    using ccPlateRigSolver::ccPlateRigSolver;
};

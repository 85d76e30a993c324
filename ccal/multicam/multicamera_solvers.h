#pragma once

#include <vector>

#include "ccal/multicamera.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/plate_rig_solver.h"
#include "ccal/platerig/plate_rig_views.h"
#include "platform/base/nm_matrix.h"
#include "platform/base/solver.h"

// The joint Levenberg-Marquardt refinement of a rig: every camera's intrinsic model and pose,
// every Z-rotation plate pose but the first, and every arbitrary plate pose at once; the N-camera
// case of the plate-rig solver (ccPlateRigSolver, whose data and evaluations are
// ccPlateRigSolverData's), with the multi-plate solvers' evaluation rule by camera 0's distortion
// model, which every camera shares.
//
// Parameter vector: the plate-rig layout (plate_rig_layout.h) of N cameras with free
// intrinsics. Quaternion variables are relative to a unit-value index fixed for the run. A plate's
// entries of the analytic gradient come from one point-ray accumulator per plate that every
// camera's observations of it feed.

using ccMulticameraModel = cc2XformCalib2Defs::ccCalib2DistortionModel;

// The parameter layout of one run: the plate-rig layout of N cameras with free intrinsics.
using ccMulticameraLayout = ccPlateRigLayout;

// The start of a run: x (n x 1) and the unit-value index of every camera and arbitrary-plate
// quaternion. The uniform scale is the mean of scale x and scale y; a Z-rotation angle enters as
// tan(theta / 2). A quaternion's variables are those of the chart a run holds
// (cfQuaternionChart: at its largest component, whatever index it was stored with), whose index
// is returned. Every camera is packed with camera 0's model and exactly
// lensDistParamsSize(model) coefficients. Throws ccInvariantFailure for an unknown model or a
// parameter vector shorter than the model needs.
void cfMulticameraParamsToVector(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    bool uniformScale, ccNMMatrix& x, std::vector<long>& cameraUnitValIndices,
    std::vector<long>& arbitraryUnitValIndices);

// x -> params. N = cameraUnitValIndices.size(), nA = arbitraryUnitValIndices.size(), nZ =
// heights.size() + 1 (heights of Z-rotation plates 1 ... nZ - 1). Every intrinsic model starts
// from the default and takes `model`; each quaternion is set with its unit-value index;
// Z-rotation pose 0 is the identity and pose k's Z translation is heights[k - 1]. Throws
// ccInvariantFailure for an unknown model or an x whose size does not match; out is written
// only on success.
void cfMulticameraParamsFromVector(
    const ccNMMatrix& x, const std::vector<long>& cameraUnitValIndices,
    const std::vector<long>& arbitraryUnitValIndices, const std::vector<double>& heights,
    ccMulticameraModel model,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out);
void cfMulticameraParamsFromVectorUniformScale(
    const ccNMMatrix& x, const std::vector<long>& cameraUnitValIndices,
    const std::vector<long>& arbitraryUnitValIndices, const std::vector<double>& heights,
    ccMulticameraModel model,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out);

// The weighted squared image error sum w |u - u_hat|^2 (no normalisation, no square root) over
// the selected observations of kernel-form data (group -> camera -> observations), u_hat =
// params.invWarpPoint(pose P, camera):
//  - the Z-rotation groups only when aSelection = -1: every group, or only group zSelection + 1;
//  - the arbitrary plates only when zSelection = -1: every plate, or only plate aSelection;
//  - every camera, or only cameraSelection.
// Throws ccInvariantFailure for a selection outside the data or params with fewer cameras or
// poses than the data; kernel failures through cfThrowExceptionOnFailure.
double cfMulticameraWeightedSquaredErrorSelected(
    const cstd_vector_vector_vector_ccal_crspPair2D3DWeighted& zRotationData,
    const cstd_vector_vector_vector_ccal_crspPair2D3DWeighted& arbitraryData,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    int cameraSelection, int zSelection, int aSelection);

// The evaluation choice and the data of the solvers below.
using ccMulticameraGradient = ccPlateRigGradient;
using ccMulticameraSolverData = ccPlateRigSolverData;

// The solver that estimates all five linear intrinsic values of every camera.
// (ccPlateRigSolver: FuncI never throws, approximateJacobian is the Gauss-Newton Jacobian of
// the evaluation). The destructor releases the kernel containers and never throws. Not to be
// shared between threads while minimize runs.
class cc3DCalibrationMultiplateMulticameraZRotationAndArbitrarySolver
    : public ccPlateRigSolver<false> {
  public:
    // The ccLevMarSolve arguments, passed through unchanged.
    using ccPlateRigSolver::ccPlateRigSolver;
};

// The same with one common scale per camera and the skew fixed at 0: its scale entry is the sum
// of 0.5 (d/dscale x + d/dscale y) per observation (analytic evaluation) or twice the
// derivative of the image error along the common scale (the image-error evaluations).
class cc3DCalibrationMultiplateMulticameraZRotationAndArbitrarySolverUniformScale
    : public ccPlateRigSolver<true> {
  public:
    using ccPlateRigSolver::ccPlateRigSolver;
};

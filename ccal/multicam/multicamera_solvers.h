#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "ccal/multicamera.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/plate_rig_solver.h"
#include "ccal/platerig/plate_rig_views.h"
#include "platform/base/nm_matrix.h"
#include "platform/base/solver.h"
#include "platform/core/kernel_vector.h"

// The joint Levenberg-Marquardt refinement of a rig: every camera's intrinsic model and pose,
// every Z-rotation plate pose but the first, and every arbitrary plate pose at once.
//
// The function of both solvers maps the parameter vector x (length n) to a vector y of the same
// length that vanishes at the calibration: the gradient of the calibration error with respect to
// x, which the base class drives to zero (nFuncs = nVars = n).
//
// Parameter vector: the plate-rig layout (plate_rig_layout.h) of N cameras with free
// intrinsics; every camera shares camera 0's distortion model. Quaternion variables are relative
// to a unit-value index fixed for the run.
//
// Evaluation, by camera 0's distortion model:
//  - eNoDistortion, eRadial1Param, eRadialXY2Param: the analytic gradient. Camera entries are
//    the image-side intrinsic derivatives of its observations (cfIntrinsicErrorDerivatives) and
//    the pose derivatives of the squared distances of the posed plate points from their observed
//    rays; each plate's entries come from the same point-ray terms folded into one accumulator
//    per plate that every camera's observations of it feed.
//  - eSinTan, eLensDistData, eRadial2ParamProjection, eRadial2Param: twice the gradient of the
//    weighted squared image error E over the selected observations, computed exactly
//    (cfPlateRigImageErrorGradient), the limit of the central differences that define it; the
//    evaluation of every observation reports 2 E as its objective, so the run is judged by the
//    image error.
// With the base's per-parameter evaluation on, FuncI(x, y, i) evaluates only what parameter i
// touches: a camera parameter only that camera's observations, a plate parameter only that
// plate's. The entries of the cameras and plates not visited are exactly 0.0, so a Jacobian
// column costs one camera's or one plate's observations.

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

// Which evaluation a solver uses: eByModel is the rule above; eFiniteDifferences forces the
// central differences of the image error (step 1e-8, divided by h rather than 2h, no objective
// reported) for every model: a test seam, the reference of the exact evaluation; eImageError the
// exact image-error evaluation for every model, the ray-space ones included (the image-objective
// stage).
enum class ccMulticameraGradient { eByModel, eFiniteDifferences, eImageError };

// Whether a run of this model and gradient choice fits the image error (exactly, or by the
// central differences of the seam) rather than taking the analytic evaluation.
bool cfMulticameraUsesFiniteDifferences(ccMulticameraModel model, ccMulticameraGradient gradient);

// What a multi-camera solver evaluates, filled by the driver between construction and minimize.
// During evaluation only camera 0's distortion model is read from the starting params.
struct ccMulticameraSolverData {
    ccMulticameraZRotationGroupsWeighted zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted arbitraryPlates;
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams startingParams;
    std::vector<long> cameraUnitValIndices;
    std::vector<long> arbitraryUnitValIndices;
    // Group -> camera -> observations, group 0 included; the height of every group; plate ->
    // camera -> observations.
    ccKernelVector<cstd_vector_vector_vector_ccal_crspPair2D3DWeighted> zRotationKernelData;
    ccKernelVector<cstd_vectord> plateHeights;
    ccKernelVector<cstd_vector_vector_vector_ccal_crspPair2D3DWeighted> arbitraryKernelData;
    ccMulticameraGradient gradient = ccMulticameraGradient::eByModel;

    // Copies both lists and fills the kernel containers from them (each correspondence as its
    // six doubles, in order). Throws ccInvariantFailure when a per-camera vector's length
    // differs from the first group's; kernel failures through cfThrowExceptionOnFailure.
    void setPlates(const ccMulticameraZRotationGroupsWeighted& zRotation,
                   const ccMulticameraArbitraryPlatesWeighted& arbitrary);
    // The heights of Z-rotation groups 1 ... nZ - 1.
    const std::vector<double>& unpackHeights() const { return unpackHeights_; }

    // views[plate][camera], filled by setPlates; valid while the kernel data are not changed.
    const ccPlateRigViews& zRotationViews() const { return zViews_; }
    const ccPlateRigViews& arbitraryViews() const { return aViews_; }

  private:
    std::vector<double> unpackHeights_;
    ccPlateRigViews zViews_;
    ccPlateRigViews aViews_;
};

// The Gauss-Newton Jacobian at x of the solver's evaluation (ccGaussNewtonObservation; of
// the error at Z = 1 for the analytic evaluation, of the image error for the image-error ones): J
// (resized to n x n) gets, for every observation of camera i on a plate, its terms in the rows
// and columns of camera i's block and of the plate's; every other entry is exactly 0.0 (the
// block-arrow pattern the refinement declares). Where the residuals vanish it is the Jacobian
// that finite differences of the evaluation approach. Polls csys_attention_check first and
// returns its negative status; otherwise CSYS_STATUS_OK.
int32_t cfMulticameraGaussNewtonJacobian(const ccMulticameraSolverData& data,
                                         const ccMulticameraLayout& layout, const ccNMMatrix& x,
                                         ccNMMatrix& J);

// How the multi-camera solvers evaluate (see ccPlateRigSolver).
struct ccMulticameraProblem {
    using Data = ccMulticameraSolverData;
    using Layout = ccMulticameraLayout;
    static Layout layout(const Data& data, bool uniformScale, const ccNMMatrix& x);
    static bool fitsImageError(const Data& data, const Layout& layout);
    static int32_t analytic(const Data& data, const Layout& layout, const ccNMMatrix& x,
                            const ccPlateRigSelection& selection, ccNMMatrix& y);
    static int32_t imageError(const Data& data, const Layout& layout, const ccNMMatrix& x,
                              const ccPlateRigSelection& selection, ccNMMatrix& y,
                              std::optional<double>& objective);
    static int32_t gaussNewton(const Data& data, const Layout& layout, const ccNMMatrix& x,
                               ccNMMatrix& J);
};

// The solver that estimates all five linear intrinsic values of every camera.
// (ccPlateRigSolver: FuncI never throws, approximateJacobian is the Gauss-Newton Jacobian of
// the evaluation). The destructor releases the kernel containers and never throws. Not to be
// shared between threads while minimize runs.
class cc3DCalibrationMultiplateMulticameraZRotationAndArbitrarySolver
    : public ccPlateRigSolver<ccMulticameraProblem, false> {
  public:
    // The ccLevMarSolve arguments, passed through unchanged.
    using ccPlateRigSolver::ccPlateRigSolver;
};

// The same with one common scale per camera and the skew fixed at 0: its scale entry is the sum
// of 0.5 (d/dscale x + d/dscale y) per observation (analytic evaluation) or twice the
// derivative of the image error along the common scale (the image-error evaluations).
class cc3DCalibrationMultiplateMulticameraZRotationAndArbitrarySolverUniformScale
    : public ccPlateRigSolver<ccMulticameraProblem, true> {
  public:
    using ccPlateRigSolver::ccPlateRigSolver;
};

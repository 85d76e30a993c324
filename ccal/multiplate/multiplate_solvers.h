#pragma once

#include <optional>
#include <vector>

#include "ccal/multiplate/multiplate_params.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/plate_rig_solver.h"
#include "ccal/platerig/plate_rig_views.h"
#include "platform/base/nm_matrix.h"
#include "platform/base/solver.h"
#include "platform/core/kernel_vector.h"

// The joint Levenberg-Marquardt refinement of one camera's multi-plate calibration: intrinsic
// model, camera pose, every Z-rotation plate pose and every arbitrary plate pose at once.
//
// The function of both solvers maps the parameter vector x (length n) to a vector y of the same
// length that vanishes at the calibration: the gradient of the calibration error with respect to
// x, which the base class drives to zero (the solver is built with nFuncs = nVars = n).
//
// Parameter vector: the plate-rig layout (plate_rig_layout.h) of one camera with free
// intrinsics. Plate 0 is the identity and has no parameters; the Z translation of a Z-rotation
// plate is its height, never a parameter. The quaternion variables are relative to a unit-value
// index fixed for the whole run (the component held at 1).
//
// Evaluation, by distortion model:
//  - eNoDistortion, eRadial1Param, eRadialXY2Param: an analytic gradient. The intrinsic entries
//    are the image-side error derivatives of each observation (cfIntrinsicErrorDerivatives); the
//    pose entries are the derivatives of the weighted Z = 1 errors of the posed plate points
//    against their observed rays (the point-ray terms of cfAddPointRayTerms: two planes through
//    each ray, the same planes for the camera pose and for the plate poses), folded per pose into
//    a fixed-size point-ray accumulator, so a pose's derivatives cost the same whatever its point
//    count.
//  - eSinTan, eLensDistData, eRadial2ParamProjection, eRadial2Param: twice the gradient of the
//    weighted squared image error E, computed exactly (cfPlateRigImageErrorGradient: the image
//    points' derivatives in closed form or implicitly, chained through the poses), the limit of
//    the central differences (E(x + h e_p) - E(x - h e_p)) / h that define it; the evaluation
//    of every observation reports 2 E as its objective, so the run is judged by the image error.
// With the base's per-parameter evaluation on, FuncI(x, y, i) evaluates only what parameter i
// touches: for a parameter of Z-rotation plate k only plate k's observations (the camera entries
// then reflect plate k alone and the entries of every other plate are exactly 0.0), for one of
// arbitrary plate a only plate a's, for a camera parameter everything. That keeps one Jacobian
// column to the cost of one plate.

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

// Which evaluation a solver uses. eByModel is the rule above; eFiniteDifferences forces the
// central differences of the image error (cfPlateRigImageErrorDifferences, step 1e-8, divided by
// h rather than 2h) for every model, with no objective reported: a test seam that keeps the
// reference the exact evaluation is checked against, and lets the image error be compared with
// the analytic evaluation on a model that normally takes that one.
enum class ccMultiplateGradient { eByModel, eFiniteDifferences };

// Whether a run of this model and gradient choice fits the image error (exactly, or by the
// central differences of the seam) rather than taking the analytic evaluation.
bool cfMultiplateUsesFiniteDifferences(ccMultiplateModel model, ccMultiplateGradient gradient);

// What a multi-plate solver evaluates, filled by the driver between construction and minimize.
// Only the distortion model of the starting record is read during evaluation.
struct ccMultiplateSolverData {
    ccMultiplateZRotationPlatesWeighted zRotationPlates;
    ccMultiplateArbitraryPlatesWeighted arbitraryPlates;
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams startingRecord;
    long cameraUnitValIndex = 0;
    std::vector<long> arbitraryUnitValIndices;
    // The plates in kernel form, plate 0 included, and the height of every Z-rotation plate.
    ccKernelVector<cstd_vector_vector_ccal_crspPair2D3DWeighted> zRotationKernelData;
    ccKernelVector<cstd_vectord> plateHeights;
    ccKernelVector<cstd_vector_vector_ccal_crspPair2D3DWeighted> arbitraryKernelData;
    ccMultiplateGradient gradient = ccMultiplateGradient::eByModel;

    // Copies both lists and fills the kernel containers from them (each correspondence as its six
    // doubles, in order). Kernel failures are raised through cfThrowExceptionOnFailure.
    void setPlates(const ccMultiplateZRotationPlatesWeighted& zRotation,
                   const ccMultiplateArbitraryPlatesWeighted& arbitrary);
    // The heights of Z-rotation plates 1 ... nZ - 1, from the Z-rotation list.
    const std::vector<double>& unpackHeights() const { return unpackHeights_; }
    // views[plate][0], filled by setPlates; valid while the kernel data are not changed.
    const ccPlateRigViews& zRotationViews() const { return zViews_; }
    const ccPlateRigViews& arbitraryViews() const { return aViews_; }

  private:
    std::vector<double> unpackHeights_;
    ccPlateRigViews zViews_;
    ccPlateRigViews aViews_;
};

// The Gauss-Newton Jacobian at x of the solver's evaluation (ccGaussNewtonObservation; of
// the error at Z = 1 for the analytic evaluation, of the image error for the image-error ones): J
// (resized to n x n) gets, for every observation, its terms in the rows and columns of the camera
// block and of its plate; every other entry is exactly 0.0, so J has the block-arrow pattern the
// refinement declares. Where the residuals vanish it is the Jacobian that finite differences of
// the evaluation approach. Polls csys_attention_check first and returns its negative status;
// otherwise CSYS_STATUS_OK. Throws ccInvariantFailure for data that do not match x.
int32_t cfMultiplateGaussNewtonJacobian(const ccMultiplateSolverData& data,
                                        const ccMultiplateLayout& layout, const ccNMMatrix& x,
                                        ccNMMatrix& J);

// How the multi-plate solvers evaluate (see ccPlateRigSolver).
struct ccMultiplateProblem {
    using Data = ccMultiplateSolverData;
    using Layout = ccMultiplateLayout;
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

// The solver that estimates all five linear intrinsic values (translation, both scales, skew).
// (ccPlateRigSolver: FuncI never throws, approximateJacobian is the Gauss-Newton Jacobian of
// the evaluation). The destructor releases the kernel containers and never throws. Not to be
// shared between threads while minimize runs.
class cc3DCalibrationMultiplateZRotationAndArbitrarySolver
    : public ccPlateRigSolver<ccMultiplateProblem, false> {
  public:
    // The ccLevMarSolve arguments, passed through unchanged.
    using ccPlateRigSolver::ccPlateRigSolver;
};

// The same with one common scale for x and y and the skew fixed at 0: its scale entry is the
// sum of 0.5 (d/dscale x + d/dscale y) per observation (analytic evaluation) or twice the
// derivative of the image error along the common scale (the image-error evaluations).
class cc3DCalibrationMultiplateZRotationAndArbitrarySolverUniformScale
    : public ccPlateRigSolver<ccMultiplateProblem, true> {
  public:
    using ccPlateRigSolver::ccPlateRigSolver;
};

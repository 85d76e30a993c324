#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ccal/multicamera.h"
#include "ccal/multiplate/multiplate_params.h"
#include "ccal/platerig/plate_rig.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/plate_rig_views.h"
#include "platform/base/nm_matrix.h"
#include "platform/core/kernel_vector.h"

// What a plate-rig solver evaluates: the observations of N cameras (one camera is the multi-plate
// calibration) and what unpacks the parameter vector, filled by the driver between construction
// and minimize. With free intrinsics every camera has the distortion model `model`; with fixed
// intrinsics (fixedModels given, the rig pose estimation) the layout is the poses' alone.

// Which evaluation a solver uses. eByModel: the analytic gradient for the models whose traits say
// analyticImageError, the exact gradient of the image error for the others. eFiniteDifferences:
// the central differences of the image error (cfPlateRigImageErrorDifferences, step 1e-8, divided
// by h rather than 2h) for every model, with no objective reported: a test seam, the reference
// the exact evaluation is checked against. eImageError: the exact image-error evaluation for every
// model (the image-objective stage). eRayError: for the models whose traits say
// analyticImageError, the exact gradient of their ray error in pixel units as one cost, with that
// objective (cfPlateRigImageErrorGradient's ray objective; the first stage of their refinements);
// the other models as under eByModel.
enum class ccPlateRigGradient { eByModel, eFiniteDifferences, eImageError, eRayError };

// Whether a run of this model and gradient choice fits the image error (exactly, or by the
// central differences of the seam) rather than taking the analytic evaluation.
bool cfPlateRigFitsImageError(ccPlateRigLayout::Model model, ccPlateRigGradient gradient);

struct ccPlateRigSolverData {
    // The distortion model of every camera (the only part of the start the evaluations read).
    ccPlateRigLayout::Model model = cc2XformCalib2Defs::eNoDistortion;
    std::vector<long> cameraUnitValIndices;
    std::vector<long> arbitraryUnitValIndices;
    ccPlateRigGradient gradient = ccPlateRigGradient::eByModel;
    // The intrinsic models of a fixed-intrinsics run, one per camera (each may have its own
    // distortion model); empty for free intrinsics. With them the layout is
    // ccPlateRigLayout::poseOnly and every evaluation the exact image error, whatever `gradient`.
    std::vector<ccPhysicalAtZEquals1FromImageParams> fixedModels;

    // Copies the plates into kernel form (each correspondence as its six doubles, in order) and
    // keeps the heights of Z-rotation plates 1 ... nZ - 1: of a rig (plate -> camera -> list;
    // ccInvariantFailure when a plate has another number of lists than the first), or of one
    // camera. Kernel failures are raised through cfThrowExceptionOnFailure.
    void setPlates(const ccMulticameraZRotationGroupsWeighted& zRotation,
                   const ccMulticameraArbitraryPlatesWeighted& arbitrary);
    void setPlates(const ccMultiplateZRotationPlatesWeighted& zRotation,
                   const ccMultiplateArbitraryPlatesWeighted& arbitrary);

    const std::vector<double>& unpackHeights() const { return unpackHeights_; }
    // views[plate][camera], filled by setPlates.
    const ccPlateRigViews& zRotationViews() const { return zViews_; }
    const ccPlateRigViews& arbitraryViews() const { return aViews_; }

    // The layout of a run on these data, checked against x: ccInvariantFailure when the
    // unit-value indices, heights, views, fixed models and x do not fit one layout (or the
    // layout's own throws).
    ccPlateRigLayout layout(bool uniformScale, const ccNMMatrix& x) const;
    // Whether the run fits the image error (cfPlateRigFitsImageError; always with fixed
    // intrinsics) rather than taking the analytic evaluation.
    bool fitsImageError(const ccPlateRigLayout& layout) const;
    // Whether the run fits the ray error in pixel units (eRayError with free intrinsics, on a
    // model that does not fit the image error).
    bool fitsRayError(const ccPlateRigLayout& layout) const;
    // The rig of x on a layout of these data, with the fixed models where there are.
    ccPlateRig rig(const ccPlateRigLayout& layout, const ccNMMatrix& x,
                   ccPlateMatrices plateMatrices = ccPlateMatrices::eKept) const;

  private:
    ccKernelVector<cstd_vector_vector_vector_ccal_crspPair2D3DWeighted> zKernel_;
    ccKernelVector<cstd_vector_vector_vector_ccal_crspPair2D3DWeighted> aKernel_;
    std::vector<double> unpackHeights_;
    ccPlateRigViews zViews_;
    ccPlateRigViews aViews_;
};

// The evaluations of the solver at x, on a layout of data.layout: the analytic gradient
// (cfPlateRigAnalyticGradient; free intrinsics only), the image-error one (central differences
// under eFiniteDifferences with free intrinsics, cfPlateRigImageErrorDifferences; else exact with
// its objective, cfPlateRigImageErrorGradient; the ray error's with its objective under
// data.fitsRayError), and the Gauss-Newton Jacobian of whichever of them the data choose
// (cfPlateRigGaussNewtonJacobian; resized to n x n). Each polls
// csys_attention_check first and returns its negative status; otherwise CSYS_STATUS_OK. Data that
// do not match x: ccInvariantFailure.
int32_t cfPlateRigSolverAnalytic(const ccPlateRigSolverData& data, const ccPlateRigLayout& layout,
                                 const ccNMMatrix& x, const ccPlateRigSelection& selection,
                                 ccNMMatrix& y);
int32_t cfPlateRigSolverImageError(const ccPlateRigSolverData& data, const ccPlateRigLayout& layout,
                                   const ccNMMatrix& x, const ccPlateRigSelection& selection,
                                   ccNMMatrix& y, std::optional<double>& objective);
int32_t cfPlateRigSolverGaussNewtonJacobian(const ccPlateRigSolverData& data,
                                            const ccPlateRigLayout& layout, const ccNMMatrix& x,
                                            ccNMMatrix& J);

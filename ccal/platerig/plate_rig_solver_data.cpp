/*
 * Holds the observations of a solver run and routes each evaluation to the gradient or Jacobian
 * code that suits the model and the settings. setPlates must come first, because layout() counts
 * the plates from the views it builds. layout() then checks x against the stored data, rig()
 * unpacks x into poses and models, and the free functions at the end pass both on together with
 * the views. Whether fixedModels is empty decides throughout between free and fixed intrinsics.
 */
#include "ccal/platerig/plate_rig_solver_data.h"

#include <cstddef>

#include "ccal/camera/distortion_traits.h"
#include "ccal/platerig/analytic_gradient.h"
#include "ccal/platerig/gauss_newton_jacobian.h"
#include "ccal/platerig/image_error_gradient.h"
#include "ccal/platerig/plate_rig.h"
#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/status.h"

// A model without an analytic image error gets the image-error evaluation whatever gradient is
// asked for, eRayError included.
bool cfPlateRigFitsImageError(ccPlateRigLayout::Model model, ccPlateRigGradient gradient) {
    return gradient == ccPlateRigGradient::eFiniteDifferences ||
           gradient == ccPlateRigGradient::eImageError ||
           !cfDistortionTraits(model).analyticImageError;
}

namespace {

// Entry k - 1 is the height of plate k. Plate 0 is the world frame and has no unknowns, so its
// height is left out; an empty list gives an empty result.
template <class ZRotation>
std::vector<double> heightsAfterTheFirst(const ZRotation& zRotation) {
    std::vector<double> heights;
    for (size_t k = 1; k < zRotation.size(); ++k) {
        heights.push_back(zRotation[k].second);
    }
    return heights;
}

}  // namespace

void ccPlateRigSolverData::setPlates(const ccMulticameraZRotationGroupsWeighted& zRotation,
                                     const ccMulticameraArbitraryPlatesWeighted& arbitrary) {
    // The first Z-rotation plate sets the camera count for both kernels, the arbitrary plates'
    // included.
    const size_t nCameras = zRotation.empty() ? 0 : zRotation[0].first.size();
    cfFillPlateRigKernel(
        zKernel_.get(), zRotation.size(),
        nCameras, [&](size_t k) -> const auto& { return zRotation[k].first; });
    cfFillPlateRigKernel(
        aKernel_.get(), arbitrary.size(),
        nCameras, [&](size_t k) -> const auto& { return arbitrary[k]; });
    unpackHeights_ = heightsAfterTheFirst(zRotation);
    // The views are made from the kernels, so both have to be filled before this point.
    zViews_ = cfPlateRigViews(*zKernel_.get());
    aViews_ = cfPlateRigViews(*aKernel_.get());
}

void ccPlateRigSolverData::setPlates(const ccMultiplateZRotationPlatesWeighted& zRotation,
                                     const ccMultiplateArbitraryPlatesWeighted& arbitrary) {
    // One camera: every plate holds one list (copied into a one-camera plate at a time).
    using Lists = std::vector<std::vector<ccCrspPairWeighted>>;
    // The lambda returns its one-camera plate by value, as the nested list is a temporary; the
    // multi-camera overload can hand out references to the caller's lists.
    cfFillPlateRigKernel(zKernel_.get(), zRotation.size(), 1,
                         [&](size_t k) { return Lists{zRotation[k].first}; });
    cfFillPlateRigKernel(aKernel_.get(), arbitrary.size(), 1,
                         [&](size_t a) { return Lists{arbitrary[a]}; });
    unpackHeights_ = heightsAfterTheFirst(zRotation);
    zViews_ = cfPlateRigViews(*zKernel_.get());
    aViews_ = cfPlateRigViews(*aKernel_.get());
}

// Camera and plate counts come from the stored data and not from x, so x can be checked against
// them. The layout constructor throws for nZ < 1, which is why zViews_[0] below can be read
// without its own test.
ccPlateRigLayout ccPlateRigSolverData::layout(bool uniformScale, const ccNMMatrix& x) const {
    const long nCameras = static_cast<long>(cameraUnitValIndices.size());
    const long nZ = static_cast<long>(zViews_.size());
    const long nA = static_cast<long>(aViews_.size());
    const ccPlateRigLayout layout = fixedModels.empty()
                                        ? ccPlateRigLayout(model, uniformScale, nCameras, nZ, nA)
                                        : ccPlateRigLayout::poseOnly(nCameras, nZ, nA);
    // Heights exist for plates 1 to nZ - 1 only, hence the + 1: three Z-rotation plates go with
    // two heights.
    if (x.rows() != layout.n || x.cols() != 1 ||
        (!fixedModels.empty() && static_cast<long>(fixedModels.size()) != layout.nCameras) ||
        static_cast<long>(arbitraryUnitValIndices.size()) != layout.nA ||
        static_cast<long>(unpackHeights_.size()) + 1 != layout.nZ ||
        static_cast<long>(zViews_[0].size()) != layout.nCameras) {
        throw ccInvariantFailure(L"solver data do not match the parameter vector");
    }
    return layout;
}

// Fixed models use the image error whatever the gradient setting, since no intrinsic parameters
// are left to solve for.
bool ccPlateRigSolverData::fitsImageError(const ccPlateRigLayout& layout) const {
    return !fixedModels.empty() || cfPlateRigFitsImageError(layout.model, gradient);
}

// Excluding fitsImageError keeps the two answers from both being true, so eRayError on a model
// that must use the image error counts as an image-error run.
bool ccPlateRigSolverData::fitsRayError(const ccPlateRigLayout& layout) const {
    return fixedModels.empty() && gradient == ccPlateRigGradient::eRayError &&
           !fitsImageError(layout);
}

ccPlateRig ccPlateRigSolverData::rig(const ccPlateRigLayout& layout, const ccNMMatrix& x,
                                     ccPlateMatrices plateMatrices) const {
    ccPlateRig rig(layout, x, cameraUnitValIndices, arbitraryUnitValIndices, unpackHeights_,
                   plateMatrices);
    // Unpacking a pose-only block leaves the models untouched, so the known ones are put in
    // afterwards. layout() has checked that there is one per camera.
    if (!fixedModels.empty()) {
        rig.models = fixedModels;
    }
    return rig;
}

// Only y's data pointer is passed on, so y must already be n x 1; FuncI checks this before
// calling.
int32_t cfPlateRigSolverAnalytic(const ccPlateRigSolverData& data, const ccPlateRigLayout& layout,
                                 const ccNMMatrix& x, const ccPlateRigSelection& selection,
                                 ccNMMatrix& y) {
    const ccPlateRig rig = data.rig(layout, x, ccPlateMatrices::eOnDemand);
    return cfPlateRigAnalyticGradient(layout, rig, data.zRotationViews(), data.arbitraryViews(),
                                      selection, y.data());
}

// Three routes: the ray error, the image error with free intrinsics, and the image error with
// fixed models. The caller reports an objective only when one is set, the status is not negative
// and every observation was visited.
int32_t cfPlateRigSolverImageError(const ccPlateRigSolverData& data, const ccPlateRigLayout& layout,
                                   const ccNMMatrix& x, const ccPlateRigSelection& selection,
                                   ccNMMatrix& y, std::optional<double>& objective) {
    if (data.fitsRayError(layout)) {
        // Cleared first so that a failed or stopped evaluation cannot leave an earlier value
        // behind for the caller to report.
        objective.reset();
        const ccPlateRig rig = data.rig(layout, x, ccPlateMatrices::eOnDemand);
        double E = 0.0;
        const int32_t status =
            cfPlateRigImageErrorGradient(layout, rig, data.zRotationViews(), data.arbitraryViews(),
                                         selection, y, E, ccPlateRigObjective::eRayError);
        if (status >= 0) {
            objective = E;
        }
        return status;
    }
    if (data.fixedModels.empty()) {
        // This evaluation takes x itself with the unit-value indices and heights, not a finished
        // rig. Its flag asks for the finite-difference form, which leaves the objective unset.
        return cfPlateRigImageErrorEvaluation(
            layout, x, data.cameraUnitValIndices, data.arbitraryUnitValIndices,
            data.unpackHeights(), data.zRotationViews(), data.arbitraryViews(), selection,
            data.gradient == ccPlateRigGradient::eFiniteDifferences, y, objective);
    }
    objective.reset();
    // Fixed models go through rig(), which puts them in place of the unpacked ones; E becomes the
    // objective only on success.
    const ccPlateRig rig = data.rig(layout, x, ccPlateMatrices::eOnDemand);
    double E = 0.0;
    const int32_t status = cfPlateRigImageErrorGradient(layout, rig, data.zRotationViews(),
                                                        data.arbitraryViews(), selection, y, E);
    if (status >= 0) {
        objective = E;
    }
    return status;
}

int32_t cfPlateRigSolverGaussNewtonJacobian(const ccPlateRigSolverData& data,
                                            const ccPlateRigLayout& layout, const ccNMMatrix& x,
                                            ccNMMatrix& J) {
    // A stop request is noticed before any work is done: J stays untouched and the negative status
    // goes back through approximateJacobian.
    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        return attention;
    }
    cfPlateRigGaussNewtonJacobian(layout, data.rig(layout, x), data.zRotationViews(),
                                  data.arbitraryViews(), data.fitsImageError(layout), J,
                                  data.fitsRayError(layout));
    return CSYS_STATUS_OK;
}

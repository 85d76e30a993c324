/*
 * Binds the general plate-rig evaluations to one camera with free intrinsics. setPlates turns the
 * weighted plates into kernel containers, height lists and views; layout checks a parameter vector
 * against that data, and the evaluations then read both. The analytic path first builds a rig from
 * x, while the image-error path passes x on as it stands. fitsImageError tells which of the two
 * errors applies to the model and gradient setting.
 */
#include "ccal/multiplate/multiplate_solvers.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "ccal/camera/distortion_traits.h"
#include "ccal/platerig/analytic_gradient.h"
#include "ccal/platerig/image_error_differences.h"
#include "ccal/platerig/image_error_gradient.h"
#include "ccal/singlecam/point_ray_terms.h"
#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/status.h"
#include "platform/core/quaternion_derivatives.h"
#include "platform/kernel/point_ray.h"

namespace {

using Params = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;
using Defs = cc2XformCalib2Defs;

}  // namespace

// The analytic evaluation at the one-camera rig of x.
int32_t ccMultiplateProblem::analytic(const Data& data, const Layout& layout, const ccNMMatrix& x,
                                      const ccPlateRigSelection& selection, ccNMMatrix& y) {
    // The rig takes one unit-value index per camera, hence the one-element list. Plate matrices
    // stay on demand because the analytic gradient does not read them.
    const ccPlateRig rig(layout, x, {data.cameraUnitValIndex}, data.arbitraryUnitValIndices,
                         data.unpackHeights(), ccPlateMatrices::eOnDemand);
    return cfPlateRigAnalyticGradient(layout, rig, data.zRotationViews(), data.arbitraryViews(),
                                      selection, y.data());
}

// The image-error evaluation at x: exact, or the central differences through the seam.
int32_t ccMultiplateProblem::imageError(const Data& data, const Layout& layout, const ccNMMatrix& x,
                                        const ccPlateRigSelection& selection, ccNMMatrix& y,
                                        std::optional<double>& objective) {
    // The flag is true only when differences are requested explicitly; otherwise the derivatives
    // are exact.
    return cfPlateRigImageErrorEvaluation(
        layout, x, {data.cameraUnitValIndex}, data.arbitraryUnitValIndices, data.unpackHeights(),
        data.zRotationViews(), data.arbitraryViews(), selection,
        data.gradient == ccMultiplateGradient::eFiniteDifferences, y, objective);
}

// The layout of a run on the solver's data, checked against x.
ccMultiplateProblem::Layout ccMultiplateProblem::layout(const Data& data, bool uniformScale,
                                                        const ccNMMatrix& x) {
    const ccMultiplateLayout layout(
        data.startingRecord.physicalAtZEquals1FromImageParams.distModel(), uniformScale,
        static_cast<long>(data.zRotationPlates.size()),
        static_cast<long>(data.arbitraryPlates.size()));
    // The index list and kernel containers are addressed by plate, so their sizes must equal the
    // plate counts. setPlates does not fill arbitraryUnitValIndices, so that list can disagree
    // with the plates.
    if (x.rows() != layout.n || x.cols() != 1 ||
        static_cast<long>(data.arbitraryUnitValIndices.size()) != layout.nA ||
        static_cast<long>(data.zRotationKernelData.size()) != layout.nZ ||
        static_cast<long>(data.arbitraryKernelData.size()) != layout.nA) {
        throw ccInvariantFailure(L"solver data do not match the parameter vector");
    }
    return layout;
}

// True means that the image error is fitted, not necessarily that differences are taken: eSinTan
// gives true under any gradient setting.
bool cfMultiplateUsesFiniteDifferences(ccMultiplateModel model, ccMultiplateGradient gradient) {
    if (gradient == ccMultiplateGradient::eFiniteDifferences) {
        return true;
    }
    return !cfDistortionTraits(model).analyticImageError;
}

void ccMultiplateSolverData::setPlates(const ccMultiplateZRotationPlatesWeighted& zRotation,
                                       const ccMultiplateArbitraryPlatesWeighted& arbitrary) {
    cfFillPlateKernel(
        zRotationKernelData.get(),
        zRotation.size(), [&](size_t k) -> const auto& { return zRotation[k].first; });
    cfFillPlateKernel(
        arbitraryKernelData.get(),
        arbitrary.size(), [&](size_t k) -> const auto& { return arbitrary[k]; });
    zRotationPlates = zRotation;
    arbitraryPlates = arbitrary;
    plateHeights.resize(zRotation.size());
    double* heights = plateHeights.data();
    // The loop appends, so without this a second call would keep the previous plates' heights.
    unpackHeights_.clear();
    for (size_t k = 0; k < zRotation.size(); ++k) {
        heights[k] = zRotation[k].second;
        // Plate 0 is the identity and has no entry here: heights 0, 5, 12 give unpackHeights_ 5,
        // 12, with plate k at index k - 1.
        if (k > 0) {
            unpackHeights_.push_back(zRotation[k].second);
        }
    }
    // The views are built from the kernel containers, so this must follow their filling.
    zViews_ = cfPlateRigViews(*zRotationKernelData.get());
    aViews_ = cfPlateRigViews(*arbitraryKernelData.get());
}

bool ccMultiplateProblem::fitsImageError(const Data& data, const Layout& layout) {
    return cfMultiplateUsesFiniteDifferences(layout.model, data.gradient);
}

int32_t ccMultiplateProblem::gaussNewton(const Data& data, const Layout& layout,
                                         const ccNMMatrix& x, ccNMMatrix& J) {
    return cfMultiplateGaussNewtonJacobian(data, layout, x, J);
}

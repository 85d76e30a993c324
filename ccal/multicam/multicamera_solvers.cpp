#include "ccal/multicam/multicamera_solvers.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/platerig/analytic_gradient.h"
#include "ccal/platerig/image_error_differences.h"
#include "ccal/platerig/image_error_gradient.h"
#include "ccal/platerig/plate_rig.h"
#include "ccal/singlecam/point_ray_terms.h"
#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/status.h"
#include "platform/core/quaternion_derivatives.h"
#include "platform/kernel/point_ray.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Defs = cc2XformCalib2Defs;
using Views = ccPlateRigViews;

}  // namespace

// The analytic evaluation at the rig of x.
int32_t ccMulticameraProblem::analytic(const Data& data, const Layout& layout, const ccNMMatrix& x,
                                       const ccPlateRigSelection& selection, ccNMMatrix& y) {
    const ccPlateRig rig(layout, x, data.cameraUnitValIndices, data.arbitraryUnitValIndices,
                         data.unpackHeights(), ccPlateMatrices::eOnDemand);
    return cfPlateRigAnalyticGradient(layout, rig, data.zRotationViews(), data.arbitraryViews(),
                                      selection, y.data());
}

// The image-error evaluation at x: exact, or the central differences through the seam.
int32_t ccMulticameraProblem::imageError(const Data& data, const Layout& layout,
                                         const ccNMMatrix& x, const ccPlateRigSelection& selection,
                                         ccNMMatrix& y, std::optional<double>& objective) {
    return cfPlateRigImageErrorEvaluation(
        layout, x, data.cameraUnitValIndices, data.arbitraryUnitValIndices, data.unpackHeights(),
        data.zRotationViews(), data.arbitraryViews(), selection,
        data.gradient == ccMulticameraGradient::eFiniteDifferences, y, objective);
}

// The layout of a run on the solver's data, checked against x.
ccMulticameraProblem::Layout ccMulticameraProblem::layout(const Data& data, bool uniformScale,
                                                          const ccNMMatrix& x) {
    const auto& models = data.startingParams.physicalAtZEquals1FromImageParams();
    if (models.empty()) {
        throw ccInvariantFailure(L"solver has no starting params");
    }
    const ccMulticameraLayout layout(models[0].distModel(), uniformScale,
                                     static_cast<long>(data.cameraUnitValIndices.size()),
                                     static_cast<long>(data.zRotationViews().size()),
                                     static_cast<long>(data.arbitraryViews().size()));
    if (x.rows() != layout.n || x.cols() != 1 ||
        static_cast<long>(data.arbitraryUnitValIndices.size()) != layout.nA ||
        static_cast<long>(data.unpackHeights().size()) + 1 != layout.nZ ||
        (!data.zRotationViews().empty() &&
         static_cast<long>(data.zRotationViews()[0].size()) != layout.nCameras)) {
        throw ccInvariantFailure(L"solver data do not match the parameter vector");
    }
    return layout;
}

double cfMulticameraWeightedSquaredErrorSelected(
    const cstd_vector_vector_vector_ccal_crspPair2D3DWeighted& zRotationData,
    const cstd_vector_vector_vector_ccal_crspPair2D3DWeighted& arbitraryData, const Params& params,
    int cameraSelection, int zSelection, int aSelection) {
    const Views zViews = cfPlateRigViews(zRotationData);
    const Views aViews = cfPlateRigViews(arbitraryData);
    const ccPlateRig rig(params);
    if (cameraSelection < -1 || zSelection < -1 || aSelection < -1) {
        throw ccInvariantFailure(L"selection < -1");
    }
    if (rig.models.size() < rig.cameras.size() || rig.zPoses.size() < zViews.size() ||
        rig.aPoses.size() < aViews.size()) {
        throw ccInvariantFailure(L"params have fewer cameras or poses than the data");
    }
    const auto requireCameras = [&](const Views& views) {
        for (const auto& perCamera : views) {
            if (perCamera.size() > rig.cameras.size()) {
                throw ccInvariantFailure(L"params have fewer cameras than the data");
            }
            if (cameraSelection >= static_cast<int>(perCamera.size())) {
                throw ccInvariantFailure(L"camera selection outside the data");
            }
        }
    };
    requireCameras(zViews);
    requireCameras(aViews);
    if ((aSelection == -1 && zSelection >= 0 &&
         static_cast<size_t>(zSelection) + 1 >= zViews.size()) ||
        (zSelection == -1 && aSelection >= 0 && static_cast<size_t>(aSelection) >= aViews.size())) {
        throw ccInvariantFailure(L"plate selection outside the data");
    }
    // The per-camera loops below run over the rig's cameras, which the data may not all have.
    if (cameraSelection == -1) {
        for (const Views* views : {&zViews, &aViews}) {
            for (const auto& perCamera : *views) {
                if (perCamera.size() != rig.cameras.size()) {
                    throw ccInvariantFailure(L"data and params differ in their cameras");
                }
            }
        }
    }
    return cfPlateRigImageError(
        rig, zViews, aViews,
        {cameraSelection, zSelection == -1 ? ccPlateRigSelection::kAll : zSelection + 1,
         aSelection});
}

bool cfMulticameraUsesFiniteDifferences(ccMulticameraModel model, ccMulticameraGradient gradient) {
    // The rule of the multi-plate solvers, whose evaluations these are for several cameras.
    return gradient == ccMulticameraGradient::eFiniteDifferences ||
           gradient == ccMulticameraGradient::eImageError ||
           cfMultiplateUsesFiniteDifferences(model, ccMultiplateGradient::eByModel);
}

void ccMulticameraSolverData::setPlates(const ccMulticameraZRotationGroupsWeighted& zRotation,
                                        const ccMulticameraArbitraryPlatesWeighted& arbitrary) {
    const size_t nCameras = zRotation.empty() ? 0 : zRotation[0].first.size();
    cfFillPlateRigKernel(
        zRotationKernelData.get(), zRotation.size(),
        nCameras, [&](size_t k) -> const auto& { return zRotation[k].first; });
    cfFillPlateRigKernel(
        arbitraryKernelData.get(), arbitrary.size(),
        nCameras, [&](size_t k) -> const auto& { return arbitrary[k]; });
    zRotationGroups = zRotation;
    arbitraryPlates = arbitrary;
    plateHeights.resize(zRotation.size());
    double* heights = plateHeights.data();
    unpackHeights_.clear();
    for (size_t k = 0; k < zRotation.size(); ++k) {
        heights[k] = zRotation[k].second;
        if (k > 0) {
            unpackHeights_.push_back(zRotation[k].second);
        }
    }
    zViews_ = cfPlateRigViews(*zRotationKernelData.get());
    aViews_ = cfPlateRigViews(*arbitraryKernelData.get());
}

bool ccMulticameraProblem::fitsImageError(const Data& data, const Layout& layout) {
    return cfMulticameraUsesFiniteDifferences(layout.model, data.gradient);
}

int32_t ccMulticameraProblem::gaussNewton(const Data& data, const Layout& layout,
                                          const ccNMMatrix& x, ccNMMatrix& J) {
    return cfMulticameraGaussNewtonJacobian(data, layout, x, J);
}

/*
 * Computes the weighted squared image error of a params object over a selected part of the data.
 * The data become views and the params become a rig; the selections and sizes are then checked
 * against both before the shared plate-rig routine does the summing.
 */
#include "ccal/multicam/multicamera_solvers.h"

#include <cstddef>

#include "ccal/platerig/image_error_differences.h"
#include "ccal/platerig/plate_rig.h"
#include "platform/base/exception.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Views = ccPlateRigViews;

}  // namespace

double cfMulticameraWeightedSquaredErrorSelected(
    const cstd_vector_vector_vector_ccal_crspPair2D3DWeighted& zRotationData,
    const cstd_vector_vector_vector_ccal_crspPair2D3DWeighted& arbitraryData, const Params& params,
    int cameraSelection, int zSelection, int aSelection) {
    const Views zViews = cfPlateRigViews(zRotationData);
    const Views aViews = cfPlateRigViews(arbitraryData);
    const ccPlateRig rig(params);
    // The value -1 selects everything, so it is the lowest one allowed.
    if (cameraSelection < -1 || zSelection < -1 || aSelection < -1) {
        throw ccInvariantFailure(L"selection < -1");
    }
    // The params may hold more poses than the data have plates; only a shortage throws.
    if (rig.models.size() < rig.cameras.size() || rig.zPoses.size() < zViews.size() ||
        rig.aPoses.size() < aViews.size()) {
        throw ccInvariantFailure(L"params have fewer cameras or poses than the data");
    }
    const auto requireCameras = [&](const Views& views) {
        for (const auto& perCamera : views) {
            if (perCamera.size() > rig.cameras.size()) {
                throw ccInvariantFailure(L"params have fewer cameras than the data");
            }
            // A selected camera needs a list in every group and plate: selection 2 requires at
            // least three lists in each.
            if (cameraSelection >= static_cast<int>(perCamera.size())) {
                throw ccInvariantFailure(L"camera selection outside the data");
            }
        }
    };
    requireCameras(zViews);
    requireCameras(aViews);
    // zSelection counts from group 1, so with 3 groups the values 0 and 1 are valid and 2 throws,
    // as 2 + 1 >= 3. Each range is tested only while the other selection is -1.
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
    // The shift turns zSelection 0 into group 1, while aSelection is passed on unshifted.
    return cfPlateRigImageError(
        rig, zViews, aViews,
        {cameraSelection, zSelection == -1 ? ccPlateRigSelection::kAll : zSelection + 1,
         aSelection});
}

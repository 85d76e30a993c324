// The multi-camera parameter vector: its layout, the working rig unpacked from it, and the
// conversions between it and a params object.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "ccal/camera/distortion_traits.h"
#include "ccal/multicam/multicamera_solvers.h"
#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/platerig/plate_rig.h"
#include "ccal/platerig/quaternion_chart.h"
#include "platform/base/exception.h"
#include "platform/base/quaternion.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Defs = cc2XformCalib2Defs;

// Shared by both public unpacking functions. The layout's counts come from the vector sizes: 2
// camera indices, 3 heights and 1 arbitrary index describe 2 cameras, 4 Z-rotation plates and 1
// arbitrary plate.
void fromVector(const ccNMMatrix& x, const std::vector<long>& cameraUnitValIndices,
                const std::vector<long>& arbitraryUnitValIndices,
                const std::vector<double>& heights, ccMulticameraModel model, bool uniformScale,
                Params& out) {
    const ccMulticameraLayout layout(
        model, uniformScale, static_cast<long>(cameraUnitValIndices.size()),
        static_cast<long>(heights.size()) + 1, static_cast<long>(arbitraryUnitValIndices.size()));
    // The temporary rig is unpacked completely before toParams runs, so a throw during unpacking
    // cannot touch out.
    ccPlateRig(layout, x, cameraUnitValIndices, arbitraryUnitValIndices, heights).toParams(out);
}

}  // namespace

// Packs each camera and plate into its own block of a local vector, at the place the layout gives
// it. The heights of the Z-rotation plates are not among the outputs, so a caller that wants to
// read x back must supply them separately.
void cfMulticameraParamsToVector(const Params& params, bool uniformScale, ccNMMatrix& x,
                                 std::vector<long>& cameraUnitValIndices,
                                 std::vector<long>& arbitraryUnitValIndices) {
    const auto& models = params.physicalAtZEquals1FromImageParams();
    // Needed because models[0] is read next and the camera loop indexes both lists with the same
    // i.
    if (models.empty() || params.cameraPoseInverses().size() != models.size()) {
        throw ccInvariantFailure(
            L"physicalAtZEquals1FromImageParams().size() != cameraPoseInverses().size()");
    }
    const ccMulticameraLayout layout(
        models[0].distModel(), uniformScale, static_cast<long>(models.size()),
        static_cast<long>(params.calibrationPlatePoses().size()),
        static_cast<long>(params.arbitraryCalibrationPlatePoses().size()));
    ccNMMatrix v(layout.n, 1);
    std::vector<long> cameraIndices(models.size());
    std::vector<long> arbitraryIndices(params.arbitraryCalibrationPlatePoses().size());
    double* out = v.data();
    for (long i = 0; i < layout.nCameras; ++i) {
        const cc3QuaternionXform& pose = params.cameraPoseInverses()[static_cast<size_t>(i)];
        // The chart determines both the packed variables and the index stored below, so both must
        // come from this one call. Unpacking with a different index would read the same numbers as
        // another rotation.
        const ccQuaternionChart chart = cfQuaternionChart(pose.quaternion());
        cfPackCameraBlock(layout, i, models[static_cast<size_t>(i)], pose, chart, out);
        cameraIndices[static_cast<size_t>(i)] = chart.index;
    }
    // Starts at 1 because pose 0 is fixed and has no block: with nZ = 4, plates 1, 2 and 3 are
    // packed.
    for (long k = 1; k < layout.nZ; ++k) {
        cfPackZRotationBlock(layout, k, params.calibrationPlatePoses()[static_cast<size_t>(k)],
                             out);
    }
    for (long a = 0; a < layout.nA; ++a) {
        const cc3QuaternionXform& pose =
            params.arbitraryCalibrationPlatePoses()[static_cast<size_t>(a)];
        const ccQuaternionChart chart = cfQuaternionChart(pose.quaternion());
        cfPackArbitraryBlock(layout, a, pose, chart, out);
        arbitraryIndices[static_cast<size_t>(a)] = chart.index;
    }
    // The outputs are replaced together and only after all packing, so a throw above leaves the
    // caller's vector and its indices as a matching pair.
    x = std::move(v);
    cameraUnitValIndices = std::move(cameraIndices);
    arbitraryUnitValIndices = std::move(arbitraryIndices);
}

// Reads x with separate scales, so x must have been packed with uniformScale false.
void cfMulticameraParamsFromVector(const ccNMMatrix& x,
                                   const std::vector<long>& cameraUnitValIndices,
                                   const std::vector<long>& arbitraryUnitValIndices,
                                   const std::vector<double>& heights, ccMulticameraModel model,
                                   Params& out) {
    fromVector(x, cameraUnitValIndices, arbitraryUnitValIndices, heights, model, false, out);
}

// The counterpart for an x packed with uniformScale true.
void cfMulticameraParamsFromVectorUniformScale(const ccNMMatrix& x,
                                               const std::vector<long>& cameraUnitValIndices,
                                               const std::vector<long>& arbitraryUnitValIndices,
                                               const std::vector<double>& heights,
                                               ccMulticameraModel model, Params& out) {
    fromVector(x, cameraUnitValIndices, arbitraryUnitValIndices, heights, model, true, out);
}

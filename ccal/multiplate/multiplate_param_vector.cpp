// The multi-plate parameter vector: a record packed into and unpacked from the plate-rig blocks
// of one camera.

#include <cstddef>
#include <utility>
#include <vector>

#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/platerig/plate_rig.h"
#include "ccal/platerig/quaternion_chart.h"
#include "platform/base/exception.h"
#include "platform/base/quaternion.h"

namespace {

using Params = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;

// A record is packed with the unit-value indices it stores.
ccQuaternionChart storedChart(const cc3QuaternionXform& pose) {
    return cfQuaternionChartAt(pose.quaternion(), pose.quaternion().unitValIndex());
}

}  // namespace

// The vector does not carry the unit-value indices or the plate heights, so the caller keeps both
// and passes them to cfMultiplateParamsFromVector. Unpacking with another index would read the
// same numbers as a different rotation.
void cfMultiplateParamsToVector(const Params& params, bool uniformScale, ccNMMatrix& x) {
    const ccMultiplateLayout layout(
        params.physicalAtZEquals1FromImageParams.distModel(), uniformScale,
        static_cast<long>(params.calibrationPlatePoses.size()),
        static_cast<long>(params.arbitraryCalibrationPlatePoses.size()));
    // Filled locally and moved into x at the end, so a throw while packing leaves x as it was.
    ccNMMatrix v(layout.n, 1);
    double* p = v.data();
    cfPackCameraBlock(layout, 0, params.physicalAtZEquals1FromImageParams, params.cameraPoseInverse,
                      storedChart(params.cameraPoseInverse), p);
    // Plate 0 is the world frame and has no unknowns, so the blocks start at plate 1.
    for (long k = 1; k < layout.nZ; ++k) {
        cfPackZRotationBlock(layout, k, params.calibrationPlatePoses[static_cast<size_t>(k)], p);
    }
    for (long a = 0; a < layout.nA; ++a) {
        const cc3QuaternionXform& pose =
            params.arbitraryCalibrationPlatePoses[static_cast<size_t>(a)];
        cfPackArbitraryBlock(layout, a, pose, storedChart(pose), p);
    }
    x = std::move(v);
}

void cfMultiplateParamsFromVector(const ccNMMatrix& x, long cameraUnitValIndex,
                                  const std::vector<long>& arbitraryUnitValIndices,
                                  const std::vector<double>& heights, ccMultiplateModel model,
                                  bool uniformScale, Params& out) {
    // The heights belong to plates 1 and up, hence the + 1: two heights describe three Z-rotation
    // plates. The layout has to equal the one used for packing, or the blocks would be read at
    // wrong offsets.
    const ccMultiplateLayout layout(model, uniformScale, static_cast<long>(heights.size()) + 1,
                                    static_cast<long>(arbitraryUnitValIndices.size()));
    // One camera index makes a rig of one camera, found at element 0 below. The rig is not const
    // so that its parts can be moved out.
    ccPlateRig rig(layout, x, {cameraUnitValIndex}, arbitraryUnitValIndices, heights);
    Params result;
    result.physicalAtZEquals1FromImageParams = std::move(rig.models[0]);
    result.cameraPoseInverse = rig.cameras[0];
    result.calibrationPlatePoses = std::move(rig.zPoses);
    result.arbitraryCalibrationPlatePoses = std::move(rig.aPoses);
    out = std::move(result);
}

// The rig pose estimations with options: the flow, then the image-objective stage when asked.

#include <utility>
#include <vector>

#include "ccal/calibration_options.h"
#include "ccal/multicam/crsp_conversions.h"
#include "ccal/multicam/pose_image_objective_stage.h"
#include "ccal/rig_pose.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// The flow's estimate, refined in the image error when the options ask for it; result is written
// once, at the end. An empty estimate (the weighted flow's answer to an image error that is not
// finite) is returned as it is.
template <class Flow>
void withObjective(Flow&& flow, const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                   const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups, Params& result,
                   const ccCalibrationOptions& options) {
    Params estimate;
    flow(estimate);
    if (options.objective == ccCalibrationObjective::eImage &&
        !estimate.cameraPoseInverses().empty()) {
        Params refined;
        cfRefineCameraPoseImageObjective(zRotationGroups, arbitraryGroups, estimate, refined);
        estimate = std::move(refined);
    }
    result = std::move(estimate);
}

}  // namespace

void cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
    const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
    const ccMulticameraZRotationGroups& zRotationGroups,
    const ccMulticameraArbitraryPlates& arbitraryGroups, Params& result,
    const ccCalibrationOptions& options) {
    if (options.objective == ccCalibrationObjective::eRay) {
        cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(intrinsics, zRotationGroups,
                                                               arbitraryGroups, result);
        return;
    }
    // The flow checks the inputs before the copies below are read.
    Params estimate;
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(intrinsics, zRotationGroups,
                                                           arbitraryGroups, estimate);
    withObjective([&](Params& p) { p = std::move(estimate); }, cfWeightedCopy(zRotationGroups),
                  cfWeightedCopy(arbitraryGroups), result, options);
}

void cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
    const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups, Params& result,
    const ccCalibrationOptions& options) {
    withObjective(
        [&](Params& p) {
            cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(intrinsics, zRotationGroups,
                                                                   arbitraryGroups, p);
        },
        zRotationGroups, arbitraryGroups, result, options);
}

/*
 * Carries each plate point through its plate pose into its camera's image and totals the squared
 * misses, one template serving both kinds of plate pose.
 */
#include "ccal/multicam/pose_squared_error.h"

#include "platform/base/exception.h"

namespace {

using Records = std::vector<ccCrspPairWeighted>;

// A list's position is the camera index given to invWarpPoint, so a camera without points still
// needs an empty list to keep later ones aligned.
template <class Pose>
double groupError(
    const std::vector<Records>& lists, const Pose& pose,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params) {
    const ccXform<3> plateToWorld = pose.xform();
    double sum = 0.0;
    for (size_t i = 0; i < lists.size(); ++i) {
        for (const ccCrspPairWeighted& c : lists[i]) {
            // A miss of (3, 4) pixels adds 25.
            const ccVector<2> e =
                params.invWarpPoint(plateToWorld * c.physical3D(), static_cast<long>(i)) -
                c.image();
            sum += e.squaredLength();
        }
    }
    return sum;
}

}  // namespace

double cfCameraPoseMulticameraSquaredError(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params) {
    // Guards the indexing below; surplus poses pass, so with 3 poses for 2 groups the third goes
    // unread.
    if (params.calibrationPlatePoses().size() < zRotationGroups.size() ||
        params.arbitraryCalibrationPlatePoses().size() < arbitraryGroups.size()) {
        throw ccInvariantFailure(L"params has fewer plate poses than there are groups");
    }
    double sum = 0.0;
    // Group 0 counts too, its pose read from params rather than assumed the identity.
    for (size_t g = 0; g < zRotationGroups.size(); ++g) {
        sum += groupError(zRotationGroups[g].first, params.calibrationPlatePoses()[g], params);
    }
    for (size_t a = 0; a < arbitraryGroups.size(); ++a) {
        sum += groupError(arbitraryGroups[a], params.arbitraryCalibrationPlatePoses()[a], params);
    }
    return sum;
}

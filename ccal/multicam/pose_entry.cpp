/*
 * Estimates all camera and plate poses of a rig from known intrinsic models, with one entry point
 * for plain and one for weighted correspondences. Both check the inputs, get a closed-form start
 * and refine it jointly on the data. The start is computed on plain pairs and the refinement on
 * weighted records, so each entry point converts its groups one way. The weighted one also scales
 * the lengths before solving, undoes that afterwards and judges the estimate by its error on the
 * caller's own data.
 */
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "ccal/multicam/data_scale.h"
#include "ccal/multicam/pose_coarse.h"
#include "ccal/multicam/pose_input_checks.h"
#include "ccal/multicam/pose_refine.h"
#include "ccal/multicam/pose_squared_error.h"
#include "ccal/platerig/refinement_layers.h"
#include "ccal/rig_pose.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

std::vector<ccCrspPairWeighted> withUnitWeights(const std::vector<ccMulticameraCrsp>& list) {
    std::vector<ccCrspPairWeighted> out;
    out.reserve(list.size());
    for (const ccMulticameraCrsp& c : list) {
        out.emplace_back(c.first, c.second, 1.0);
    }
    return out;
}

// The closed-form start takes no weights, so a record of weight 0 counts there like any other,
// also towards the 9 correspondences a view needs.
std::vector<ccMulticameraCrsp> withoutWeights(const std::vector<ccCrspPairWeighted>& list) {
    std::vector<ccMulticameraCrsp> out;
    out.reserve(list.size());
    for (const ccCrspPairWeighted& c : list) {
        out.emplace_back(c.image(), c.physical3D());
    }
    return out;
}

// Converts every list of both kinds of group, keeping the group structure and the heights.
template <class ToZ, class ToA, class FromZ, class FromA, class Convert>
void convertGroups(const FromZ& zIn, const FromA& aIn, ToZ& zOut, ToA& aOut, Convert convert) {
    zOut.clear();
    for (const auto& group : zIn) {
        typename ToZ::value_type converted;
        // An empty list is converted to an empty list, not dropped, because a list's position in
        // its group is the index of its camera.
        for (const auto& list : group.first) {
            converted.first.push_back(convert(list));
        }
        converted.second = group.second;
        zOut.push_back(std::move(converted));
    }
    aOut.clear();
    for (const auto& group : aIn) {
        typename ToA::value_type converted;
        for (const auto& list : group) {
            converted.push_back(convert(list));
        }
        aOut.push_back(std::move(converted));
    }
}

}  // namespace

void cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
    const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
    const ccMulticameraZRotationGroups& zRotationGroups,
    const ccMulticameraArbitraryPlates& arbitraryGroups, Params& result) {
    cfRequireRigPoseInputs(intrinsics, zRotationGroups, arbitraryGroups);

    Params coarse;
    cfCameraPoseMulticameraCoarse(intrinsics, zRotationGroups, arbitraryGroups, coarse);

    ccMulticameraZRotationGroupsWeighted zData;
    ccMulticameraArbitraryPlatesWeighted aData;
    convertGroups(zRotationGroups, arbitraryGroups, zData, aData, &withUnitWeights);
    Params refined;
    cfRefineCameraPoseMulticamera(zData, aData, coarse, refined);
    // Assigned last, so an exception from the checks or from either stage leaves the caller's
    // result as it was.
    result = std::move(refined);
}

void cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
    const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups, Params& result) {
    cfRequireRigPoseInputs(intrinsics, zRotationGroups, arbitraryGroups);

    // The solvers work in lengths of order one; the data scale brings the plate points there.
    const double s = cfCalibrationDataScale(zRotationGroups, arbitraryGroups);
    // Scaled copies, because the caller's own groups are needed again below for the heights and
    // the final error.
    ccMulticameraZRotationGroupsWeighted zScaled = zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted aScaled = arbitraryGroups;
    cfScaleCalibrationData(zScaled, aScaled, s);

    ccMulticameraZRotationGroups zPairs;
    ccMulticameraArbitraryPlates aPairs;
    convertGroups(zScaled, aScaled, zPairs, aPairs, &withoutWeights);
    Params coarse;
    cfCameraPoseMulticameraCoarse(intrinsics, zPairs, aPairs, coarse);

    Params refined;
    cfRefineCameraPoseMulticamera(zScaled, aScaled, coarse, refined);
    // With s = 0.01 a camera distance of 500 is solved as 5, and the factor 1 / s = 100 brings it
    // back to 500.
    Params estimate = cfScaleCalibrationParams(refined, 1.0 / s);
    // The heights are the caller's, exactly, not their round trip through s.
    cfRestoreZRotationHeights(zRotationGroups, estimate);

    const double e =
        cfCameraPoseMulticameraSquaredError(zRotationGroups, arbitraryGroups, estimate);
    // The comparison is false for NaN as well as for infinity, so either one gives a
    // default-constructed result instead of an exception.
    if (e < std::numeric_limits<double>::infinity()) {
        result = std::move(estimate);
    } else {
        result = Params();
    }
}

/*
 * Stops rig pose work whose data and parameters do not fit together, by throwing
 * ccInvariantFailure at the first violated condition. One check takes the raw inputs of an
 * estimation and looks at values as well as counts; a shared template runs it for plain and
 * weighted groups alike. The other takes a set of poses about to be refined and compares counts
 * only, so that later code can index models, poses and lists by the same camera and group numbers.
 */
#include "ccal/multicam/pose_input_checks.h"

#include <cmath>
#include <cstddef>

#include "ccal/multicam/input_checks.h"
#include "ccal/platerig/finiteness.h"
#include "platform/base/exception.h"

namespace {

void requireModels(const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics) {
    if (intrinsics.empty()) {
        throw ccInvariantFailure(L"intrinsics.empty()");
    }
    for (const ccPhysicalAtZEquals1FromImageParams& model : intrinsics) {
        // The distortion model decides how many parameters are needed; a longer list passes and
        // only a shorter one is refused.
        const size_t needed = static_cast<size_t>(
            ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(model.distModel()));
        if (!cfIsFiniteModel(model) || model.lensDistParams().size() < needed) {
            throw ccInvariantFailure(L"an intrinsic model is not usable");
        }
    }
}

template <class ZGroups, class AGroups>
void requireInputs(const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
                   const ZGroups& zRotationGroups, const AGroups& arbitraryGroups) {
    requireModels(intrinsics);
    // Every group has as many lists as group 0 has (the multi-camera check); that number must be
    // the number of models.
    if (!zRotationGroups.empty() && zRotationGroups[0].first.size() != intrinsics.size()) {
        // Group 0 is read only when it exists; with no Z-rotation group this test is passed over
        // and the multi-camera check below throws. With 3 models, 3 lists in group 0 and 2 in
        // group 1, this test passes and the check below fails.
        throw ccInvariantFailure(L"a group does not hold one list per camera");
    }
    cfRequireMulticameraInputs(zRotationGroups, arbitraryGroups);
}

}  // namespace

void cfRequireRigPoseInputs(const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
                            const ccMulticameraZRotationGroups& zRotationGroups,
                            const ccMulticameraArbitraryPlates& arbitraryGroups) {
    requireInputs(intrinsics, zRotationGroups, arbitraryGroups);
}

void cfRequireRigPoseInputs(const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
                            const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                            const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups) {
    requireInputs(intrinsics, zRotationGroups, arbitraryGroups);
}

void cfRequireRigPoseShapes(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params) {
    const size_t n = params.physicalAtZEquals1FromImageParams().size();
    if (params.cameraPoseInverses().size() != n) {
        throw ccInvariantFailure(L"camera poses and intrinsic models differ in number");
    }
    // Emptiness is tested apart from the comparison, because no groups and no poses would agree as
    // 0 and 0.
    if (zRotationGroups.empty() ||
        params.calibrationPlatePoses().size() != zRotationGroups.size()) {
        throw ccInvariantFailure(L"Z-rotation poses and groups differ in number");
    }
    // Arbitrary groups may be absent: 0 poses and 0 groups agree, and the last loop then has
    // nothing to check.
    if (params.arbitraryCalibrationPlatePoses().size() != arbitraryGroups.size()) {
        throw ccInvariantFailure(L"arbitrary poses and groups differ in number");
    }
    for (const auto& group : zRotationGroups) {
        if (group.first.size() != n) {
            throw ccInvariantFailure(L"a Z-rotation group does not hold one list per camera");
        }
    }
    for (const auto& group : arbitraryGroups) {
        if (group.size() != n) {
            throw ccInvariantFailure(L"an arbitrary group does not hold one list per camera");
        }
    }
}

/*
 * Rejects malformed multi-camera data and calibrations by throwing at the first violated
 * condition. One template walks the Z-rotation groups and then the arbitrary plates, comparing
 * list counts with those of group 0, and the overload of requireList that matches the element type
 * checks the values. A flag switches the value checks off for the entry point that needs counts
 * only. The calibration check is separate: it compares a params object with counts supplied by its
 * caller. Inputs are only read and no state is kept between calls.
 */
#include "ccal/multicam/input_checks.h"

#include <cmath>
#include <string>

#include "ccal/camera/distortion_traits.h"
#include "ccal/multiplate/multiplate_input_checks.h"
#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/platerig/finiteness.h"
#include "platform/base/exception.h"

namespace {

// An empty list passes, so a camera may have no observations of a plate. The message names the
// group or plate through where, but not the camera.
void requireList(const std::vector<ccMulticameraCrsp>& list, const std::wstring& where) {
    for (const ccMulticameraCrsp& c : list) {
        if (!cfIsFiniteCorrespondence(c.first, c.second)) {
            throw ccInvariantFailure(where + L" contains a non-finite coordinate");
        }
    }
}

void requireList(const std::vector<ccCrspPairWeighted>& list, const std::wstring& where) {
    for (const ccCrspPairWeighted& c : list) {
        if (!cfIsFiniteCorrespondence(c.image(), c.physical3D())) {
            throw ccInvariantFailure(where + L" contains a non-finite coordinate");
        }
        // Tested before the sign because NaN < 0.0 is false: a NaN weight would pass the negative
        // test below. A weight of zero is accepted.
        if (!std::isfinite(c.weight())) {
            throw ccInvariantFailure(where + L" contains a non-finite weight");
        }
        if (c.weight() < 0.0) {
            throw ccInvariantFailure(where + L" contains a negative weight");
        }
    }
}

// Serves both the weighted and the unweighted containers, which share one shape: a group is a pair
// of per-camera lists and a height, while an arbitrary plate is just the per-camera lists. Counts
// are checked whatever the value of values.
template <class ZGroups, class APlates>
size_t requireInputs(const ZGroups& zRotationGroups, const APlates& arbitraryPlates, bool values) {
    if (zRotationGroups.empty()) {
        throw ccInvariantFailure(L"zRotationGroups.empty()");
    }
    // Group 0 exists at this point because of the test above. Its list count becomes the reference
    // for everything else: with 3 lists here, a later group or plate with 2 or 4 throws.
    const size_t nCameras = zRotationGroups[0].first.size();
    if (nCameras == 0) {
        throw ccInvariantFailure(L"no camera: zRotationGroups[0].first.empty()");
    }
    for (size_t g = 0; g < zRotationGroups.size(); ++g) {
        const std::wstring where = L"zRotationGroups[" + std::to_wstring(g) + L"]";
        if (zRotationGroups[g].first.size() != nCameras) {
            throw ccInvariantFailure(where + L".first.size() != number of cameras");
        }
        // The count of this group has already been compared, so skipping the rest of the iteration
        // drops only the height and coordinate checks.
        if (!values) {
            continue;
        }
        if (g > 0 && !std::isfinite(zRotationGroups[g].second)) {
            throw ccInvariantFailure(where + L".second (the plate height) is not finite");
        }
        for (const auto& list : zRotationGroups[g].first) {
            requireList(list, where);
        }
    }
    for (size_t a = 0; a < arbitraryPlates.size(); ++a) {
        const std::wstring where = L"arbitraryPlates[" + std::to_wstring(a) + L"]";
        if (arbitraryPlates[a].size() != nCameras) {
            throw ccInvariantFailure(where + L".size() != number of cameras");
        }
        for (const auto& list : arbitraryPlates[a]) {
            // Leaves at the first list when only counts are wanted; the size test for this plate
            // has already run.
            if (!values) {
                break;
            }
            requireList(list, where);
        }
    }
    return nCameras;
}

}  // namespace

size_t cfRequireMulticameraInputs(const ccMulticameraZRotationGroups& zRotationGroups,
                                  const ccMulticameraArbitraryPlates& arbitraryPlates) {
    return requireInputs(zRotationGroups, arbitraryPlates, true);
}

size_t cfRequireMulticameraInputs(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                  const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates) {
    return requireInputs(zRotationGroups, arbitraryPlates, true);
}

// Passing false still returns the camera count, so an inner layer can use the result in the same
// way as that of the full check.
size_t cfRequireMulticameraShapes(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                  const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates) {
    return requireInputs(zRotationGroups, arbitraryPlates, false);
}

void cfRequireMulticameraCalibration(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    size_t nCameras, size_t nZ, size_t nA) {
    const auto& models = params.physicalAtZEquals1FromImageParams();
    // The four counts are compared before any element is read, so a mismatch is reported as such
    // and not as a bad value.
    if (models.size() != nCameras) {
        throw ccInvariantFailure(
            L"physicalAtZEquals1FromImageParams().size() != number of cameras");
    }
    if (params.cameraPoseInverses().size() != nCameras) {
        throw ccInvariantFailure(L"cameraPoseInverses().size() != number of cameras");
    }
    if (params.calibrationPlatePoses().size() != nZ) {
        throw ccInvariantFailure(L"calibrationPlatePoses().size() != zRotationGroups.size()");
    }
    if (params.arbitraryCalibrationPlatePoses().size() != nA) {
        throw ccInvariantFailure(
            L"arbitraryCalibrationPlatePoses().size() != arbitraryPlates.size()");
    }
    // Reads models[0], so nCameras must be at least 1. The counts returned by the input checks
    // above meet this, since they throw when there is no camera.
    if (!cfDistortionTraits(models[0].distModel()).libraryModel) {
        throw ccInvariantFailure(L"invalid distortion model");
    }
    for (const ccPhysicalAtZEquals1FromImageParams& m : models) {
        // Camera 0's model has passed the test above, so equality with it extends that result to
        // the other cameras.
        if (m.distModel() != models[0].distModel()) {
            throw ccInvariantFailure(L"the cameras do not share one distortion model");
        }
        // This is a lower bound only: surplus coefficients are accepted.
        if (m.lensDistParams().size() <
            static_cast<size_t>(
                ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(m.distModel()))) {
            throw ccInvariantFailure(L"lensDistParams().size() < lensDistParamsSize(distModel())");
        }
        if (!cfIsFiniteModel(m)) {
            throw ccInvariantFailure(L"an intrinsic model is not finite");
        }
    }
    for (const cc3QuaternionXform& pose : params.cameraPoseInverses()) {
        if (!cfIsFinitePose(pose)) {
            throw ccInvariantFailure(L"a camera pose is not finite");
        }
    }
    // Pose 0 is checked here as well, unlike the height of group 0 in the input data.
    for (const cc3ZRotationXform& pose : params.calibrationPlatePoses()) {
        if (!cfIsFinitePose(pose)) {
            throw ccInvariantFailure(L"a Z-rotation plate pose is not finite");
        }
    }
    for (const cc3QuaternionXform& pose : params.arbitraryCalibrationPlatePoses()) {
        if (!cfIsFinitePose(pose)) {
            throw ccInvariantFailure(L"an arbitrary plate pose is not finite");
        }
    }
}

/*
 * Guards the multi-plate entry points by scanning plate data, pose counts, distortion model and
 * calibration record, and throwing ccInvariantFailure at the first violation. The weighted and
 * unweighted plate lists share one template, and the requireFinite overload for the correspondence
 * type does the work on each plate. The functions hold no state and change nothing, so they can
 * run in any order. Their cost is one pass over the data or the record.
 */
#include "ccal/multiplate/multiplate_input_checks.h"

#include <cmath>
#include <vector>

#include "ccal/camera/distortion_traits.h"
#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/platerig/finiteness.h"
#include "platform/base/exception.h"

namespace {

void requireFinite(const std::vector<ccMultiplateCrsp>& plate) {
    for (const ccMultiplateCrsp& c : plate) {
        if (!cfIsFiniteCorrespondence(c.first, c.second)) {
            throw ccInvariantFailure(L"correspondences contain a non-finite value");
        }
    }
}

// An infinite or NaN weight is refused together with the coordinates, before the sign is looked
// at.
void requireFinite(const std::vector<ccCrspPairWeighted>& plate) {
    for (const ccCrspPairWeighted& c : plate) {
        if (!cfIsFiniteCorrespondence(c.image(), c.physical3D()) || !std::isfinite(c.weight())) {
            throw ccInvariantFailure(L"correspondences contain a non-finite value");
        }
        // The sign needs the finiteness test first, because NaN < 0.0 is false and would pass
        // here. A weight of exactly 0 is accepted.
        if (c.weight() < 0.0) {
            throw ccInvariantFailure(L"correspondences contain a negative weight");
        }
    }
}

// The pair's first member is the correspondence list and its second the height, in both list
// kinds. An empty plate passes, since its loop has nothing to refuse.
template <class ZRotationPlates, class ArbitraryPlates>
void requireFiniteData(const ZRotationPlates& zRotationPlates,
                       const ArbitraryPlates& arbitraryPlates) {
    for (size_t k = 0; k < zRotationPlates.size(); ++k) {
        requireFinite(zRotationPlates[k].first);
        // Plate 0 is the world frame: its height is never read.
        if (k > 0 && !std::isfinite(zRotationPlates[k].second)) {
            throw ccInvariantFailure(L"plate heights contain a non-finite value");
        }
    }
    for (const auto& plate : arbitraryPlates) {
        requireFinite(plate);
    }
}

}  // namespace

void cfRequireFiniteMultiplateData(const ccMultiplateZRotationPlates& zRotationPlates,
                                   const ccMultiplateArbitraryPlates& arbitraryPlates) {
    requireFiniteData(zRotationPlates, arbitraryPlates);
}

void cfRequireFiniteMultiplateData(const ccMultiplateZRotationPlatesWeighted& zRotationPlates,
                                   const ccMultiplateArbitraryPlatesWeighted& arbitraryPlates) {
    requireFiniteData(zRotationPlates, arbitraryPlates);
}

// The counts must be equal, so surplus poses are refused too: 3 plates with 4 poses throw. The
// error measures in multiplate_params.cpp accept such a record.
void cfRequireMatchingPoses(const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& params,
                            size_t zRotationPlates, size_t arbitraryPlates) {
    if (params.calibrationPlatePoses.size() != zRotationPlates) {
        throw ccInvariantFailure(L"calibrationPlatePoses.size() != zRotationPlates.size()");
    }
    if (params.arbitraryCalibrationPlatePoses.size() != arbitraryPlates) {
        throw ccInvariantFailure(
            L"arbitraryCalibrationPlatePoses.size() != arbitraryPlates.size()");
    }
}

void cfRequireMultiplateModel(cc2XformCalib2Defs::ccCalib2DistortionModel model) {
    if (!cfDistortionTraits(model).libraryModel) {
        throw ccInvariantFailure(L"invalid distortion model");
    }
}

// Checks values only. Pose counts and the model are left to the two functions above.
void cfRequireFiniteMultiplateParams(
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& params) {
    if (!cfIsFiniteModel(params.physicalAtZEquals1FromImageParams)) {
        throw ccInvariantFailure(L"physicalAtZEquals1FromImageParams is not finite");
    }
    if (!cfIsFinitePose(params.cameraPoseInverse)) {
        throw ccInvariantFailure(L"cameraPoseInverse is not finite");
    }
    for (const cc3ZRotationXform& pose : params.calibrationPlatePoses) {
        if (!cfIsFinitePose(pose)) {
            throw ccInvariantFailure(L"a Z-rotation plate pose is not finite");
        }
    }
    for (const cc3QuaternionXform& pose : params.arbitraryCalibrationPlatePoses) {
        if (!cfIsFinitePose(pose)) {
            throw ccInvariantFailure(L"an arbitrary plate pose is not finite");
        }
    }
}

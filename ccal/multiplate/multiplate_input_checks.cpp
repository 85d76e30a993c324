#include "ccal/multiplate/multiplate_input_checks.h"

#include <cmath>
#include <vector>

#include "ccal/multiplate/multiplate_solvers.h"
#include "platform/core/exception.h"

namespace {

bool finite(const ccVector<2>& v) {
    return std::isfinite(v.x()) && std::isfinite(v.y());
}

bool finite(const ccVector<3>& v) {
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

void requireFinite(const std::vector<ccMultiplateCrsp>& plate) {
    for (const ccMultiplateCrsp& c : plate) {
        if (!finite(c.first) || !finite(c.second)) {
            throw ccInvariantFailure(L"correspondences contain a non-finite value");
        }
    }
}

void requireFinite(const std::vector<ccCrspPairWeighted>& plate) {
    for (const ccCrspPairWeighted& c : plate) {
        if (!finite(c.image()) || !finite(c.physical3D()) || !std::isfinite(c.weight())) {
            throw ccInvariantFailure(L"correspondences contain a non-finite value");
        }
        if (c.weight() < 0.0) {
            throw ccInvariantFailure(L"correspondences contain a negative weight");
        }
    }
}

template <class ZRotationPlates, class ArbitraryPlates>
void requireFiniteData(const ZRotationPlates& zRotationPlates,
                       const ArbitraryPlates& arbitraryPlates) {
    for (const auto& plate : zRotationPlates) {
        requireFinite(plate.first);
        if (!std::isfinite(plate.second)) {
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
    if (!cfIsMultiplateModel(model)) {
        throw ccInvariantFailure(L"invalid distortion model");
    }
}

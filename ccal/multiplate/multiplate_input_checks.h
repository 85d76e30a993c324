#pragma once

#include <cstddef>

#include "ccal/multiplate/multiplate_params.h"

// The checks of the multi-plate entry points. Each throws ccInvariantFailure with the violated
// condition as its message and returns normally otherwise. A plate with few points (or none) is
// not an error: the stages leave such plates out as they document.

// At least one Z-rotation plate: "zRotationPlates.empty()".
template <class ZRotationPlates>
void cfRequireZRotationPlates(const ZRotationPlates& zRotationPlates) {
    if (zRotationPlates.empty()) {
        throw ccInvariantFailure(L"zRotationPlates.empty()");
    }
}

// Every image coordinate, plate coordinate, weight and height (but that of Z-rotation plate 0,
// which is never read) is finite, and every weight is non-negative: "correspondences contain a
// non-finite value", "plate heights contain a non-finite value", "correspondences contain a
// negative weight".
void cfRequireFiniteMultiplateData(const ccMultiplateZRotationPlates& zRotationPlates,
                                   const ccMultiplateArbitraryPlates& arbitraryPlates);
void cfRequireFiniteMultiplateData(const ccMultiplateZRotationPlatesWeighted& zRotationPlates,
                                   const ccMultiplateArbitraryPlatesWeighted& arbitraryPlates);

// A record with one pose per plate of each list: "calibrationPlatePoses.size() !=
// zRotationPlates.size()", "arbitraryCalibrationPlatePoses.size() != arbitraryPlates.size()".
void cfRequireMatchingPoses(const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& params,
                            size_t zRotationPlates, size_t arbitraryPlates);

// A model the multi-plate solvers know: "invalid distortion model".
void cfRequireMultiplateModel(cc2XformCalib2Defs::ccCalib2DistortionModel model);

// A record with finite values throughout: "physicalAtZEquals1FromImageParams is not finite",
// "cameraPoseInverse is not finite", "a Z-rotation plate pose is not finite", "an arbitrary plate
// pose is not finite".
void cfRequireFiniteMultiplateParams(
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& params);

#pragma once

#include <cstddef>
#include <vector>

#include "ccal/multicamera.h"
#include "ccal/outlier_rejection.h"
#include "platform/base/vector.h"

// One observation of a rig calibration's input and its image residual e = u - invWarpPoint(q)
// (pixels) under a calibration: camera, plate pose, position in its list, the caller's weight.
struct ccObservationResidual {
    size_t camera = 0;
    ccObservationPlatePose platePose;
    size_t index = 0;
    ccVector<2> error;
    double weight = 0.0;
};

// The residuals of every correspondence of weight above 0, Z-rotation groups first, then the
// arbitrary plates, each camera by camera, each list in order. Throws ccInvariantFailure when the
// calibration has fewer plate poses than the data; the projection's failures propagate.
std::vector<ccObservationResidual> cfMulticameraObservationResiduals(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params);

// A copy of the data in which observation o of the residual list gets weight
// weightFactor[o] times its own (the list must be that of these data, of the same length).
void cfReweightObservations(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                            const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                            const std::vector<ccObservationResidual>& observations,
                            const std::vector<double>& weightFactor,
                            ccMulticameraZRotationGroupsWeighted& zOut,
                            ccMulticameraArbitraryPlatesWeighted& aOut);

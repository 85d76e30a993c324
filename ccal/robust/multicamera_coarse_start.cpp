/*
 * Computes a coarse multi-camera calibration on scaled copies of the data and returns it in the
 * caller's units.
 */
#include "ccal/multicam/coarse.h"
#include "ccal/multicam/crsp_conversions.h"
#include "ccal/multicam/data_scale.h"
#include "ccal/robust/multicamera_robust.h"

ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams cfMulticameraCoarseStart(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates) {
    // As the flow computes it: on the data scaled by their own spread, undone on the result.
    const double s = cfCalibrationDataScale(zRotationGroups, arbitraryPlates);
    // The scaling works in place, so it gets copies and the caller's data stay as they are.
    ccMulticameraZRotationGroupsWeighted zScaled = zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted aScaled = arbitraryPlates;
    cfScaleCalibrationData(zScaled, aScaled, s);
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams coarse;
    cfCalibrateMultiplateMulticameraCoarse(model, cfUnweightedCopy(zScaled),
                                           cfUnweightedCopy(aScaled), coarse);
    // The reciprocal undoes the scaling: with s = 0.25 the result is scaled by 4.
    return cfScaleCalibrationParams(coarse, 1.0 / s);
}

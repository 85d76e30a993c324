#include <utility>
#include <vector>

#include "ccal/calibration_options.h"
#include "ccal/multicam/calibrate.h"
#include "ccal/multicam/error_report.h"
#include "ccal/multicam/image_objective_stage.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// The flow, then the image-objective stage when the options ask for it; the outputs are written
// once, at the end.
void calibrateWithOptions(cc2XformCalib2Defs::ccCalib2DistortionModel model,
                          const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                          const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                          bool uniformScale, Params& params, std::vector<double>& rmsZRotation,
                          std::vector<double>& maxZRotation, std::vector<double>& rmsArbitrary,
                          std::vector<double>& maxArbitrary, const ccCalibrationOptions& options) {
    Params result;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    cfCalibrateMultiplateMulticameraWeighted(model, zRotationGroups, arbitraryPlates, uniformScale,
                                             result, rmsZ, maxZ, rmsA, maxA);
    if (options.objective == ccCalibrationObjective::eImage) {
        Params refined;
        cfRefineMulticameraImageObjective(zRotationGroups, arbitraryPlates, result, uniformScale,
                                          refined);
        cfComputeMulticameraErrorReport(zRotationGroups, arbitraryPlates, refined, rmsZ, maxZ, rmsA,
                                        maxA);
        result = std::move(refined);
    }
    params = std::move(result);
    rmsZRotation = std::move(rmsZ);
    maxZRotation = std::move(maxZ);
    rmsArbitrary = std::move(rmsA);
    maxArbitrary = std::move(maxA);
}

}  // namespace

void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options) {
    calibrateWithOptions(model, zRotationGroups, arbitraryPlates, false, params, rmsZRotation,
                         maxZRotation, rmsArbitrary, maxArbitrary, options);
}

void cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options) {
    calibrateWithOptions(model, zRotationGroups, arbitraryPlates, true, params, rmsZRotation,
                         maxZRotation, rmsArbitrary, maxArbitrary, options);
}

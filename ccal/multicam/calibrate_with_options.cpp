#include <utility>
#include <vector>

#include "ccal/calibration_options.h"
#include "ccal/multicam/calibrate.h"
#include "ccal/multicam/error_report.h"
#include "ccal/multicam/image_objective_stage.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;
using ZGroups = ccMulticameraZRotationGroupsWeighted;
using APlates = ccMulticameraArbitraryPlatesWeighted;

// A flow (flow(params, rmsZ, maxZ, rmsA, maxA)), then the image-objective stage when the options
// ask for it, with the error report of the final result; the outputs are written once, at the
// end.
template <class Flow>
void withObjective(Flow&& flow, const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                   bool uniformScale, Params& params, std::vector<double>& rmsZRotation,
                   std::vector<double>& maxZRotation, std::vector<double>& rmsArbitrary,
                   std::vector<double>& maxArbitrary, const ccCalibrationOptions& options) {
    Params result;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    flow(result, rmsZ, maxZ, rmsA, maxA);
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
    Model model, const ZGroups& zRotationGroups, const APlates& arbitraryPlates, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options) {
    withObjective(
        [&](Params& p, auto& rz, auto& mz, auto& ra, auto& ma) {
            cfCalibrateMultiplateMulticameraWeighted(model, zRotationGroups, arbitraryPlates, false,
                                                     p, rz, mz, ra, ma);
        },
        zRotationGroups, arbitraryPlates, false, params, rmsZRotation, maxZRotation, rmsArbitrary,
        maxArbitrary, options);
}

void cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
    Model model, const ZGroups& zRotationGroups, const APlates& arbitraryPlates, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options) {
    withObjective(
        [&](Params& p, auto& rz, auto& mz, auto& ra, auto& ma) {
            cfCalibrateMultiplateMulticameraWeighted(model, zRotationGroups, arbitraryPlates, true,
                                                     p, rz, mz, ra, ma);
        },
        zRotationGroups, arbitraryPlates, true, params, rmsZRotation, maxZRotation, rmsArbitrary,
        maxArbitrary, options);
}

void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    Model model, const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options) {
    withObjective(
        [&](Params& p, auto& rz, auto& mz, auto& ra, auto& ma) {
            cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
                model, zRotationGroups, arbitraryPlates, givenCalibrations, p, rz, mz, ra, ma);
        },
        zRotationGroups, arbitraryPlates, false, params, rmsZRotation, maxZRotation, rmsArbitrary,
        maxArbitrary, options);
}

void cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
    Model model, const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options) {
    withObjective(
        [&](Params& p, auto& rz, auto& mz, auto& ra, auto& ma) {
            cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
                model, zRotationGroups, arbitraryPlates, givenCalibrations, p, rz, mz, ra, ma);
        },
        zRotationGroups, arbitraryPlates, true, params, rmsZRotation, maxZRotation, rmsArbitrary,
        maxArbitrary, options);
}

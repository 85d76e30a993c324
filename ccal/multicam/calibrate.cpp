/*
 * Runs the multicamera calibration as a fixed sequence: check the inputs and the model, get a
 * coarse estimate without weights, then refine it with weights. The overloads for weighted data
 * end in one shared function, which also scales the data, reports errors and undoes the scale;
 * they differ in the uniform-scale flag and in whether the errors reach the caller. The overload
 * for unweighted data runs its own shorter sequence on the data as given.
 */
#include "ccal/multicam/calibrate.h"

#include <utility>

#include "ccal/camera/distortion_traits.h"
#include "ccal/multicam/coarse.h"
#include "ccal/multicam/crsp_conversions.h"
#include "ccal/multicam/data_scale.h"
#include "ccal/multicam/error_report.h"
#include "ccal/multicam/input_checks.h"
#include "ccal/multicam/refine.h"
#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/platerig/refinement_layers.h"
#include "platform/base/exception.h"

namespace {

using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

// Throws for a model whose traits do not mark it as a library model, before a solver sees it.
void requireModel(Model model) {
    if (!cfDistortionTraits(model).libraryModel) {
        throw ccInvariantFailure(L"invalid distortion model");
    }
}

}  // namespace

void cfCalibrateMultiplateMulticameraWeighted(
    Model model, const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, bool uniformScale,
    ccMulticameraParams& params, std::vector<double>& rmsZRotation,
    std::vector<double>& maxZRotation, std::vector<double>& rmsArbitrary,
    std::vector<double>& maxArbitrary) {
    cfRequireMulticameraInputs(zRotationGroups, arbitraryPlates);
    requireModel(model);
    const double s = cfCalibrationDataScale(zRotationGroups, arbitraryPlates);
    // The inputs are const, so the scale goes on full copies. The later steps must use this scaled
    // pair throughout: mixing in the originals would combine two length units.
    ccMulticameraZRotationGroupsWeighted zScaled = zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted aScaled = arbitraryPlates;
    cfScaleCalibrationData(zScaled, aScaled, s);

    ccMulticameraParams coarse;
    cfCalibrateMultiplateMulticameraCoarse(model, cfUnweightedCopy(zScaled),
                                           cfUnweightedCopy(aScaled), coarse);
    ccMulticameraParams refined;
    cfRefineMulticameraWeighted(zScaled, aScaled, coarse, uniformScale, refined);

    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    // The report pairs the scaled data with the still scaled solution, so it runs before the
    // translations are converted back.
    cfComputeMulticameraErrorReport(zScaled, aScaled, refined, rmsZ, maxZ, rmsA, maxA);
    // Undoes the data scale: with s = 0.5 the factor is 2, so a translation of 3 is returned as 6.
    // Results sit in locals up to here, so an exception from a step above leaves the caller's
    // outputs as they were.
    params = cfScaleCalibrationParams(refined, 1.0 / s);
    rmsZRotation = std::move(rmsZ);
    maxZRotation = std::move(maxZ);
    rmsArbitrary = std::move(rmsA);
    maxArbitrary = std::move(maxA);
}

void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    Model model, const ccMulticameraZRotationGroups& zRotationGroups,
    const ccMulticameraArbitraryPlates& arbitraryPlates, ccMulticameraParams& params) {
    cfRequireMulticameraInputs(zRotationGroups, arbitraryPlates);
    requireModel(model);
    // No data scale is applied here, so the coarse estimate and the refined result are already in
    // the units of the input.
    ccMulticameraParams coarse;
    cfCalibrateMultiplateMulticameraCoarse(model, zRotationGroups, arbitraryPlates, coarse);
    // The data were checked above: the refinement's inner layers take them as they are.
    cfRefineMulticameraWeighted(cfWeightedCopy(zRotationGroups), cfWeightedCopy(arbitraryPlates),
                                coarse, false, params);
}

void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    Model model, const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, ccMulticameraParams& params) {
    // The shared flow needs a place for its error figures; this overload drops them on return.
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    cfCalibrateMultiplateMulticameraWeighted(model, zRotationGroups, arbitraryPlates, false, params,
                                             rmsZ, maxZ, rmsA, maxA);
}

void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    Model model, const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, ccMulticameraParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary) {
    cfCalibrateMultiplateMulticameraWeighted(model, zRotationGroups, arbitraryPlates, false, params,
                                             rmsZRotation, maxZRotation, rmsArbitrary,
                                             maxArbitrary);
}

void cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
    Model model, const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, ccMulticameraParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary) {
    // The flag affects the weighted refinement; the coarse step is the same as for the general
    // model.
    cfCalibrateMultiplateMulticameraWeighted(model, zRotationGroups, arbitraryPlates, true, params,
                                             rmsZRotation, maxZRotation, rmsArbitrary,
                                             maxArbitrary);
}

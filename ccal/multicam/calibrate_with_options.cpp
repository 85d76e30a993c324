/*
 * Wraps the calibration flows with the stages chosen by ccCalibrationOptions: refinement in the
 * image error, a consensus start, and robust rounds that reject observations or apply another
 * loss. The entry points with a rejection outcome pass their flow as a callable to one template,
 * which runs it directly or lets the consensus and robust stages rerun it through a restart
 * callback. Parameters, error figures and the outcome are gathered in locals and handed over after
 * the last stage. The shorter overloads forward to the longer ones and drop the outcome.
 */
#include <utility>
#include <vector>

#include "ccal/calibration_options.h"
#include "ccal/multicam/calibrate.h"
#include "ccal/multicam/error_report.h"
#include "ccal/multicam/image_objective_stage.h"
#include "ccal/multicam/refine.h"
#include "ccal/outlier_rejection.h"
#include "ccal/robust/multicamera_robust.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;
using ZGroups = ccMulticameraZRotationGroupsWeighted;
using APlates = ccMulticameraArbitraryPlatesWeighted;

// The robust stages after the flow: the rounds repeat its last refinement (in the image error for
// the image objective; the first round is the whole flow on the kept observations when the flow
// did not start from the consensus); then the error report of the kept observations.
void robustStages(const ZGroups& zRotationGroups, const APlates& arbitraryPlates, bool uniformScale,
                  const ccCalibrationOptions& options, const ccMulticameraRestart& restart,
                  bool fromConsensus, Params& result, ccOutlierRejectionOutcome& outcome,
                  std::vector<double>& rmsZ, std::vector<double>& maxZ, std::vector<double>& rmsA,
                  std::vector<double>& maxA) {
    // The rounds must minimise the same error as the flow's last refinement; otherwise a round
    // would pull the solution towards a different optimum even with nothing rejected.
    const ccMulticameraGradient gradient = options.objective == ccCalibrationObjective::eImage
                                               ? ccMulticameraGradient::eImageError
                                               : ccMulticameraGradient::eByModel;
    // Captures uniformScale and gradient by reference, so the callable must not be kept beyond
    // this call.
    const ccMulticameraRefinement refine = [&](const ZGroups& z, const APlates& a,
                                               const Params& start, Params& out) {
        cfRefineMulticameraWeighted(z, a, start, uniformScale, out, gradient);
    };
    Params robust;
    cfMulticameraRobustStages(zRotationGroups, arbitraryPlates, result, refine, options,
                              fromConsensus ? nullptr : &restart, robust, outcome);
    // Unchanged when the flow ran on all data, nothing was rejected and the loss is the flow's.
    if (fromConsensus || !outcome.rejected.empty() ||
        options.robustLoss != ccRobustLoss::eSquared) {
        // After a consensus start the four vectors are still empty, because the restart throws its
        // error figures away, so this report is what fills them. After a rejection or with another
        // loss they describe the earlier solution and must be recomputed for the kept observations
        // and the robust parameters.
        ZGroups keptZ;
        APlates keptA;
        cfWithoutRejected(zRotationGroups, arbitraryPlates, outcome.rejected, keptZ, keptA);
        cfComputeMulticameraErrorReport(keptZ, keptA, robust, rmsZ, maxZ, rmsA, maxA);
    }
    result = std::move(robust);
}

// A flow (flow(zRotationGroups, arbitraryPlates, params, rmsZ, maxZ, rmsA, maxA)), then the
// image-objective stage when the options ask for it, with the error report of the final result,
// then the robust stages; the outputs are written once, at the end.
template <class Flow>
void withObjective(Flow&& flow, const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                   bool uniformScale, Params& params, std::vector<double>& rmsZRotation,
                   std::vector<double>& maxZRotation, std::vector<double>& rmsArbitrary,
                   std::vector<double>& maxArbitrary, const ccCalibrationOptions& options,
                   ccOutlierRejectionOutcome& rejection) {
    // Comes first so that options it refuses stop the call before a solve is started.
    cfRequireRobustOptions(options);
    // One complete solve of the given observations. The direct run and the restart callback share
    // it, so a restart goes through the same objective as the first run.
    const auto solve = [&](const ZGroups& z, const APlates& a, Params& out, std::vector<double>& rz,
                           std::vector<double>& mz, std::vector<double>& ra,
                           std::vector<double>& ma) {
        flow(z, a, out, rz, mz, ra, ma);
        if (options.objective == ccCalibrationObjective::eImage) {
            // The image stage starts from the flow's solution in out, so its result goes to a
            // separate object.
            Params refined;
            cfRefineMulticameraImageObjective(z, a, out, uniformScale, refined);
            // Replaces the flow's error figures, which belong to the parameters before this stage.
            cfComputeMulticameraErrorReport(z, a, refined, rz, mz, ra, ma);
            out = std::move(refined);
        }
    };
    // Callback for the consensus and robust stages, which take parameters and no error figures.
    // The figures of a restart are lost here, so robustStages has to compute the report
    // afterwards.
    const ccMulticameraRestart restart = [&](const ZGroups& z, const APlates& a, Params& out) {
        std::vector<double> rz, mz, ra, ma;
        solve(z, a, out, rz, mz, ra, ma);
    };
    Params result;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    // With rejection, the flow runs on the points the views' own consensus keeps when it leaves
    // some out (on all of them when that fails).
    const bool fromConsensus =
        options.outlierRejection &&
        cfMulticameraConsensusStart(zRotationGroups, arbitraryPlates, restart, result);
    // fromConsensus can be true only with outlierRejection set, because of the short-circuit
    // above. In that case result already holds the start solution, and a solve on all observations
    // would overwrite it. Skipping the solve leaves the error vectors empty, which works because
    // the same option makes robustStages run below.
    if (!fromConsensus) {
        solve(zRotationGroups, arbitraryPlates, result, rmsZ, maxZ, rmsA, maxA);
    }
    ccOutlierRejectionOutcome outcome;
    // With rejection off and the squared loss this is skipped: the parameters and figures from
    // solve are final and outcome stays default constructed. Either option alone is enough to
    // enter.
    if (options.outlierRejection || options.robustLoss != ccRobustLoss::eSquared) {
        robustStages(zRotationGroups, arbitraryPlates, uniformScale, options, restart,
                     fromConsensus, result, outcome, rmsZ, maxZ, rmsA, maxA);
    }
    // These are the first writes to the caller's objects, so an exception from a stage above
    // leaves them unchanged.
    rejection = std::move(outcome);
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
    const ccCalibrationOptions& options, ccOutlierRejectionOutcome& rejection) {
    // The uniform-scale choice is given twice, inside the flow and as an argument for the image
    // and robust stages. Both must agree, or the later refinements would solve another model than
    // the flow.
    withObjective(
        [&](const ZGroups& z, const APlates& a, Params& p, auto& rz, auto& mz, auto& ra, auto& ma) {
            cfCalibrateMultiplateMulticameraWeighted(model, z, a, false, p, rz, mz, ra, ma);
        },
        zRotationGroups, arbitraryPlates, false, params, rmsZRotation, maxZRotation, rmsArbitrary,
        maxArbitrary, options, rejection);
}

void cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
    Model model, const ZGroups& zRotationGroups, const APlates& arbitraryPlates, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options, ccOutlierRejectionOutcome& rejection) {
    // Both places pass true here, so the image and robust refinements keep the constraint the flow
    // solved with.
    withObjective(
        [&](const ZGroups& z, const APlates& a, Params& p, auto& rz, auto& mz, auto& ra, auto& ma) {
            cfCalibrateMultiplateMulticameraWeighted(model, z, a, true, p, rz, mz, ra, ma);
        },
        zRotationGroups, arbitraryPlates, true, params, rmsZRotation, maxZRotation, rmsArbitrary,
        maxArbitrary, options, rejection);
}

void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    Model model, const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options, ccOutlierRejectionOutcome& rejection) {
    // The given calibrations reach the solve through the lambda's capture alone. The image
    // refinement starts from the flow's result, and a restart passes the same calibrations again.
    withObjective(
        [&](const ZGroups& z, const APlates& a, Params& p, auto& rz, auto& mz, auto& ra, auto& ma) {
            cfCalibrateMultiplateMulticameraZRotationAndArbitrary(model, z, a, givenCalibrations, p,
                                                                  rz, mz, ra, ma);
        },
        zRotationGroups, arbitraryPlates, false, params, rmsZRotation, maxZRotation, rmsArbitrary,
        maxArbitrary, options, rejection);
}

void cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
    Model model, const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options, ccOutlierRejectionOutcome& rejection) {
    withObjective(
        [&](const ZGroups& z, const APlates& a, Params& p, auto& rz, auto& mz, auto& ra, auto& ma) {
            // This call has no options argument, so it resolves to the overload without options
            // and does not recurse.
            cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
                model, z, a, givenCalibrations, p, rz, mz, ra, ma);
        },
        zRotationGroups, arbitraryPlates, true, params, rmsZRotation, maxZRotation, rmsArbitrary,
        maxArbitrary, options, rejection);
}

// Without the rejection outcome.
void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    Model model, const ZGroups& zRotationGroups, const APlates& arbitraryPlates, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options) {
    // Rejection still happens when the options ask for it and still shapes params and the error
    // figures; the caller just does not learn which observations were left out.
    ccOutlierRejectionOutcome rejection;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
        model, zRotationGroups, arbitraryPlates, params, rmsZRotation, maxZRotation, rmsArbitrary,
        maxArbitrary, options, rejection);
}

void cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
    Model model, const ZGroups& zRotationGroups, const APlates& arbitraryPlates, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options) {
    // The extra argument selects the overload that does the work, so this forwards once and does
    // not call itself.
    ccOutlierRejectionOutcome rejection;
    cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
        model, zRotationGroups, arbitraryPlates, params, rmsZRotation, maxZRotation, rmsArbitrary,
        maxArbitrary, options, rejection);
}

void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    Model model, const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options) {
    ccOutlierRejectionOutcome rejection;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
        model, zRotationGroups, arbitraryPlates, givenCalibrations, params, rmsZRotation,
        maxZRotation, rmsArbitrary, maxArbitrary, options, rejection);
}

void cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
    Model model, const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options) {
    // Discarded on return: a caller who needs the rejected observations must use the overload with
    // the extra argument.
    ccOutlierRejectionOutcome rejection;
    cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
        model, zRotationGroups, arbitraryPlates, givenCalibrations, params, rmsZRotation,
        maxZRotation, rmsArbitrary, maxArbitrary, options, rejection);
}

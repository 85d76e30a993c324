/*
 * Estimates the poses of a rig whose intrinsics are given and, when the options ask for rejection
 * or a robust loss, passes the estimate through the multicamera robust stages. The start comes
 * from the consensus if that yields one, otherwise from the plain estimate on all the data. Result
 * and outcome are built in locals and assigned at the end, so an exception in an earlier step
 * leaves the caller's objects alone.
 */
#include <cmath>
#include <utility>

#include "ccal/calibration_options.h"
#include "ccal/multicam/pose_image_objective_stage.h"
#include "ccal/multicam/pose_refine.h"
#include "ccal/multicam/pose_squared_error.h"
#include "ccal/outlier_rejection.h"
#include "ccal/rig_pose.h"
#include "ccal/robust/multicamera_robust.h"
#include "platform/base/exception.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using ZGroups = ccMulticameraZRotationGroupsWeighted;
using APlates = ccMulticameraArbitraryPlatesWeighted;

}  // namespace

void cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
    const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
    const ZGroups& zRotationGroups, const APlates& arbitraryGroups, Params& result,
    const ccCalibrationOptions& options, ccOutlierRejectionOutcome& rejection) {
    cfRequireRobustOptions(options);
    const bool robust = options.outlierRejection || options.robustLoss != ccRobustLoss::eSquared;
    const ccMulticameraRestart estimate = [&](const ZGroups& z, const APlates& a, Params& out) {
        cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(intrinsics, z, a, out, options);
        // The callback returns nothing, so a throw is how it reports an estimate that lacks a pose
        // for each camera.
        if (robust && out.cameraPoseInverses().size() != intrinsics.size()) {
            throw ccInvariantFailure(L"the rig pose estimate's image error is not finite");
        }
    };
    Params start;
    const bool fromConsensus =
        options.outlierRejection &&
        cfMulticameraConsensusStart(zRotationGroups, arbitraryGroups, estimate, start);
    if (!fromConsensus) {
        // Calls the plain overload, not estimate, so that an incomplete start does not throw but
        // skips the robust stages below.
        cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(intrinsics, zRotationGroups,
                                                               arbitraryGroups, start, options);
    }
    ccOutlierRejectionOutcome outcome;
    Params out = std::move(start);
    // An estimate without a finite image error is returned empty, as by the plain overload.
    if (robust && out.cameraPoseInverses().size() == intrinsics.size()) {
        // The flow's last refinement: in the image error for the image objective.
        const ccMulticameraRefinement refine = [&](const ZGroups& z, const APlates& a,
                                                   const Params& from, Params& to) {
            if (options.objective == ccCalibrationObjective::eImage) {
                cfRefineCameraPoseImageObjective(z, a, from, to);
            } else {
                cfRefineCameraPoseMulticamera(z, a, from, to);
            }
        };
        Params refined;
        // The estimate is offered as a restart only when the start did not come from the
        // consensus.
        cfMulticameraRobustStages(zRotationGroups, arbitraryGroups, out, refine, options,
                                  fromConsensus ? nullptr : &estimate, refined, outcome);
        // Taken over all observations, rejected ones included. Only its finiteness counts, so
        // large outliers do not discard the result. If it is not finite, the parameters go out
        // empty but the outcome is still passed on.
        const double e =
            cfCameraPoseMulticameraSquaredError(zRotationGroups, arbitraryGroups, refined);
        out = std::isfinite(e) ? std::move(refined) : Params();
    }
    result = std::move(out);
    rejection = std::move(outcome);
}

#include "ccal/multicam/image_objective_stage.h"

#include <cmath>
#include <utility>

#include "ccal/multicam/input_checks.h"
#include "ccal/multicam/multicamera_solvers.h"
#include "ccal/multicam/refine.h"
#include "ccal/platerig/work_estimates.h"
#include "platform/base/exception.h"
#include "platform/core/progress.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using ZGroups = ccMulticameraZRotationGroupsWeighted;
using APlates = ccMulticameraArbitraryPlatesWeighted;

}  // namespace

void cfRefineMulticameraImageObjective(const ZGroups& zRotationGroups,
                                       const APlates& arbitraryPlates, const Params& start,
                                       bool uniformScale, Params& out) {
    // The estimation pass reports the run's budget and computes nothing (its start may be the
    // default-shaped result of the flow's own estimation pass).
    // The run's own blocks, which the estimation pass does not open, report in the unit of this
    // one: observations times evaluations.
    ccProgressTrackerBlock progress(1.0, ccProgressEstimateKind::eExpected);
    if (progress.estimateOnly()) {
        progress.reportWork(
            (cfObservationCount(zRotationGroups) + cfObservationCount(arbitraryPlates)) *
            kExpectedImageErrorRunEvaluations);
        out = start;
        return;
    }
    const size_t nCameras = cfRequireMulticameraShapes(zRotationGroups, arbitraryPlates);
    cfRequireMulticameraCalibration(start, nCameras, zRotationGroups.size(),
                                    arbitraryPlates.size());
    const auto model = start.physicalAtZEquals1FromImageParams()[0].distModel();
    if (cfPlateRigFitsImageError(model, ccPlateRigGradient::eByModel)) {
        out = start;  // fitted in the image error already
        return;
    }
    // The joint refinement's layers (re-centring, normalisation) around one run in the exact
    // image error.
    cfKeepIfImageErrorFalls(zRotationGroups, arbitraryPlates, start, out, [&](Params& result) {
        cfRefineMulticameraWeighted(zRotationGroups, arbitraryPlates, start, uniformScale, result,
                                    ccMulticameraGradient::eImageError);
    });
}

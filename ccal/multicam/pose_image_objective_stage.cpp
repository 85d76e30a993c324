#include "ccal/multicam/pose_image_objective_stage.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "ccal/multicam/data_scale.h"
#include "ccal/multicam/image_objective_stage.h"
#include "ccal/multicam/input_checks.h"
#include "ccal/multicam/refine.h"
#include "ccal/platerig/plate_rig.h"
#include "ccal/platerig/quaternion_chart.h"
#include "ccal/platerig/refinement_layers.h"
#include "platform/base/exception.h"
#include "platform/base/solver.h"
#include "platform/core/progress.h"
#include "platform/core/real_eq.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using ZGroups = ccMulticameraZRotationGroupsWeighted;
using AGroups = ccMulticameraArbitraryPlatesWeighted;

// The run: the pose refinement's budget, one camera or plate per Jacobian column (which a run
// judged by the image error takes only where its Gauss-Newton Jacobian is not finite).
constexpr ccLevMarSettings kImageRun{.maxIterations = 200, .perParameterEvaluation = true};

void requireShapes(const ZGroups& zRotationGroups, const AGroups& arbitraryGroups,
                   const Params& start) {
    const size_t n = cfRequireMulticameraShapes(zRotationGroups, arbitraryGroups);
    if (start.physicalAtZEquals1FromImageParams().size() != n ||
        start.cameraPoseInverses().size() != n) {
        throw ccInvariantFailure(L"the start's cameras differ from the data's");
    }
    if (start.calibrationPlatePoses().size() != zRotationGroups.size() ||
        start.arbitraryCalibrationPlatePoses().size() != arbitraryGroups.size()) {
        throw ccInvariantFailure(L"the start's plate poses do not match the groups");
    }
}

// One run on data whose Z-rotation poses enter at angle 0 (pose 0 the identity).
void runSolver(const ZGroups& zRotationGroups, const AGroups& arbitraryGroups, const Params& start,
               Params& out) {
    if (!cfRealEq(start.calibrationPlatePoses()[0].xform(), ccXform<3>(), 1e-15)) {
        throw ccInvariantFailure(L"Z-rotation pose 0 is not the identity");
    }
    const ccPlateRigLayout layout = ccPlateRigLayout::poseOnly(
        static_cast<long>(start.cameraPoseInverses().size()),
        static_cast<long>(zRotationGroups.size()), static_cast<long>(arbitraryGroups.size()));
    ccRigPoseImageErrorSolver solver =
        cfLevMarSolver<ccRigPoseImageErrorSolver>(layout.n, layout.n, kImageRun);
    ccMulticameraSolverData& data = solver.data();
    ccNMMatrix x(layout.n, 1);
    x.fill(0.0);
    const auto& models = start.physicalAtZEquals1FromImageParams();
    for (long i = 0; i < layout.nCameras; ++i) {
        const cc3QuaternionXform& pose = start.cameraPoseInverses()[static_cast<size_t>(i)];
        const ccQuaternionChart chart = cfQuaternionChart(pose.quaternion());
        cfPackCameraBlock(layout, i, models[static_cast<size_t>(i)], pose, chart, x.data());
        data.cameraUnitValIndices.push_back(chart.index);
    }
    for (long k = 1; k < layout.nZ; ++k) {
        cfPackZRotationBlock(layout, k, start.calibrationPlatePoses()[static_cast<size_t>(k)],
                             x.data());
    }
    for (long a = 0; a < layout.nA; ++a) {
        const cc3QuaternionXform& pose =
            start.arbitraryCalibrationPlatePoses()[static_cast<size_t>(a)];
        const ccQuaternionChart chart = cfQuaternionChart(pose.quaternion());
        cfPackArbitraryBlock(layout, a, pose, chart, x.data());
        data.arbitraryUnitValIndices.push_back(chart.index);
    }
    data.fixedModels = models;
    data.setPlates(zRotationGroups, arbitraryGroups);
    solver.setX(x);
    // One baseline per camera and plate block; in the damped step the camera poses are the
    // global unknowns and every plate pose a block, so a step costs time linear in the views.
    solver.recomputeYVals(layout.baselineFlags());
    solver.blockStructure(layout.cameraParameters(), layout.plateBlockStarts());
    // The stop reason is not used: whatever x the run ends with is judged by the caller.
    solver.minimize();
    data.rig(layout, solver.getX(), ccPlateMatrices::eOnDemand).toParams(out);
}

// The length normalisation around the run: lengths in units of camera 0's distance, undone on
// the result, with the caller's heights and models restored exactly.
void runNormalized(const ZGroups& zRotationGroups, const AGroups& arbitraryGroups,
                   const Params& start, Params& out) {
    const size_t n = start.cameraPoseInverses().size();
    const double s = cfNormalizingLengthScale(start.cameraPoseInverses()[0].translation().length());
    ZGroups zData = zRotationGroups;
    AGroups aData = arbitraryGroups;
    cfNormalizePlateData(zData, aData, std::vector<ccXform<2>>(n), s, std::vector<double>(n, 1.0));
    Params refined;
    runSolver(zData, aData, cfScaleCalibrationParams(start, s), refined);

    Params result = cfScaleCalibrationParams(refined, 1.0 / s);
    result.physicalAtZEquals1FromImageParams(start.physicalAtZEquals1FromImageParams());
    cfRestoreZRotationHeights(zRotationGroups, result);
    out = std::move(result);
}

}  // namespace

void cfRefineCameraPoseImageObjective(const ZGroups& zRotationGroups,
                                      const AGroups& arbitraryGroups, const Params& start,
                                      Params& out) {
    // The estimation pass reports the run's budget (the pose run's unit: parameters times
    // iterations) and computes nothing: its start may be the default-shaped result of the flow's
    // own estimation pass.
    ccProgressTrackerBlock progress(1.0);
    if (progress.estimateOnly()) {
        const long n =
            zRotationGroups.empty() ? 0 : static_cast<long>(zRotationGroups[0].first.size());
        const long m = 6 * n + 3 * (static_cast<long>(zRotationGroups.size()) - 1) +
                       6 * static_cast<long>(arbitraryGroups.size());
        progress.reportWork(static_cast<double>(std::max(m, 0L)) *
                            static_cast<double>(kImageRun.maxIterations));
        out = start;
        return;
    }
    requireShapes(zRotationGroups, arbitraryGroups, start);
    cfKeepIfImageErrorFalls(zRotationGroups, arbitraryGroups, start, out, [&](Params& result) {
        cfRecentredRefinement(zRotationGroups, start, result,
                              [&](const ZGroups& z, const Params& from, Params& to) {
                                  runNormalized(z, arbitraryGroups, from, to);
                              });
    });
}

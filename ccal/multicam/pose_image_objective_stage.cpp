#include "ccal/multicam/pose_image_objective_stage.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "ccal/multicam/data_scale.h"
#include "ccal/multicam/image_objective_stage.h"
#include "ccal/multicam/input_checks.h"
#include "ccal/multicam/refine.h"
#include "ccal/platerig/gauss_newton_jacobian.h"
#include "ccal/platerig/image_error_gradient.h"
#include "ccal/platerig/plate_rig.h"
#include "ccal/platerig/quaternion_chart.h"
#include "ccal/platerig/refinement_layers.h"
#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/solver.h"
#include "platform/base/status.h"
#include "platform/core/progress.h"
#include "platform/core/real_eq.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using ZGroups = ccMulticameraZRotationGroupsWeighted;
using AGroups = ccMulticameraArbitraryPlatesWeighted;

// The run: the pose refinement's budget, one camera or plate per Jacobian column (which a run
// judged by the image error takes only where its Gauss-Newton Jacobian is not finite).
constexpr ccLevMarSettings kImageRun{.maxIterations = 200, .perParameterEvaluation = true};

// The rig of x: the poses of x, the fixed models of the data.
ccPlateRig rigOf(const ccMulticameraSolverData& data, const ccPlateRigLayout& layout,
                 const ccNMMatrix& x, ccPlateMatrices plateMatrices) {
    ccPlateRig rig(layout, x, data.cameraUnitValIndices, data.arbitraryUnitValIndices,
                   data.unpackHeights(), plateMatrices);
    rig.models = data.startingParams.physicalAtZEquals1FromImageParams();
    return rig;
}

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
    data.startingParams = start;
    data.setPlates(zRotationGroups, arbitraryGroups);
    solver.setX(x);
    // One baseline per camera and plate block; in the damped step the camera poses are the
    // global unknowns and every plate pose a block, so a step costs time linear in the views.
    solver.recomputeYVals(layout.baselineFlags());
    solver.blockStructure(layout.nCameras * layout.B, layout.plateBlockStarts());
    // The stop reason is not used: whatever x the run ends with is judged by the caller.
    solver.minimize();
    rigOf(data, layout, solver.getX(), ccPlateMatrices::eOnDemand).toParams(out);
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

ccPlateRigLayout ccRigPoseImageProblem::layout(const Data& data, bool, const ccNMMatrix& x) {
    const ccPlateRigLayout layout =
        ccPlateRigLayout::poseOnly(static_cast<long>(data.cameraUnitValIndices.size()),
                                   static_cast<long>(data.zRotationViews().size()),
                                   static_cast<long>(data.arbitraryViews().size()));
    if (x.rows() != layout.n || x.cols() != 1 ||
        static_cast<long>(data.arbitraryUnitValIndices.size()) != layout.nA ||
        static_cast<long>(data.unpackHeights().size()) + 1 != layout.nZ ||
        static_cast<long>(data.startingParams.physicalAtZEquals1FromImageParams().size()) !=
            layout.nCameras ||
        static_cast<long>(data.zRotationViews()[0].size()) != layout.nCameras) {
        throw ccInvariantFailure(L"solver data do not match the parameter vector");
    }
    return layout;
}

int32_t ccRigPoseImageProblem::analytic(const Data&, const Layout&, const ccNMMatrix&,
                                        const ccPlateRigSelection&, ccNMMatrix&) {
    throw ccInvariantFailure(L"the rig pose image-error solver has no analytic evaluation");
}

int32_t ccRigPoseImageProblem::imageError(const Data& data, const Layout& layout,
                                          const ccNMMatrix& x, const ccPlateRigSelection& selection,
                                          ccNMMatrix& y, std::optional<double>& objective) {
    objective.reset();
    const ccPlateRig rig = rigOf(data, layout, x, ccPlateMatrices::eOnDemand);
    double E = 0.0;
    const int32_t status = cfPlateRigImageErrorGradient(layout, rig, data.zRotationViews(),
                                                        data.arbitraryViews(), selection, y, E);
    if (status >= 0) {
        objective = E;
    }
    return status;
}

int32_t ccRigPoseImageProblem::gaussNewton(const Data& data, const Layout& layout,
                                           const ccNMMatrix& x, ccNMMatrix& J) {
    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        return attention;
    }
    const ccPlateRig rig = rigOf(data, layout, x, ccPlateMatrices::eKept);
    cfPlateRigGaussNewtonJacobian(layout, rig, data.zRotationViews(), data.arbitraryViews(), true,
                                  J);
    return CSYS_STATUS_OK;
}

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

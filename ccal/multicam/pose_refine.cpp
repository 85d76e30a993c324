/*
 * Refines camera and plate poses together by a Levenberg-Marquardt run wrapped in layers that
 * reshape the problem and undo this on the result. Control passes inwards: the re-centring helper
 * calls the normalising layer through a lambda, that layer calls the subsampling one, and this
 * hands the solver run to its helper as a function. Every layer takes the same kind of arguments,
 * so each can be called alone, but the data and the start must always be changed together. The
 * innermost run packs the poses into one vector, minimises and unpacks them.
 */
#include "ccal/multicam/pose_refine.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "ccal/multicam/data_scale.h"
#include "ccal/multicam/pose_input_checks.h"
#include "ccal/multicam/pose_solver.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/refinement_layers.h"
#include "ccal/platerig/work_estimates.h"
#include "platform/base/exception.h"
#include "platform/base/matrix.h"
#include "platform/base/nm_matrix.h"
#include "platform/base/quaternion.h"
#include "platform/core/progress.h"
#include "platform/core/random.h"
#include "platform/core/real_eq.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Solver = cc3DPoseMultiplateMulticameraZRotationAndArbitrarySolver;

// The pose run: the rig's budget (raised for the finite-difference models by the solver's
// iteration limit), one camera or plate per Jacobian column.
constexpr ccLevMarSettings kPoseRun{.maxIterations = 200, .perParameterEvaluation = true};

// The largest list the first run of the subset stage sees.
constexpr int kSubsetLimit = 100;

}  // namespace

void cfRefineCameraPoseMulticamera(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                   const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
                                   const Params& initial, Params& out) {
    cfRequireRigPoseShapes(zRotationGroups, arbitraryGroups, initial);
    // Re-centring changes only the Z-rotation groups and the start, so the lambda receives those
    // two as arguments and captures the arbitrary groups unchanged.
    cfRecentredRefinement(
        zRotationGroups, initial, out,
        [&](const ccMulticameraZRotationGroupsWeighted& z, const Params& from, Params& to) {
            cfRefineCameraPoseMulticameraNormalized(z, arbitraryGroups, from, to);
        });
}

void cfRefineCameraPoseMulticameraNormalized(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups, const Params& initial,
    Params& out) {
    cfRequireRigPoseShapes(zRotationGroups, arbitraryGroups, initial);
    const size_t n = initial.physicalAtZEquals1FromImageParams().size();

    const double length = initial.cameraPoseInverses()[0].translation().length();
    // If camera 0's translation has length 500, s is 0.002 and the scaled translation has length
    // 1.
    const double s = cfNormalizingLengthScale(length);
    Params start = cfScaleCalibrationParams(initial, s);

    // Each camera's image points centred and scaled on their own (from its Z-rotation plates, or
    // its arbitrary ones when it sees none), its model re-mapped to take them.
    std::vector<std::vector<ccVector<2>>> images(n);
    cfAppendCameraImages(zRotationGroups, images);
    std::vector<std::vector<ccVector<2>>> arbitraryImages(n);
    cfAppendCameraImages(arbitraryGroups, arbitraryImages);
    std::vector<ccXform<2>> N(n);
    std::vector<ccPhysicalAtZEquals1FromImageParams> models =
        initial.physicalAtZEquals1FromImageParams();
    for (size_t i = 0; i < n; ++i) {
        N[i] = cfCameraNormalizingXform(images[i].empty() ? arbitraryImages[i] : images[i], false);
        // The inverse makes the model undo the normalisation before it applies its own mapping, so
        // the viewing rays stay the same. If N takes an image coordinate 500 to 2, the new model
        // first takes 2 back to 500. The data below must be normalised with these same N.
        models[i] = models[i].mapRight(N[i].inverse());
    }
    start.physicalAtZEquals1FromImageParams(models);

    ccMulticameraZRotationGroupsWeighted zData = zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted aData = arbitraryGroups;
    cfNormalizePlateData(zData, aData, N, s, std::vector<double>(n, 1.0));

    Params refined;
    cfRefineCameraPoseMulticameraSubsampled(zData, aData, start, refined);

    // Back to the caller's lengths and image coordinates. The models are fixed, so the caller's
    // own are returned rather than their round trip through N; the heights likewise.
    Params result = cfScaleCalibrationParams(refined, 1.0 / s);
    result.physicalAtZEquals1FromImageParams(initial.physicalAtZEquals1FromImageParams());
    // Must follow the scaling by 1 / s, which would otherwise change the restored heights again.
    cfRestoreZRotationHeights(zRotationGroups, result);
    out = std::move(result);
}

void cfRefineCameraPoseMulticameraSubsampled(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups, const Params& initial,
    Params& out) {
    // The limit is inclusive: lists of 100 and 40 records give a single run, while one list of 101
    // gives a subset run first.
    cfSubsampledRefinement(zRotationGroups, arbitraryGroups, initial, kSubsetLimit, out,
                           cfRunCameraPoseMulticameraSolver);
}

void cfRunCameraPoseMulticameraSolver(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                      const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
                                      const Params& initial, Params& out) {
    // The emptiness test comes first so that pose 0 can be read. Pose 0 has no parameters in the
    // vector, so the run cannot move it and it has to be the identity from the start.
    if (initial.calibrationPlatePoses().empty() ||
        !cfRealEq(initial.calibrationPlatePoses()[0].xform(), ccXform<3>(), 1e-15)) {
        throw ccInvariantFailure(L"Z-rotation pose 0 is not the identity");
    }
    cfRequireRigPoseShapes(zRotationGroups, arbitraryGroups, initial);
    const long n = static_cast<long>(initial.physicalAtZEquals1FromImageParams().size());
    const long nZ = static_cast<long>(zRotationGroups.size());
    const long nA = static_cast<long>(arbitraryGroups.size());
    // For example, 2 cameras, 3 Z-rotation groups and 1 arbitrary group give 12 + 6 + 6 = 24
    // parameters.
    const long m = cfCameraPoseParamCount(n, nZ, nA);

    ccProgressTrackerBlock block(
        cfSolverEvaluationWork(
            cfObservationCount(zRotationGroups) + cfObservationCount(arbitraryGroups), m),
        ccProgressEstimateKind::eExpected);
    const auto makeSolver = [m] { return cfLevMarSolver<Solver>(m, m, kPoseRun); };
    // The estimation pass leaves before a solver is built. It still fills out, because the layers
    // around this run go on to undo their scaling on that result.
    if (block.estimateOnly()) {
        block.reportWork(cfExpectedPoseRunEvaluations(static_cast<double>(nZ + nA)));
        out = initial;
        return;
    }
    Solver solver = makeSolver();
    // This replaces the limit of 200 set at construction, so it has to come after it. Camera 0's
    // distortion model decides for the whole rig, even when other cameras use different ones.
    solver.nIter(cfCameraPoseSolverIterationLimit(
        initial.physicalAtZEquals1FromImageParams()[0].distModel()));

    ccNMMatrix x;
    std::vector<int32_t> cameraIndices;
    std::vector<int32_t> arbitraryIndices;
    // A camera or arbitrary pose takes 6 numbers in x, too few for a translation and a whole
    // quaternion. The index vectors hold what is needed to rebuild the rotations, so they must
    // stay with the x they were made for.
    cfCameraPoseParamsToVector(initial, x, cameraIndices, arbitraryIndices);

    // One baseline per block: a block's parameters move only its own observations.
    const std::vector<bool> recompute = ccPlateRigLayout::poseOnly(n, nZ, nA).baselineFlags();

    solver.setX(x);
    // The solver gets its own problem data and the indices belonging to x here, before minimize
    // evaluates anything.
    solver.setProblem(zRotationGroups, arbitraryGroups, initial, cameraIndices, arbitraryIndices);
    solver.recomputeYVals(recompute);
    solver.minimize();

    // The indices are read back from the solver, not taken from the local vectors, so that they
    // belong to its final x. The initial params supply what x does not hold, such as the intrinsic
    // models.
    cfCameraPoseParamsFromVector(solver.getX(), solver.cameraIndices(), solver.arbitraryIndices(),
                                 solver.fixedZ(), initial, out);
}

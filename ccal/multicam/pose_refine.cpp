#include "ccal/multicam/pose_refine.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "ccal/multicam/data_scale.h"
#include "ccal/multicam/pose_solver.h"
#include "ccal/platerig/quaternion_chart.h"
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

// The chart of a pose's rotation for the run (cfQuaternionChart, which the run then keeps) and
// its translation. A pose's stored index need not name a component equal to 1 (a quaternion
// built from a matrix has index 0 whatever its components), and a half turn has q0 = 0.
int32_t packPose(const cc3QuaternionXform& pose, ccNMMatrix& x, long k) {
    const ccQuaternionChart chart = cfQuaternionChart(pose.quaternion());
    for (int j = 0; j < 3; ++j) {
        x(k + j, 0) = chart.values[static_cast<size_t>(j)];
        x(k + 3 + j, 0) = pose.translation()[j];
    }
    return static_cast<int32_t>(chart.index);
}

void requireShapes(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                   const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
                   const Params& initial) {
    const size_t n = initial.physicalAtZEquals1FromImageParams().size();
    if (initial.cameraPoseInverses().size() != n) {
        throw ccInvariantFailure(L"camera poses and intrinsic models differ in number");
    }
    if (zRotationGroups.empty() ||
        initial.calibrationPlatePoses().size() != zRotationGroups.size()) {
        throw ccInvariantFailure(L"Z-rotation poses and groups differ in number");
    }
    if (initial.arbitraryCalibrationPlatePoses().size() != arbitraryGroups.size()) {
        throw ccInvariantFailure(L"arbitrary poses and groups differ in number");
    }
    for (const auto& group : zRotationGroups) {
        if (group.first.size() != n) {
            throw ccInvariantFailure(L"a Z-rotation group does not hold one list per camera");
        }
    }
    for (const auto& group : arbitraryGroups) {
        if (group.size() != n) {
            throw ccInvariantFailure(L"an arbitrary group does not hold one list per camera");
        }
    }
}

}  // namespace

void cfRefineCameraPoseMulticamera(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                   const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
                                   const Params& initial, Params& out) {
    requireShapes(zRotationGroups, arbitraryGroups, initial);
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
    requireShapes(zRotationGroups, arbitraryGroups, initial);
    const size_t n = initial.physicalAtZEquals1FromImageParams().size();

    const double length = initial.cameraPoseInverses()[0].translation().length();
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
    cfRestoreZRotationHeights(zRotationGroups, result);
    out = std::move(result);
}

void cfRefineCameraPoseMulticameraSubsampled(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups, const Params& initial,
    Params& out) {
    cfSubsampledRefinement(zRotationGroups, arbitraryGroups, initial, kSubsetLimit, out,
                           cfRunCameraPoseMulticameraSolver);
}

void cfRunCameraPoseMulticameraSolver(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                      const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
                                      const Params& initial, Params& out) {
    if (initial.calibrationPlatePoses().empty() ||
        !cfRealEq(initial.calibrationPlatePoses()[0].xform(), ccXform<3>(), 1e-15)) {
        throw ccInvariantFailure(L"Z-rotation pose 0 is not the identity");
    }
    requireShapes(zRotationGroups, arbitraryGroups, initial);
    const long n = static_cast<long>(initial.physicalAtZEquals1FromImageParams().size());
    const long nZ = static_cast<long>(zRotationGroups.size());
    const long nA = static_cast<long>(arbitraryGroups.size());
    const long m = cfCameraPoseParamCount(n, nZ, nA);

    ccProgressTrackerBlock block(
        cfSolverEvaluationWork(
            cfObservationCount(zRotationGroups) + cfObservationCount(arbitraryGroups), m),
        ccProgressEstimateKind::eExpected);
    const auto makeSolver = [m] { return cfLevMarSolver<Solver>(m, m, kPoseRun); };
    if (block.estimateOnly()) {
        block.reportWork(cfExpectedPoseRunEvaluations(static_cast<double>(nZ + nA)));
        out = initial;
        return;
    }
    Solver solver = makeSolver();
    solver.nIter(cfCameraPoseSolverIterationLimit(
        initial.physicalAtZEquals1FromImageParams()[0].distModel()));

    ccNMMatrix x(m, 1);
    std::vector<int32_t> cameraIndices;
    for (long i = 0; i < n; ++i) {
        cameraIndices.push_back(
            packPose(initial.cameraPoseInverses()[static_cast<size_t>(i)], x, 6 * i));
    }
    for (long g = 1; g < nZ; ++g) {
        const cc3ZRotationXform& pose = initial.calibrationPlatePoses()[static_cast<size_t>(g)];
        const long k = 6 * n + 3 * (g - 1);
        x(k, 0) = std::tan(pose.angle() / 2.0);
        x(k + 1, 0) = pose.translation().x();
        x(k + 2, 0) = pose.translation().y();
    }
    std::vector<int32_t> arbitraryIndices;
    for (long a = 0; a < nA; ++a) {
        arbitraryIndices.push_back(
            packPose(initial.arbitraryCalibrationPlatePoses()[static_cast<size_t>(a)], x,
                     m - 6 * nA + 6 * a));
    }

    // One baseline per block: a block's parameters move only its own observations.
    std::vector<bool> recompute(static_cast<size_t>(m), false);
    for (long i = 0; i < n; ++i) {
        recompute[static_cast<size_t>(6 * i)] = true;
    }
    for (long g = 1; g < nZ; ++g) {
        recompute[static_cast<size_t>(6 * n + 3 * (g - 1))] = true;
    }
    for (long a = 0; a < nA; ++a) {
        recompute[static_cast<size_t>(m - 6 * nA + 6 * a)] = true;
    }

    solver.setX(x);
    solver.setProblem(zRotationGroups, arbitraryGroups, initial, cameraIndices, arbitraryIndices);
    solver.recomputeYVals(recompute);
    solver.minimize();

    cfCameraPoseParamsFromVector(solver.getX(), solver.cameraIndices(), solver.arbitraryIndices(),
                                 solver.fixedZ(), initial, out);
}

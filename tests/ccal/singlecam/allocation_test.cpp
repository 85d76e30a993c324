// The solvers' evaluations must not allocate per correspondence: the heap is counted by the
// replacement of the global allocation functions linked into this executable
// (support/heap_count).
#include <gtest/gtest.h>

#include "ccal/singlecam/distortion_solvers.h"
#include "solver_fixture.h"
#include "support/heap_count/heap_count.h"

namespace {

using namespace cctest;

long allocationsPerEvaluation(Model m, const std::vector<ccWeightedCorrespondence2D3D>& V,
                              const ccCameraCalibrationParams& at) {
    cc3DCalibrationDistortionSolver solver(m, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true, false);
    ccNMMatrix x;
    long u = 0;
    cfCameraCalibrationParamsToVector(at, x, u);
    solver.correspondences(V);
    solver.unitValIndex(u);
    ccNMMatrix y(x.rows(), 1);
    solver.Func(x, y);  // first use: per-thread scratch storage settles
    return heapAllocationsOf([&] { solver.Func(x, y); });
}

TEST(DistortionSolverAllocations, EvaluationCostDoesNotGrowWithTheCorrespondences) {
    for (const Model m : libraryModels()) {
        SCOPED_TRACE(static_cast<int>(m));
        const NormalisedProblem problem = normalisedProblem(makeSingleCameraWorld(m));
        std::vector<ccWeightedCorrespondence2D3D> twice = problem.V;
        twice.insert(twice.end(), problem.V.begin(), problem.V.end());
        const ccCameraCalibrationParams at = perturbed(problem.truth, 0.01);
        EXPECT_EQ(allocationsPerEvaluation(m, problem.V, at),
                  allocationsPerEvaluation(m, twice, at));
    }
}

}  // namespace

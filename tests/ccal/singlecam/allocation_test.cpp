// The solvers' evaluations must not allocate per correspondence: the heap is counted here by
// replacing the global allocation functions of this test executable.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ccal/singlecam/distortion_solvers.h"
#include "solver_fixture.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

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
    const long before = allocations.load();
    solver.Func(x, y);
    return allocations.load() - before;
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

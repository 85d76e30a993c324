// The multi-plate calibration of one camera (coarse stage and refinement) on 10, 20 and 40 views
// of a 12 x 9 plate with 0.1 px noise: half the views Z-rotation plates (the reference plate
// included), half arbitrary plates. Also one analytic and one finite-difference evaluation of
// the solver's function, the unit a Jacobian column is made of.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>

#include "ccal/multiplate/multiplate_refine.h"
#include "ccal/multiplate/multiplate_solvers.h"
#include "support/multiplate_world.h"

namespace {

using Defs = cc2XformCalib2Defs;

const cctest::MultiplateRig& rig(cctest::Model model, int views) {
    static std::map<std::pair<int, int>, cctest::MultiplateRig> rigs;
    const auto key = std::make_pair(static_cast<int>(model), views);
    auto it = rigs.find(key);
    if (it == rigs.end()) {
        const int zRotation = (views + 1) / 2;
        it = rigs.emplace(key, cctest::makeMultiplateRig({.model = model,
                                                          .zRotationPlates = zRotation,
                                                          .arbitraryPlates = views - zRotation,
                                                          .noisePx = 0.1}))
                 .first;
    }
    return it->second;
}

void calibrate(benchmark::State& state, cctest::Model model) {
    const cctest::MultiplateRig& r = rig(model, static_cast<int>(state.range(0)));
    const ccMultiplateZRotationPlates z = r.zRotationPlatesUnweighted();
    const ccMultiplateArbitraryPlates a = r.arbitraryPlatesUnweighted();
    for (auto _ : state) {
        ccCameraCalibrationMultiplateZRotationAndArbitraryParams out;
        cfComputeCalibrationMultiplateZRotationAndArbitrary_internal(model, z, a, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["views"] = static_cast<double>(state.range(0));
}

void BM_CalibrateRadial1(benchmark::State& state) {
    calibrate(state, Defs::eRadial1Param);
}
BENCHMARK(BM_CalibrateRadial1)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

void BM_CalibrateSinTan(benchmark::State& state) {
    calibrate(state, Defs::eSinTan);
}
BENCHMARK(BM_CalibrateSinTan)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

// One evaluation of the function: over every observation (i = -1), or over one plate's (i in
// that plate's block, as for a Jacobian column).
void evaluate(benchmark::State& state, cctest::Model model, bool onePlate) {
    const cctest::MultiplateRig& r = rig(model, 40);
    const ccMultiplateLayout layout(model, false, static_cast<long>(r.zRotationPlates.size()),
                                    static_cast<long>(r.arbitraryPlates.size()));
    cc3DCalibrationMultiplateZRotationAndArbitrarySolver solver(
        layout.n, layout.n, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true, true);
    solver.data().model = model;
    solver.data().setPlates(r.zRotationPlates, r.arbitraryPlates);
    solver.data().cameraUnitValIndices = {r.truth.cameraPoseInverse.quaternion().unitValIndex()};
    for (const cc3QuaternionXform& pose : r.truth.arbitraryCalibrationPlatePoses) {
        solver.data().arbitraryUnitValIndices.push_back(pose.quaternion().unitValIndex());
    }
    ccNMMatrix x;
    cfMultiplateParamsToVector(r.truth, false, x);
    ccNMMatrix y(layout.n, 1);
    const long i = onePlate ? layout.zBlock(1) : -1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(solver.FuncI(x, y, i));
    }
}

void BM_EvaluateAnalyticAllPlates(benchmark::State& state) {
    evaluate(state, Defs::eRadial1Param, false);
}
BENCHMARK(BM_EvaluateAnalyticAllPlates)->Unit(benchmark::kMicrosecond);

void BM_EvaluateAnalyticOnePlate(benchmark::State& state) {
    evaluate(state, Defs::eRadial1Param, true);
}
BENCHMARK(BM_EvaluateAnalyticOnePlate)->Unit(benchmark::kMicrosecond);

void BM_EvaluateDifferencesAllPlates(benchmark::State& state) {
    evaluate(state, Defs::eSinTan, false);
}
BENCHMARK(BM_EvaluateDifferencesAllPlates)->Unit(benchmark::kMicrosecond);

void BM_EvaluateDifferencesOnePlate(benchmark::State& state) {
    evaluate(state, Defs::eSinTan, true);
}
BENCHMARK(BM_EvaluateDifferencesOnePlate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Single-camera calibration from 2D-3D correspondences: the coarse estimate, one refinement (from
// a start 0.5 % off the truth) and the full pipeline (coarse estimate, distortion search on a
// subset of 333, plate alternatives, final refinement), on about 300 and about 3000
// correspondences of three plates at different heights and tilts with 0.1 px noise, for the
// analytic eRadial1Param model and the numerically differentiated eSinTan model. Also one
// evaluation of each solver function, the unit of which the solver's Jacobian is made.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>

#include "ccal/single_camera.h"
#include "ccal/singlecam/distortion_solvers.h"
#include "support/single_camera_world.h"

namespace {

using Defs = cc2XformCalib2Defs;

// 3 plates of 10 x 10 (about 300 points) or 32 x 32 (about 3000) over the same area.
const cctest::SingleCameraWorld& world(cctest::Model model, int points) {
    static std::map<std::pair<int, int>, cctest::SingleCameraWorld> worlds;
    const auto key = std::make_pair(static_cast<int>(model), points);
    auto it = worlds.find(key);
    if (it == worlds.end()) {
        cctest::SingleCameraWorldOptions options;
        options.noisePx = 0.1;
        options.gridX = options.gridY = points >= 3000 ? 32 : 10;
        options.pitch = 360.0 / (options.gridX - 1);
        it = worlds.emplace(key, cctest::makeSingleCameraWorld(model, options)).first;
    }
    return it->second;
}

ccCameraCalibrationParams nearTruth(const cctest::SingleCameraWorld& w) {
    // The same relative moves as the tests' perturbed start, written out: scales, principal
    // point, distortion and pose a little off.
    ccCameraCalibrationParams start = w.truth;
    ccPhysicalAtZEquals1FromImageParams model = start.physicalAtZEquals1FromImageParams();
    const ccPair<double> s = model.cameraScale();
    model.cameraScale(ccPair<double>(s.first() * 1.005, s.second() * 0.9965));
    model.cameraTranslation(model.cameraTranslation() + ccVector<2>(0.0025, -0.002));
    std::vector<double> P = model.lensDistParams();
    for (double& p : P) {
        p *= 1.005;
    }
    model.lensDistParams(P);
    start.physicalAtZEquals1FromImageParams(model);
    return start;
}

void setCounters(benchmark::State& state, const cctest::SingleCameraWorld& w,
                 const ccCameraCalibrationParams& out) {
    state.counters["correspondences"] = static_cast<double>(w.V.size());
    state.counters["rms_px"] = cfWeightedRMSImageError(w.V, out);
}

void coarse(benchmark::State& state, cctest::Model model) {
    const cctest::SingleCameraWorld& w = world(model, static_cast<int>(state.range(0)));
    const std::vector<ccCorrespondence2D3D> pairs = cctest::unweighted(w.V);
    ccCameraCalibrationParams out;
    for (auto _ : state) {
        cfCameraCalibrationParamsCoarse(model, pairs, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["correspondences"] = static_cast<double>(w.V.size());
}

void refine(benchmark::State& state, cctest::Model model) {
    const cctest::SingleCameraWorld& w = world(model, static_cast<int>(state.range(0)));
    const ccCameraCalibrationParams start = nearTruth(w);
    ccCameraCalibrationParams out;
    for (auto _ : state) {
        cfRefineCameraCalibrationParams(w.V, start, out);
        benchmark::DoNotOptimize(out);
    }
    setCounters(state, w, out);
}

void pipeline(benchmark::State& state, cctest::Model model) {
    const cctest::SingleCameraWorld& w = world(model, static_cast<int>(state.range(0)));
    ccCameraCalibrationParams out;
    for (auto _ : state) {
        cfComputeCalibrationSingleCamera_internal(model, w.V, w.plates, w.plateXforms, out);
        benchmark::DoNotOptimize(out);
    }
    setCounters(state, w, out);
}

void evaluate(benchmark::State& state, cctest::Model model) {
    const cctest::SingleCameraWorld& w = world(model, static_cast<int>(state.range(0)));
    cc3DCalibrationDistortionSolver solver(model, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true,
                                           false);
    ccNMMatrix x;
    long u = 0;
    cfCameraCalibrationParamsToVector(nearTruth(w), x, u);
    solver.correspondences(w.V);
    solver.unitValIndex(u);
    ccNMMatrix y(x.rows(), 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(solver.Func(x, y));
    }
    state.counters["correspondences"] = static_cast<double>(w.V.size());
}

void BM_CoarseRadial1(benchmark::State& s) {
    coarse(s, Defs::eRadial1Param);
}
void BM_CoarseSinTan(benchmark::State& s) {
    coarse(s, Defs::eSinTan);
}
void BM_RefineRadial1(benchmark::State& s) {
    refine(s, Defs::eRadial1Param);
}
void BM_RefineSinTan(benchmark::State& s) {
    refine(s, Defs::eSinTan);
}
void BM_PipelineRadial1(benchmark::State& s) {
    pipeline(s, Defs::eRadial1Param);
}
void BM_PipelineSinTan(benchmark::State& s) {
    pipeline(s, Defs::eSinTan);
}
void BM_EvaluateRadial1(benchmark::State& s) {
    evaluate(s, Defs::eRadial1Param);
}
void BM_EvaluateSinTan(benchmark::State& s) {
    evaluate(s, Defs::eSinTan);
}

BENCHMARK(BM_CoarseRadial1)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoarseSinTan)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvaluateRadial1)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvaluateSinTan)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefineRadial1)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefineSinTan)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PipelineRadial1)->Arg(300)->Arg(3000)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PipelineSinTan)->Arg(300)->Arg(3000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

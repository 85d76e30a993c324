// The single-camera pipeline and one refinement for every distortion model on about 300
// correspondences (three plates of 10 x 10 at different heights and tilts, 0.1 px noise): the
// time per model, the RMS reached and the solver's work. The models refined in the image error
// (eSinTan, eLensDistData, eRadial2ParamProjection, eRadial2Param) are the ones whose cost the
// image-error derivatives and the objective-judged solver change.
#include <benchmark/benchmark.h>

#include <map>

#include "ccal/single_camera.h"
#include "support/single_camera_world.h"

namespace {

const cctest::SingleCameraWorld& world(cctest::Model model) {
    static std::map<int, cctest::SingleCameraWorld> worlds;
    auto it = worlds.find(static_cast<int>(model));
    if (it == worlds.end()) {
        cctest::SingleCameraWorldOptions options;
        options.noisePx = 0.1;
        options.gridX = options.gridY = 10;
        options.pitch = 40.0;
        it = worlds.emplace(static_cast<int>(model), cctest::makeSingleCameraWorld(model, options))
                 .first;
    }
    return it->second;
}

void BM_Pipeline(benchmark::State& state) {
    const cctest::Model model = static_cast<cctest::Model>(state.range(0));
    const cctest::SingleCameraWorld& w = world(model);
    ccCameraCalibrationParams out;
    for (auto _ : state) {
        cfComputeCalibrationSingleCamera_internal(model, w.V, w.plates, w.plateXforms, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["correspondences"] = static_cast<double>(w.V.size());
    state.counters["rms_px"] = cfWeightedRMSImageError(w.V, out);
    state.counters["truth_rms_px"] = cfWeightedRMSImageError(w.V, w.truth);
    state.counters["mapping_px"] =
        cctest::mappingErrorPx(out.physicalAtZEquals1FromImageParams(),
                               w.truth.physicalAtZEquals1FromImageParams(), w.camera);
}

// The same with "also try uniform scale" switched on: the search runs the uniform-scale,
// zero-skew refinement beside the full one.
void BM_PipelineAlsoUniform(benchmark::State& state) {
    cfSetAlsoTryUniformScaleCalibration(true);
    BM_Pipeline(state);
    cfSetAlsoTryUniformScaleCalibration(false);
}

// Every library model by its value: 1 sin-tan, 2 lens data, 4 none, 5 radial 1, 9 radial XY,
// 12 radial 2 projection, 13 radial 2.
BENCHMARK(BM_Pipeline)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(5)
    ->Arg(9)
    ->Arg(12)
    ->Arg(13)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(BM_PipelineAlsoUniform)
    ->Arg(1)
    ->Arg(2)
    ->Arg(12)
    ->Arg(13)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

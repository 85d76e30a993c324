// Cost of the telecentric calibrations over the number of plate points: the closed-form
// weighted calibration (one pass for the fit, one for the report), the kernel calibration of the
// unweighted form (the same plus the record conversions), and the calibration with known
// intrinsics, whose solver evaluates the squared error ten times per function evaluation.
#include <benchmark/benchmark.h>

#include <vector>

#include "ccal/telecentric.h"
#include "support/telecentric_world.h"

namespace {

cctest::TelecentricWorld world(benchmark::State& state) {
    return cctest::makeTelecentricWorld(
        {.poses = 5, .skew = 0.4, .noisePx = 0.1, .grid = static_cast<int>(state.range(0))});
}

void setPoints(benchmark::State& state, const cctest::TelecentricWorld& w) {
    state.counters["points"] = static_cast<double>(w.views.size() * w.views[0].size());
}

void BM_TelecentricWeighted(benchmark::State& state) {
    const cctest::TelecentricWorld w = world(state);
    std::vector<double> rms;
    std::vector<double> max;
    cc2XformCalib2 result;
    for (auto _ : state) {
        cfCalibrateTelecentricCamera(w.views, w.poses, ccCalibrateTelecentricCameraParams(), rms,
                                     max, result);
        benchmark::DoNotOptimize(rms.data());
    }
    setPoints(state, w);
}
BENCHMARK(BM_TelecentricWeighted)->Arg(9)->Arg(31)->Arg(101)->Unit(benchmark::kMicrosecond);

void BM_TelecentricUnweighted(benchmark::State& state) {
    const cctest::TelecentricWorld w = world(state);
    const auto planar = w.planarViews();
    std::vector<double> rms;
    std::vector<double> max;
    cc2XformCalib2 result;
    for (auto _ : state) {
        cfCalibrateTelecentricCamera(planar, w.poses, ccCalibrateTelecentricCameraParams(), rms,
                                     max, result);
        benchmark::DoNotOptimize(rms.data());
    }
    setPoints(state, w);
}
BENCHMARK(BM_TelecentricUnweighted)->Arg(9)->Arg(31)->Arg(101)->Unit(benchmark::kMicrosecond);

void BM_TelecentricKnownIntrinsics(benchmark::State& state) {
    const cctest::TelecentricWorld w = world(state);
    std::vector<double> rms;
    std::vector<double> max;
    cc2XformCalib2 result;
    for (auto _ : state) {
        cfCalibrateTelecentricCamera(w.views, w.poses, ccCalibrateTelecentricCameraParams(),
                                     w.camera.intrinsic(), rms, max, result);
        benchmark::DoNotOptimize(rms.data());
    }
    setPoints(state, w);
}
BENCHMARK(BM_TelecentricKnownIntrinsics)->Arg(9)->Arg(31)->Arg(101)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Cost of the line-scan camera: one client -> image mapping (the lens inverse included), one
// image -> client mapping, and a whole fit of a few hundred correspondences, exact and noisy.
#include <benchmark/benchmark.h>

#include <vector>

#include "ccal/line_scan.h"
#include "support/line_scan_world.h"

namespace {

// The camera is built on the first call and shared by every benchmark here. Each of them calls
// this before its timed loop, so the construction is never measured.
const cctest::SyntheticLineScanCamera& camera() {
    static const cctest::SyntheticLineScanCamera c =
        cctest::makeLineScanCamera(cctest::LineScanSetup{});
    return c;
}

void BM_ClientToImage(benchmark::State& state) {
    // The lambda lets the transform be const once it is filled in. The construct call comes first,
    // and the camera parameters are then set on the initialised struct.
    const clnsc_xformLineScan x = [] {
        clnsc_xformLineScan r{};
        clnsc_xformLineScan_construct(&r);
        r.cameraParams = camera().params();
        return r;
    }();
    const cctest::LineScanData data = cctest::observeLineScanGrid(camera());
    std::size_t i = 0;
    for (auto _ : state) {
        // The grid's size is not fixed here, so the index wraps by modulo; this needs at least one
        // observation.
        const ccVector<2>& c = data.client[i++ % data.client.size()];
        const cmath_vect in{c.x(), c.y()};
        cmath_vect out{};
        benchmark::DoNotOptimize(clnsc_xformLineScan_mapPoint(&x, &in, &out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ClientToImage);

void BM_ImageToClient(benchmark::State& state) {
    const clnsc_xformLineScan x = [] {
        clnsc_xformLineScan r{};
        clnsc_xformLineScan_construct(&r);
        r.cameraParams = camera().params();
        // Apart from the input points, this flag is the only difference from BM_ClientToImage:
        // with w2i at 0 the same mapPoint call runs from image to client.
        r.w2i = 0;
        return r;
    }();
    const cctest::LineScanData data = cctest::observeLineScanGrid(camera());
    std::size_t i = 0;
    for (auto _ : state) {
        const ccVector<2>& p = data.image[i++ % data.image.size()];
        const cmath_vect in{p.x(), p.y()};
        cmath_vect out{};
        benchmark::DoNotOptimize(clnsc_xformLineScan_mapPoint(&x, &in, &out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ImageToClient);

// range(0): noise in hundredths of a pixel.
void BM_Fit(benchmark::State& state) {
    // The integer argument is divided by 100, so 10 means 0.1 px and 0 gives exact data. The
    // observations are made once, and every iteration fits the same set.
    const cctest::LineScanData data = cctest::observeLineScanGrid(
        camera(), 25.0, 3000.0, static_cast<double>(state.range(0)) / 100.0, 3);
    for (auto _ : state) {
        // The constructor performs the whole fit, so building the object is the work being timed.
        cc2XformLineScan x(data.image, data.client);
        benchmark::DoNotOptimize(x.lineScan());
    }
    state.counters["points"] = static_cast<double>(data.image.size());
}
BENCHMARK(BM_Fit)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

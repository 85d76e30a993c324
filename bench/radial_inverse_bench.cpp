// The two-coefficient radial inverse per radius: from the coefficients each time, and prepared
// once per coefficient pair (the turning point computed once), with and without its implicit
// derivatives, for barrel and pincushion coefficients over radii up to 0.8.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/kernel/distortion_inverse.h"

namespace {

// Midpoints of 256 equal cells over 0 to 0.8: i = 0 gives 0.0015625 and i = 255 gives 0.7984375,
// so neither end is sampled. The count has to match the & 255 mask in the timing loops.
std::vector<double> radii() {
    std::vector<double> r;
    for (int i = 0; i < 256; ++i) {
        r.push_back(0.8 * (i + 0.5) / 256.0);
    }
    return r;
}

// Argument 0 selects (-0.2, 0.05), any other value (0.3, 0.1). The two tests must agree, or k1 and
// k2 would come from different pairs.
void coefficients(const benchmark::State& state, double& k1, double& k2) {
    k1 = state.range(0) == 0 ? -0.2 : 0.3;
    k2 = state.range(0) == 0 ? 0.05 : 0.1;
}

void BM_Plain(benchmark::State& state) {
    double k1 = 0.0, k2 = 0.0;
    coefficients(state, k1, k2);
    const std::vector<double> r = radii();
    std::size_t i = 0;
    for (auto _ : state) {
        double rho = 0.0;
        // The mask wraps the index, so iteration 256 reads r[0] again without a division or branch
        // in the timed loop.
        benchmark::DoNotOptimize(ccal_xformCalib2_inv2ParamRadial_(k1, k2, r[i++ & 255], &rho));
        benchmark::DoNotOptimize(rho);
    }
}

void BM_Prepared(benchmark::State& state) {
    double k1 = 0.0, k2 = 0.0;
    coefficients(state, k1, k2);
    ccal_xformCalib2_radial2Inverse inverse{};
    // Prepared before the loop, so the reported time per iteration leaves this cost out, while
    // BM_Plain starts from k1 and k2 in every call.
    ccal_xformCalib2_radial2InversePrepare(k1, k2, &inverse);
    const std::vector<double> r = radii();
    std::size_t i = 0;
    for (auto _ : state) {
        double rho = 0.0;
        benchmark::DoNotOptimize(
            ccal_xformCalib2_radial2InverseApply(inverse, r[i++ & 255], &rho, nullptr));
        benchmark::DoNotOptimize(rho);
    }
}

void BM_PreparedWithDerivatives(benchmark::State& state) {
    double k1 = 0.0, k2 = 0.0;
    coefficients(state, k1, k2);
    ccal_xformCalib2_radial2Inverse inverse{};
    ccal_xformCalib2_radial2InversePrepare(k1, k2, &inverse);
    const std::vector<double> r = radii();
    std::size_t i = 0;
    for (auto _ : state) {
        double rho = 0.0;
        double d[3];
        benchmark::DoNotOptimize(
            ccal_xformCalib2_radial2InverseApply(inverse, r[i++ & 255], &rho, d));
        // Consuming the array keeps the derivative results observable to the optimiser.
        benchmark::DoNotOptimize(d);
    }
}

BENCHMARK(BM_Plain)->Arg(0)->Arg(1);
BENCHMARK(BM_Prepared)->Arg(0)->Arg(1);
BENCHMARK(BM_PreparedWithDerivatives)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();

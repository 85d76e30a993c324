// Cost of the distortion inverses per call, over a spread of radii typical of a camera model's
// Z = 1 plane. Every solver evaluation calls them once per correspondence.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "platform/kernel/distortion_inverse.h"
#include "platform/kernel/lens_dist.h"
#include "platform/kernel/polynomial.h"

namespace {

// 256 evenly spaced radii, from maximum / 256 up to maximum itself; zero is left out. The callers
// wrap their index with & 255, which relies on this exact count.
std::vector<double> radii(double maximum) {
    std::vector<double> r;
    for (int i = 1; i <= 256; ++i) {
        r.push_back(maximum * i / 256.0);
    }
    return r;
}

void BM_InverseRadial(benchmark::State& state) {
    // Argument 0 takes coefficients of opposite sign, argument 1 two positive ones.
    const double k1 = state.range(0) == 0 ? -0.2 : 0.3;
    const double k2 = state.range(0) == 0 ? 0.05 : 0.1;
    const std::vector<double> r = radii(0.8);
    std::size_t i = 0;
    for (auto _ : state) {
        double rho = 0.0;
        // One call per iteration, so the reported time is the cost of a single inverse averaged
        // over the radii. Both the return value and the output variable are kept alive, or the
        // compiler could drop work.
        benchmark::DoNotOptimize(ccal_xformCalib2_inv2ParamRadial_(k1, k2, r[i++ & 255], &rho));
        benchmark::DoNotOptimize(rho);
    }
}
BENCHMARK(BM_InverseRadial)->Arg(0)->Arg(1);

void BM_InverseSinTan(benchmark::State& state) {
    // {1, 1, 1, 1}; the coarse start's shape {s, 1, s, 1}; a sine that turns inside the field.
    const std::array<std::array<double, 4>, 3> params = {
        {{1, 1, 1, 1}, {0.5, 1, 0.5, 1}, {0.3, 1, 1, 1 / 3.0}}};
    // The argument indexes the three sets directly, so the registered values must stay within 0 to
    // 2.
    const auto& p = params[state.range(0)];
    const std::vector<double> r = radii(0.8);
    std::size_t i = 0;
    for (auto _ : state) {
        double theta = 0.0;
        benchmark::DoNotOptimize(
            ccal_xformCalib2_invSinTan_(p[0], p[1], p[2], p[3], r[i++ & 255], &theta));
        benchmark::DoNotOptimize(theta);
    }
}
BENCHMARK(BM_InverseSinTan)->Arg(0)->Arg(1)->Arg(2);

void BM_SolveCubic(benchmark::State& state) {
    // Taking the cubic as x + k x^3 = c, k = 0.2 gives one real root. With k = -0.2 the left side
    // peaks at about 0.861 near x = 1.29, so every c up to 0.8 has three real roots to choose
    // from.
    const double k = state.range(0) == 0 ? 0.2 : -0.2;
    const std::vector<double> c = radii(0.8);
    std::size_t i = 0;
    for (auto _ : state) {
        double x = 0.0;
        benchmark::DoNotOptimize(cmath_solveForYEqualsXPlusXXXKMinusC(c[i++ & 255], k, &x));
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_SolveCubic)->Arg(0)->Arg(1);

void BM_LensDistortion(benchmark::State& state) {
    const std::array<double, 7> block{1.2e-3, -7e-4, -0.2, 0.05, -0.005, 0.01, -0.02};
    ccal_distData record{};
    // Set up once before timing; all iterations share the record.
    ccal_distData_init(&record, 2);
    const std::vector<double> r = radii(0.5);
    const bool inverse = state.range(0) == 1;
    std::size_t i = 0;
    for (auto _ : state) {
        const double t = r[i & 255];
        // Since 0.8^2 + 0.6^2 = 1, the point lies at distance t from the origin; y alternates in
        // sign. It is rebuilt on each pass because the call receives its address: i = 255 gives t
        // = 0.5 and the point (0.4, 0.3).
        cmath_vect point{t * 0.8, t * 0.6 * ((i & 1) ? 1.0 : -1.0)};
        ++i;
        if (inverse) {
            benchmark::DoNotOptimize(ccal_distData_lensi2w(block.data(), 7, &point, 0, &record, 0));
        } else {
            benchmark::DoNotOptimize(ccal_distData_lensw2i(block.data(), 7, &point, &record));
        }
        benchmark::DoNotOptimize(point);
    }
}
BENCHMARK(BM_LensDistortion)->Arg(0)->Arg(1);

void BM_SolvePolynomial(benchmark::State& state) {
    // The quintic of the two-coefficient radial inverse for k1 = -0.2, k2 = 0.1 at (0.3, 0.4),
    // divided by its leading coefficient, truncated to the degree benchmarked.
    const std::vector<double> quintic{-0.0016 / 0.009, 0.0144 / 0.009, -0.148 / 0.009,
                                      0.0904 / 0.009, 0.012 / 0.009};
    // The argument is the degree: the leading 1 is implied, so n stored numbers describe a
    // polynomial of degree n. It can't exceed 5, the length of the source list.
    const std::vector<double> coefficients(quintic.begin(), quintic.begin() + state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(cfSolvePolynomial(coefficients));
    }
}
BENCHMARK(BM_SolvePolynomial)->Arg(2)->Arg(3)->Arg(5);

}  // namespace

BENCHMARK_MAIN();

// The planar multi-view calibration on the main entry point's workload: 10, 20 and 40 views of a
// 12 x 9 plate, exact and with 0.1 px of noise, for the radial and sine-tangent models.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/core/angle_vect.h"
#include "platform/core/calib2.h"
#include "platform/core/crsp_pair.h"

namespace {

using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

// Both coefficient lists end with the same two values, 0.004 and -0.003; only the leading part
// differs, four numbers for eSinTan and one otherwise. Any model other than eSinTan gets the
// three-entry list.
ccCalib2ParamsIntrinsic cameraOf(Model m) {
    std::vector<double> D = m == cc2XformCalib2Defs::eSinTan
                                ? std::vector<double>{0.6, 1.0, 0.4, 1.1, 0.004, -0.003}
                                : std::vector<double>{0.08, 0.004, -0.003};
    return ccCalib2ParamsIntrinsic(ccVector<2>(1012.5, 1007.25), 0.35, ccVector<2>(652.5, 498.25),
                                   m, D);
}

// A deterministic Gaussian stream (SplitMix64 and Box-Muller) for the noisy cases.
class Noise {
  public:
    // Each sample uses up two outputs of bits() and keeps only the cosine half of the Box-Muller
    // pair.
    double next() {
        // The added 0.5 keeps u1 above zero, so the logarithm stays finite. The smallest u1 is
        // 2^-54, which limits a sample's magnitude to about 8.65.
        const double u1 = (static_cast<double>(bits() >> 11) + 0.5) * 0x1.0p-53;
        const double u2 = (static_cast<double>(bits() >> 11) + 0.5) * 0x1.0p-53;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
    }

  private:
    uint64_t bits() {
        // Only this addition changes state_, wrapping modulo 2^64; the mixing below works on the
        // copy z and leaves the sequence undisturbed.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The fixed start gives each new Noise object the same stream, so every makeViews call with
    // equal arguments repeats its noise.
    uint64_t state_ = 1;
};

// `count` views of a 12 x 9 plate (50 mm pitch) at about 650 mm, tilted up to 0.5 rad.
std::vector<std::vector<ccCrspPairWeighted>> makeViews(Model m, int count, double noisePx) {
    const ccCalib2ParamsIntrinsic camera = cameraOf(m);
    Noise noise;
    std::vector<std::vector<ccCrspPairWeighted>> views;
    for (int i = 0; i < count; ++i) {
        // The tilt direction goes once round the circle over the whole set, so the pose of view i
        // depends on count: the step is 36 degrees for 10 views and 9 for 40.
        const double phase = 2.0 * M_PI * i / count;
        // Cycles through 0.15, 0.325 and 0.5 rad.
        const double tilt = 0.15 + 0.175 * (i % 3);
        const ccMatrix<3> R =
            cc3AngleVect(ccVector<3>(tilt * std::cos(phase), tilt * std::sin(phase), 0.3 * i))
                .matrix();
        const ccXform<3> pose(R, ccVector<3>(32.5 * std::cos(2.3 * i), 32.5 * std::sin(2.3 * i),
                                             650.0 * (1.0 + 0.1 * std::sin(1.7 * i))));
        std::vector<ccCrspPairWeighted> view;
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 12; ++x) {
                // Centres the plate on its own origin: x runs from -275 to 275 and y from -200 to
                // 200, with Z = 0 throughout.
                const ccVector<3> P((x - 5.5) * 50.0, (y - 4.0) * 50.0, 0.0);
                ccVector<2> pixel = cfCalib2Project(camera, pose, P);
                // The test comes before the noise is added, so the exact and noisy cases keep the
                // same points. A noisy pixel may therefore lie slightly outside the limits.
                if (pixel.x() < 0.0 || pixel.y() < 0.0 || pixel.x() > 1280.0 ||
                    pixel.y() > 1024.0) {
                    continue;
                }
                pixel += ccVector<2>(noisePx * noise.next(), noisePx * noise.next());
                view.emplace_back(pixel, P, 1.0);
            }
        }
        views.push_back(view);
    }
    return views;
}

void BM_PlanarInit(benchmark::State& state) {
    const Model m = static_cast<Model>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    // Benchmark arguments are integers, so the noise is passed in tenths of a pixel: 1 becomes 0.1
    // px.
    const double noise = state.range(2) * 0.1;
    const auto views = makeViews(m, count, noise);
    std::vector<double> err;
    std::vector<double> aux;
    for (auto _ : state) {
        // A new object in each iteration keeps one fit from starting at the result of the previous
        // one.
        cc2XformCalib2 cal;
        cal.init(views, err, aux, m);
        benchmark::DoNotOptimize(cal);
    }
    // Computed after the timed loop from what init left in err, so the accuracy counter adds
    // nothing to the measured time.
    double sum = 0.0;
    for (double e : err) {
        sum += e * e;
    }
    state.counters["rms_px"] = std::sqrt(sum / static_cast<double>(err.size()));
}

BENCHMARK(BM_PlanarInit)
    ->ArgNames({"model", "views", "noise_0.1px"})
    ->ArgsProduct({{cc2XformCalib2Defs::eRadial1Param, cc2XformCalib2Defs::eSinTan},
                   {10, 20, 40},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

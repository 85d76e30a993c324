// The point-ray accumulators as a solver evaluation uses them: per observation two plane terms
// into the camera's accumulator and two into the plate's, then the pose derivatives once.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/kernel/point_ray.h"

namespace {

// One synthetic measurement; w weights both of the plane terms that its ray gives.
struct Observation {
    cmath_vect3 point;
    cmath_vect3 ray;  // (mx, my, 1)
    double w;
};

// The fixed seed repeats the same sequence on each call, so the 300-observation set is the start
// of the 3000-observation one and the benchmarks share their data. Rays are drawn independently of
// the points, so no pose fits them; only the arithmetic cost matters here.
std::vector<Observation> makeObservations(int count) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Observation> observations;
    for (int k = 0; k < count; ++k) {
        // Braced initialisers evaluate left to right, which fixes the order of the six draws. The
        // weight stays between 1/26 and 1/24, so its divisor never comes near zero.
        observations.push_back({{u(rng), u(rng), 0.1 * u(rng)},
                                {0.3 * u(rng), 0.3 * u(rng), 1.0},
                                1.0 / (25.0 + u(rng))});
    }
    return observations;
}

void BM_PlanePair(benchmark::State& state) {
    const std::vector<Observation> observations = makeObservations(3000);
    const cmath_vect3 origin{0.0, 0.0, 0.0};
    for (auto _ : state) {
        for (const Observation& o : observations) {
            cmath_vect3 n1, n2;
            double d1, d2;
            c3d_computeBothCoordAxesPlanePerpsAndDots(&origin, &o.ray, &n1, &d1, &n2, &d2);
            // Without these two sinks the compiler could drop the computation, since nothing else
            // reads the planes.
            benchmark::DoNotOptimize(n1);
            benchmark::DoNotOptimize(n2);
        }
    }
    // An item is one observation, that is, a pair of planes.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(observations.size()));
}
BENCHMARK(BM_PlanePair);

// Both plane terms of every observation, then the cost and derivatives at one pose.
void BM_GeneralPoseAccumulator(benchmark::State& state) {
    const std::vector<Observation> observations =
        makeObservations(static_cast<int>(state.range(0)));
    const cmath_vect3 origin{0.0, 0.0, 0.0};
    // Translation first, then the nine matrix elements of an identity rotation.
    const cmath_xform3Linear pose{{0.1, -0.2, 5.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    for (auto _ : state) {
        c3d_ptRayGenericPoly acc;
        // Starting afresh in each iteration keeps the sums from growing across iterations; the
        // cost of this reset is part of the measured time.
        c3d_ptRayGenericPoly_init(&acc);
        for (const Observation& o : observations) {
            cmath_vect3 n[2];
            double d[2];
            c3d_computeBothCoordAxesPlanePerpsAndDots(&origin, &o.ray, &n[0], &d[0], &n[1], &d[1]);
            c3d_ptRayGenericPoly_addToValsWeighted(&acc, &o.point, &n[0], -d[0], o.w);
            c3d_ptRayGenericPoly_addToValsWeighted(&acc, &o.point, &n[1], -d[1], o.w);
        }
        double cost, dM[9], dt[3];
        // Runs once per pass, so its cost is spread over 300 or 3000 items in the reported rate.
        c3d_ptRayGenericPoly_evaluate(&acc, &pose, &cost, dM, dt);
        benchmark::DoNotOptimize(dM);
        benchmark::DoNotOptimize(dt);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GeneralPoseAccumulator)->Arg(300)->Arg(3000);

void BM_ZRotationAccumulator(benchmark::State& state) {
    const std::vector<Observation> observations =
        makeObservations(static_cast<int>(state.range(0)));
    const cmath_vect3 origin{0.0, 0.0, 0.0};
    // Tangent of half the angle: a rotation of 0.3 rad gives T = tan(0.15), about 0.151. With it
    // cosine and sine are rational, (1 - T^2) / (1 + T^2) and 2T / (1 + T^2).
    const double T = std::tan(0.5 * 0.3);
    for (auto _ : state) {
        c3d_ptRayZRotGenericPoly acc;
        c3d_ptRayZRotGenericPoly_init(&acc);
        for (const Observation& o : observations) {
            cmath_vect3 n[2];
            double d[2];
            c3d_computeBothCoordAxesPlanePerpsAndDots(&origin, &o.ray, &n[0], &d[0], &n[1], &d[1]);
            c3d_ptRayZRotGenericPoly_addToValsWeighted(&acc, &o.point, &n[0], -d[0], o.w);
            c3d_ptRayZRotGenericPoly_addToValsWeighted(&acc, &o.point, &n[1], -d[1], o.w);
        }
        double out[4];
        // Four separate calls, for the rotation parameter and the three translations, all at one
        // pose with the same translation as in the general benchmark.
        c3d_ptRayZRotGenericPoly_DT(&acc, T, 0.1, -0.2, 5.0, &out[0]);
        c3d_ptRayZRotGenericPoly_DTX(&acc, T, 0.1, -0.2, 5.0, &out[1]);
        c3d_ptRayZRotGenericPoly_DTY(&acc, T, 0.1, -0.2, 5.0, &out[2]);
        c3d_ptRayZRotGenericPoly_DTZ(&acc, T, 0.1, -0.2, 5.0, &out[3]);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ZRotationAccumulator)->Arg(300)->Arg(3000);

}  // namespace

BENCHMARK_MAIN();

// Cost of the Levenberg-Marquardt solver on the shapes the calibrations give it.
//
// BM_PlateProblem: a camera block of 2 unknowns shared by P plates of 3 unknowns each, y the
// gradient of the squared error (as every calibration solver returns it), with and without
// per-parameter evaluation. With it, a Jacobian column of a plate unknown costs that plate's
// observations only, so the Jacobian costs about 2 full evaluations instead of n.
// BM_DenseStep: a dense, square, well-conditioned system of n unknowns, where the damped step
// (scaled normal equations) rather than the evaluation dominates.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/base/solver.h"
#include "platform/core/random.h"

namespace {

class PlateProblem : public ccLevMarSolve {
  public:
    static constexpr int kPoints = 60;

    PlateProblem(int plates, bool perParameter)
        : ccLevMarSolve(2 + 3 * plates, 2 + 3 * plates, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20,
                        true, perParameter),
          plates_(plates),
          times_(static_cast<size_t>(plates) * kPoints),
          data_(times_.size()) {
        const std::vector<double> x = truth();
        for (int k = 0; k < plates; ++k) {
            for (int i = 0; i < kPoints; ++i) {
                const size_t at = static_cast<size_t>(k) * kPoints + i;
                times_[at] = 0.04 * i + 0.01 * k;
                data_[at] = model(x.data(), k, times_[at]);
            }
        }
    }

    std::vector<double> truth() const {
        std::vector<double> x = {0.8, -0.1};
        for (int k = 0; k < plates_; ++k) {
            x.push_back(1.0 + 0.1 * k);
            x.push_back(0.2 * std::sin(k));
            x.push_back(0.5 * std::cos(k));
        }
        return x;
    }
    std::vector<bool> blockStarts() const {
        std::vector<bool> flags(static_cast<size_t>(nVars()), false);
        flags[0] = true;
        for (int k = 0; k < plates_; ++k) {
            flags[static_cast<size_t>(2 + 3 * k)] = true;
        }
        return flags;
    }

    long FuncI(const ccNMMatrix& x, ccNMMatrix& y, long i) const override {
        const long selected = perParameterEvaluation() ? i : -1;
        const int only = selected >= 2 ? static_cast<int>((selected - 2) / 3) : -1;
        const double* p = x.data();
        double* g = y.data();
        for (int k = 0; k < plates_; ++k) {
            if (only >= 0 && k != only) {
                continue;
            }
            const double* q = p + 2 + 3 * k;
            for (int j = 0; j < kPoints; ++j) {
                const size_t at = static_cast<size_t>(k) * kPoints + j;
                const double t = times_[at];
                // u = a exp(-c0 t) + b t + c + c1 t^2
                const double e = std::exp(-p[0] * t);
                const double r = q[0] * e + q[1] * t + q[2] + p[1] * t * t - data_[at];
                g[0] += -2.0 * r * q[0] * t * e;
                g[1] += 2.0 * r * t * t;
                g[2 + 3 * k] += 2.0 * r * e;
                g[3 + 3 * k] += 2.0 * r * t;
                g[4 + 3 * k] += 2.0 * r;
            }
        }
        return 0;
    }
    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override { return FuncI(x, y, -1); }

  private:
    static double model(const double* p, int k, double t) {
        const double* q = p + 2 + 3 * k;
        return q[0] * std::exp(-p[0] * t) + q[1] * t + q[2] + p[1] * t * t;
    }

    int plates_;
    std::vector<double> times_;
    std::vector<double> data_;
};

void BM_PlateProblem(benchmark::State& state) {
    const int plates = static_cast<int>(state.range(0));
    const bool perParameter = state.range(1) != 0;
    long evaluations = 0;
    long iterations = 0;
    for (auto _ : state) {
        PlateProblem solver(plates, perParameter);
        if (perParameter) {
            solver.recomputeYVals(solver.blockStarts());
        }
        std::vector<double> start = solver.truth();
        for (size_t k = 0; k < start.size(); ++k) {
            start[k] += 0.02 * std::cos(3.0 * k);
        }
        ccNMMatrix x(static_cast<long>(start.size()), 1);
        for (size_t k = 0; k < start.size(); ++k) {
            x(static_cast<long>(k), 0) = start[k];
        }
        solver.setX(x);
        benchmark::DoNotOptimize(solver.minimize());
        evaluations = solver.evaluationsDone();
        iterations = solver.iterationsDone();
    }
    state.counters["evaluations"] = static_cast<double>(evaluations);
    state.counters["iterations"] = static_cast<double>(iterations);
}
BENCHMARK(BM_PlateProblem)
    ->ArgsProduct({{10, 40}, {0, 1}})
    ->ArgNames({"plates", "perParameter"})
    ->Unit(benchmark::kMillisecond);

class DenseProblem : public ccLevMarSolve {
  public:
    explicit DenseProblem(long n)
        : ccLevMarSolve(n, n, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true, false),
          a_(static_cast<size_t>(n * n)) {
        ccRandomUniform random(5);
        for (long r = 0; r < n; ++r) {
            for (long c = 0; c < n; ++c) {
                a_[static_cast<size_t>(r * n + c)] = (r == c ? n : 0.0) + random.next(-1.0, 1.0);
            }
        }
    }
    // y = A x + 0.1 x^3 - 1: mildly nonlinear, a few iterations.
    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override {
        const long n = nVars();
        for (long r = 0; r < n; ++r) {
            double sum = 0.1 * x.data()[r] * x.data()[r] * x.data()[r] - 1.0;
            for (long c = 0; c < n; ++c) {
                sum += a_[static_cast<size_t>(r * n + c)] * x.data()[c];
            }
            y.data()[r] = sum;
        }
        return 0;
    }

  private:
    std::vector<double> a_;
};

void BM_DenseStep(benchmark::State& state) {
    const long n = state.range(0);
    for (auto _ : state) {
        DenseProblem solver(n);
        solver.setX(ccNMMatrix(n, 1));
        benchmark::DoNotOptimize(solver.minimize());
    }
}
BENCHMARK(BM_DenseStep)->Arg(50)->Arg(150)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

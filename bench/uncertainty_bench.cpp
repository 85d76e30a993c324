// The parameter covariance against the scatter of repeated calibrations (--table: the full
// Monte Carlo check, printed as tables), and the cost of the covariance, the warnings and the
// projection map (Google Benchmark).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ccal/calibration_options.h"
#include "ccal/calibration_uncertainty.h"
#include "support/multicamera_world.h"
#include "support/uncertainty_monte_carlo.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// The targets of the full check.
constexpr double kEigenvalueTolerance = 0.10;
constexpr double kEigenvectorDegrees = 10.0;
// Share of a two-dimensional normal distribution inside its k sigma ellipse, 1 - exp(-k^2 / 2):
// 0.393 for k = 1 and 0.865 for k = 2. The one-dimensional 68 % and 95 % do not apply, because a
// projected point has two coordinates.
constexpr double kInside1Sigma = 0.393;
// An absolute difference of fractions, so 0.03 accepts 36.3 % to 42.3 %. The printed tables spell
// out the targets and limits as text, which has to be edited together with these constants.
constexpr double kInside1Tolerance = 0.03;
constexpr double kInside2Sigma = 0.865;
constexpr double kInside2Tolerance = 0.02;

// Affects the printed text alone: a failed check does not change the exit code, which is 0 in
// table mode.
const char* verdict(bool ok) {
    return ok ? "yes" : "NO";
}

// Runs one Monte Carlo experiment and prints its outcome from single parameters to the joint
// covariance to projected points, since correct single sigmas do not yet prove that the
// correlations are right.
void printCheck(Defs::ccCalib2DistortionModel model, int solves, double noisePx) {
    cctest::UncertaintyMonteCarloOptions options;
    options.rig.model = model;
    options.rig.noisePx = noisePx;
    options.solves = solves;
    const cctest::UncertaintyMonteCarloOutcome mc = cctest::runUncertaintyMonteCarlo(options);
    std::printf(
        "\n### Model %d: 1 camera, 3 Z-rotation + 4 arbitrary poses of a 12 x 9 plate, "
        "sigma %.2g px, %d solves of the image objective (%.1f ms each)\n\n",
        static_cast<int>(model), noisePx, mc.solves, 1e3 * mc.secondsPerSolve);
    std::printf("| parameter | sigma predicted | sigma empirical | ratio |\n|---|---|---|---|\n");
    // A ratio above 1 means that the calibrations scatter more than the covariance predicts; 0.012
    // empirical against 0.010 predicted prints 1.200.
    for (size_t k = 0; k < mc.names.size(); ++k) {
        std::printf("| %s | %.4g | %.4g | %.3f |\n", mc.names[k].c_str(), mc.predictedSigma[k],
                    mc.empiricalSigma[k], mc.empiricalSigma[k] / mc.predictedSigma[k]);
    }
    // The parameters have different units, so their raw eigenvalues would depend on the choice of
    // unit. Dividing by the predicted deviations gives the predicted matrix a unit diagonal, and
    // the same D scales the empirical one, which keeps its errors of scale visible.
    std::printf(
        "\nEigen-decomposition of both covariances in units of the predicted standard "
        "deviations (D^-1 Sigma D^-1):\n\n");
    std::printf(
        "| # | eigenvalue predicted | empirical | ratio | within 10 %% | eigenvector angle "
        "(deg) | whitened eigenvalue |\n|---|---|---|---|---|---|---|\n");
    bool eigenvaluesOk = true;
    for (size_t k = 0; k < mc.predictedEigenvalues.size(); ++k) {
        // Predicted 2.0 and empirical 2.15 give 1.075, which passes; empirical 1.75 gives 0.875,
        // which fails. One failure is enough to turn the summary verdict to NO.
        const double ratio = mc.empiricalEigenvalues[k] / mc.predictedEigenvalues[k];
        const bool ok = std::abs(ratio - 1.0) <= kEigenvalueTolerance;
        eigenvaluesOk = eigenvaluesOk && ok;
        std::printf("| %zu | %.4g | %.4g | %.3f | %s | %.1f | %.3f |\n", k,
                    mc.predictedEigenvalues[k], mc.empiricalEigenvalues[k], ratio, verdict(ok),
                    mc.eigenvectorDegrees[k], mc.whitenedEigenvalues[k]);
    }
    // When eigenvalues nearly coincide, small sampling noise can rotate their eigenvectors freely
    // within the space they span. The angle of a single vector then says little, so the verdict is
    // taken per cluster, and the single angles in the table above carry none.
    std::printf(
        "\nEigenvectors by cluster (eigenvalues within 25 %% of each other span one "
        "subspace; the largest principal angle between predicted and empirical):\n\n");
    std::printf("| eigenvalues | largest angle (deg) | within 10 deg |\n|---|---|---|\n");
    bool vectorsOk = true;
    for (const auto& c : mc.clusters) {
        const bool ok = c.degrees <= kEigenvectorDegrees;
        vectorsOk = vectorsOk && ok;
        std::printf("| %zu-%zu | %.1f | %s |\n", c.first, c.last, c.degrees, verdict(ok));
    }
    const bool inside1 = std::abs(mc.inside1Sigma - kInside1Sigma) <= kInside1Tolerance;
    const bool inside2 = std::abs(mc.inside2Sigma - kInside2Sigma) <= kInside2Tolerance;
    std::printf(
        "\nProjection of fixed world points at 650 units (grid step 160 px, every solve): "
        "%.1f %% inside the predicted 1 sigma ellipse (target 39 +- 3: %s), %.1f %% "
        "inside 2 sigma (target 86 +- 2: %s).\n",
        100.0 * mc.inside1Sigma, verdict(inside1), 100.0 * mc.inside2Sigma, verdict(inside2));
    std::printf("Eigenvalues within 10 %%: %s; eigenvector subspaces within 10 deg: %s.\n",
                verdict(eigenvaluesOk), verdict(vectorsOk));
}

// Checks that the deviations fall with the square root of the number of views, by repeating the
// plate poses 1, 2 and 4 times, which gives 7, 14 and 28 views.
void printViews(int solves) {
    std::printf(
        "\n### Standard deviations against the number of views (model 5, sigma 0.3 px, "
        "every plate pose repeated with its own noise, %d solves each)\n\n",
        solves);
    std::vector<cctest::UncertaintyMonteCarloOutcome> runs;
    const int repeats[] = {1, 2, 4};
    for (int r : repeats) {
        cctest::UncertaintyMonteCarloOptions options;
        options.rig.model = Defs::eRadial1Param;
        options.rig.noisePx = 0.3;
        options.solves = solves;
        options.repeats = r;
        runs.push_back(cctest::runUncertaintyMonteCarlo(options));
    }
    std::printf(
        "| parameter | views | sigma predicted | sigma empirical | predicted x "
        "sqrt(views / 7) | empirical x sqrt(views / 7) |\n|---|---|---|---|---|---|\n");
    // The parameter is the outer loop so that its three view counts stand in adjacent rows. The
    // names of the first run label all runs, which requires the same parameters in the same order
    // in each.
    for (size_t k = 0; k < runs[0].names.size(); ++k) {
        for (size_t i = 0; i < runs.size(); ++i) {
            // The views / 7 of the table header equals the repeat count. If sigma is 0.10 at 7
            // views and 0.05 at 28, the factor 2 brings the latter back to 0.10, so the last two
            // columns should stay about constant for a parameter.
            const double root = std::sqrt(static_cast<double>(repeats[i]));
            std::printf("| %s | %d | %.4g | %.4g | %.4g | %.4g |\n", runs[0].names[k].c_str(),
                        7 * repeats[i], runs[i].predictedSigma[k], runs[i].empiricalSigma[k],
                        runs[i].predictedSigma[k] * root, runs[i].empiricalSigma[k] * root);
        }
    }
}

struct Problem {
    cctest::MulticameraWorld world;
    Params params;
};

// Builds the input of the covariance benchmarks: up to two cameras are really calibrated, larger
// rigs take the true parameters.
Problem makeProblem(int cameras, int arbitraryPoses) {
    cctest::RigOptions options;
    options.cameras = cameras;
    options.zRotationPoses = 3;
    options.arbitraryPoses = arbitraryPoses;
    options.noisePx = 0.3;
    Problem p{cctest::makeMulticameraWorld(options), {}};
    if (cameras > 2) {
        // The covariance's cost does not depend on where the solve ends; the image objective on
        // a rig this large would take most of the run.
        p.params = cctest::truthParams(p.world);
        return p;
    }
    // The calibration call has to be given these residual lists, but nothing here reads them.
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    ccCalibrationOptions calibration;
    calibration.objective = ccCalibrationObjective::eImage;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(options.model, p.world.zRotationGroups,
                                                          p.world.arbitraryPlates, p.params, rmsZ,
                                                          maxZ, rmsA, maxA, calibration);
    return p;
}

// The arguments are cameras and arbitrary poses; three Z-rotation poses come on top, so 8 and 100
// means 103 plate poses. The problem is built before the loop to keep the calibration out of the
// measured time.
void BM_RigCovariance(benchmark::State& state) {
    const Problem p =
        makeProblem(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            cfRigParameterCovariance(p.params, p.world.zRotationGroups, p.world.arbitraryPlates));
    }
}
BENCHMARK(BM_RigCovariance)
    ->Args({1, 4})
    ->Args({1, 20})
    ->Args({2, 20})
    ->Args({8, 100})
    ->Unit(benchmark::kMillisecond);

void BM_UncertaintyWarnings(benchmark::State& state) {
    const Problem p =
        makeProblem(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Computed once ahead of the loop, so that the time covers the warnings without the covariance
    // they start from.
    const ccParameterCovariance c =
        cfRigParameterCovariance(p.params, p.world.zRotationGroups, p.world.arbitraryPlates);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cfRigUncertaintyWarnings(p.params, p.world.zRotationGroups,
                                                          p.world.arbitraryPlates, c));
    }
}
BENCHMARK(BM_UncertaintyWarnings)
    ->Args({1, 4})
    ->Args({1, 20})
    ->Args({2, 20})
    ->Args({8, 100})
    ->Unit(benchmark::kMillisecond);

void BM_ProjectionUncertainty(benchmark::State& state) {
    const Problem p = makeProblem(1, 4);
    const ccParameterCovariance c =
        cfRigParameterCovariance(p.params, p.world.zRotationGroups, p.world.arbitraryPlates);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            cfProjectionUncertainty(p.params, c, 0, ccVector<2>(1280, 1024), 32.0, 650.0));
    }
}
BENCHMARK(BM_ProjectionUncertainty)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN because the table mode has to be recognised before the
// library parses the arguments. The switch counts only as the first argument.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--table") == 0) {
        // --table [solves] [noise px]
        const int solves = argc > 2 ? std::atoi(argv[2]) : 2000;
        // For example, --table 500 0.2 runs both model checks with 500 solves at 0.2 px, and the
        // view comparison with 250 solves per run at its own fixed 0.3 px.
        const double noisePx = argc > 3 ? std::atof(argv[3]) : 0.3;
        printCheck(Defs::eRadial1Param, solves, noisePx);
        printCheck(Defs::eRadial2Param, solves, noisePx);
        printViews(solves / 2);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

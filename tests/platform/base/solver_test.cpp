#include "platform/base/solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/status.h"
#include "platform/core/random.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using VectorFunction = std::function<void(const double* x, double* y)>;

ccNMMatrix column(const std::vector<double>& values) {
    ccNMMatrix m(static_cast<long>(values.size()), 1);
    for (size_t k = 0; k < values.size(); ++k) {
        m(static_cast<long>(k), 0) = values[k];
    }
    return m;
}

double maxAbsDifference(const ccNMMatrix& x, const std::vector<double>& expected) {
    double worst = 0.0;
    for (size_t k = 0; k < expected.size(); ++k) {
        worst = std::max(worst, std::abs(x(static_cast<long>(k), 0) - expected[k]));
    }
    return worst;
}

// A solver for a function given as a callable, with the calibration solvers' settings.
class FunctionSolver : public ccLevMarSolve {
  public:
    FunctionSolver(long n, long m, VectorFunction f, bool marquardt = true, double tolF = 1e-12,
                   bool corrected = false)
        : ccLevMarSolve(n, m, tolF, 1e-12, 300, 15, 0.01, 1e-8, 1e20, marquardt, false),
          f_(std::move(f)) {
        correctedSweep(corrected);
    }
    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override {
        f_(x.data(), y.data());
        return 0;
    }

  private:
    VectorFunction f_;
};

void rosenbrock(const double* x, double* y) {
    y[0] = 10.0 * (x[1] - x[0] * x[0]);
    y[1] = 1.0 - x[0];
}

// The gradient of the Rosenbrock function 100 (x1 - x0^2)^2 + (1 - x0)^2: a y that is itself a
// gradient, so J is the (symmetric) Hessian, as in the calibration solvers.
void powellSingular(const double* x, double* y) {
    y[0] = x[0] + 10.0 * x[1];
    y[1] = std::sqrt(5.0) * (x[2] - x[3]);
    y[2] = (x[1] - 2.0 * x[2]) * (x[1] - 2.0 * x[2]);
    y[3] = std::sqrt(10.0) * (x[0] - x[3]) * (x[0] - x[3]);
}

void helicalValley(const double* x, double* y) {
    // theta continuous across the negative x0 axis, where the standard start lies.
    double theta = std::atan(x[1] / x[0]) / (2.0 * std::numbers::pi);
    if (x[0] < 0.0) {
        theta += 0.5;
    }
    y[0] = 10.0 * (x[2] - 10.0 * theta);
    y[1] = 10.0 * (std::sqrt(x[0] * x[0] + x[1] * x[1]) - 1.0);
    y[2] = x[2];
}

void freudensteinRoth(const double* x, double* y) {
    y[0] = -13.0 + x[0] + ((5.0 - x[1]) * x[1] - 2.0) * x[1];
    y[1] = -29.0 + x[0] + ((x[1] + 1.0) * x[1] - 14.0) * x[1];
}

// A square linear system with solution (1, 1, 1).
void linearSquare(const double* x, double* y) {
    y[0] = 4 * x[0] - 2 * x[1] + x[2] - 3;
    y[1] = 3 * x[0] + 6 * x[1] - 4 * x[2] - 5;
    y[2] = 2 * x[0] + x[1] + 8 * x[2] - 11;
}

// Linear function of full rank, 10 residuals in 5 unknowns: minimum at x = -1 with residual
// sum of squares m - n.
void linearFullRank(const double* x, double* y) {
    const int n = 5, m = 10;
    double sum = 0.0;
    for (int j = 0; j < n; ++j) {
        sum += x[j];
    }
    for (int i = 0; i < m; ++i) {
        y[i] = (i < n ? x[i] : 0.0) - 2.0 * sum / m - 1.0;
    }
}

TEST(LevMarSolve, SolvesTheClassicalProblems) {
    const struct {
        const char* name;
        long n, m;
        VectorFunction f;
        std::vector<double> start, solution;
        double tolF;
    } problems[] = {
        {"Rosenbrock", 2, 2, rosenbrock, {-1.2, 1.0}, {1.0, 1.0}, 1e-12},
        // Singular Jacobian at the solution: convergence is linear, so ask for y <= 1e-24.
        {"Powell singular", 4, 4, powellSingular, {3, -1, 0, 1}, {0, 0, 0, 0}, 1e-24},
        {"helical valley", 3, 3, helicalValley, {-1, 0, 0}, {1, 0, 0}, 1e-12},
        {"linear", 3, 3, linearSquare, {0, 0, 0}, {1, 1, 1}, 1e-12},
        // From above the valley floor it reaches the root; from (0.5, -2) it stops in the local
        // minimum (ProblemsWithAResidualEndNormallyAtTheirMinimum).
        {"Freudenstein-Roth", 2, 2, freudensteinRoth, {10, 6}, {5, 4}, 1e-12},
    };
    for (const auto& p : problems) {
        for (const bool marquardt : {true, false}) {
            for (const bool corrected : {false, true}) {
                FunctionSolver solver(p.n, p.m, p.f, marquardt, p.tolF, corrected);
                solver.setX(column(p.start));
                const long status = solver.minimize();
                EXPECT_GE(status, 0) << p.name;
                EXPECT_LT(maxAbsDifference(solver.getX(), p.solution), 1e-10)
                    << p.name << (marquardt ? " scaled" : " unscaled")
                    << (corrected ? ", corrected sweep" : "") << ", status " << status
                    << ", iterations " << solver.iterationsDone();
            }
        }
    }
}

// Problems whose minimum leaves a residual: the fixed point of the iteration is where the
// difference Jacobian's J^T y vanishes, and that Jacobian is exact only to ~1e-8 relative, so
// these are solved to about 1e-8 rather than to the 1e-10 of the zero-residual problems.
TEST(LevMarSolve, ProblemsWithAResidualEndNormallyAtTheirMinimum) {
    // Linear, full rank: x = -1 with sum of squares 5.
    FunctionSolver linear(5, 10, linearFullRank);
    linear.setX(column({1, 1, 1, 1, 1}));
    EXPECT_GE(linear.minimize(), 0);
    EXPECT_LT(maxAbsDifference(linear.getX(), {-1, -1, -1, -1, -1}), 1e-7);

    // Freudenstein-Roth from (0.5, -2) ends in its local minimum near (11.41, -0.897) with sum
    // of squares 48.9842536792..., a stationary point, not the global root (5, 4).
    FunctionSolver solver(2, 2, freudensteinRoth);
    solver.setX(column({0.5, -2.0}));
    EXPECT_GE(solver.minimize(), 0);
    const ccNMMatrix& x = solver.getX();
    double y[2];
    freudensteinRoth(x.data(), y);
    EXPECT_NEAR(y[0] * y[0] + y[1] * y[1], 48.98425367924, 1e-9);
    EXPECT_NEAR(x(0, 0), 11.4127789, 1e-6);
    EXPECT_NEAR(x(1, 0), -0.8968053, 1e-6);
    // The gradient J^T y of the sum of squares, analytically, relative to |J| |y| ~ 100.
    const double d1 = (10.0 - 3.0 * x(1, 0)) * x(1, 0) - 2.0;
    const double d2 = (3.0 * x(1, 0) + 2.0) * x(1, 0) - 14.0;
    EXPECT_NEAR(y[0] + y[1], 0.0, 1e-6);
    EXPECT_NEAR(y[0] * d1 + y[1] * d2, 0.0, 1e-5);
}

// A flat function (J = 0) cannot be improved at all: the run ends normally at its start.
TEST(LevMarSolve, AFunctionThatCannotImproveEndsNormally) {
    FunctionSolver solver(2, 2, [](const double*, double* y) {
        y[0] = 1.0;
        y[1] = 2.0;
    });
    solver.setX(column({0.3, 0.4}));
    EXPECT_GE(solver.minimize(), 0);
    EXPECT_EQ(solver.getX(), column({0.3, 0.4}));
}

// Exponential decay a exp(-b t) + c fitted to 40 samples, solved as the calibrations solve
// theirs: y is the gradient of the squared error, analytic or by central differences with the
// step as divisor (twice the gradient). With exact data the truth comes back; with noise the
// least-squares solution, where the analytic gradient vanishes. The start is a rough estimate:
// the nested differences make the Jacobian of the difference form noisy where the error is
// large, so far starts may end at another stationary point.
TEST(LevMarSolve, GradientFormsFindTheLeastSquaresSolution) {
    const std::vector<double> truth = {2.5, 1.3, 0.4};
    const std::vector<double> start = {1.5, 0.8, 0.2};
    for (const double noise : {0.0, 0.01}) {
        std::vector<double> t, d;
        ccRandomUniform random(3);
        for (int i = 0; i < 40; ++i) {
            t.push_back(0.1 * i);
            d.push_back(truth[0] * std::exp(-truth[1] * t.back()) + truth[2] +
                        random.next(-noise, noise));
        }
        const auto squaredError = [t, d](const double* x) {
            double e = 0.0;
            for (size_t i = 0; i < t.size(); ++i) {
                const double r = x[0] * std::exp(-x[1] * t[i]) + x[2] - d[i];
                e += r * r;
            }
            return e;
        };
        const auto analyticGradient = [t, d](const double* x, double* g) {
            for (size_t i = 0; i < t.size(); ++i) {
                const double e = std::exp(-x[1] * t[i]);
                const double r = x[0] * e + x[2] - d[i];
                g[0] += 2.0 * r * e;
                g[1] += -2.0 * r * x[0] * t[i] * e;
                g[2] += 2.0 * r;
            }
        };
        const auto differenceGradient = [squaredError](const double* x, double* g) {
            const double h = 1e-8;
            for (int k = 0; k < 3; ++k) {
                double xm[3] = {x[0], x[1], x[2]}, xp[3] = {x[0], x[1], x[2]};
                xm[k] -= h;
                xp[k] += h;
                g[k] = (squaredError(xp) - squaredError(xm)) / h;
            }
        };

        FunctionSolver analytic(3, 3, analyticGradient);
        analytic.setX(column(start));
        EXPECT_GE(analytic.minimize(), 0);
        const ccNMMatrix& solution = analytic.getX();
        double g[3] = {0, 0, 0};
        analyticGradient(solution.data(), g);
        // The run may end at the floor, its last step below 1e-11 |x|, a little before the
        // gradient reaches the tolerance of 1e-12 (some 1e-11 of a start of about 100).
        EXPECT_LT(std::max({std::abs(g[0]), std::abs(g[1]), std::abs(g[2])}), 1e-10) << noise;
        if (noise == 0.0) {
            EXPECT_LT(maxAbsDifference(solution, truth), 1e-10);
        } else {
            EXPECT_LT(maxAbsDifference(solution, truth), 0.05);
        }

        const std::vector<double> reference = {solution(0, 0), solution(1, 0), solution(2, 0)};
        FunctionSolver differences(3, 3, differenceGradient);
        differences.setX(column(start));
        EXPECT_GE(differences.minimize(), 0);
        EXPECT_LT(maxAbsDifference(differences.getX(), reference), 1e-9) << noise;
    }
}

// A camera block (c0, c1) shared by four plates, each with its own block (a_k, b_k), the way
// the multi-plate solvers are laid out: u = a_k exp(c0 t) + b_k + c1 t^2 per observation, and
// y the gradient of the squared error. FuncI with the index of a plate's unknown visits that
// plate only, so the camera entries then hold that plate's share of the gradient.
class PlateSolver : public ccLevMarSolve {
  public:
    static constexpr int kPlates = 4;
    static constexpr int kPoints = 12;
    static constexpr long kUnknowns = 2 + 2 * kPlates;

    explicit PlateSolver(bool perParameter)
        : ccLevMarSolve(kUnknowns, kUnknowns, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true,
                        perParameter) {
        const std::vector<double> x = truth();
        for (int k = 0; k < kPlates; ++k) {
            for (int i = 0; i < kPoints; ++i) {
                const double t = 0.1 * (i + 1) + 0.03 * k;
                times_[k][i] = t;
                data_[k][i] = x[2 + 2 * k] * std::exp(x[0] * t) + x[3 + 2 * k] + x[1] * t * t;
            }
        }
    }

    static std::vector<double> truth() {
        return {0.7, -0.3, 1.0, -0.2, 1.5, -0.1, 2.0, 0.0, 2.5, 0.1};
    }
    static std::vector<bool> blockStarts() {
        std::vector<bool> flags(kUnknowns, false);
        for (long j = 0; j < kUnknowns; j += 2) {
            flags[static_cast<size_t>(j)] = true;
        }
        return flags;
    }

    long FuncI(const ccNMMatrix& x, ccNMMatrix& y, long i) const override {
        const long selected = perParameterEvaluation() ? i : -1;
        const int plate = selected >= 2 ? static_cast<int>((selected - 2) / 2) : -1;
        const double* p = x.data();
        double* g = y.data();
        for (int k = 0; k < kPlates; ++k) {
            if (plate >= 0 && k != plate) {
                continue;
            }
            for (int j = 0; j < kPoints; ++j) {
                const double t = times_[k][j];
                const double e = std::exp(p[0] * t);
                const double r = p[2 + 2 * k] * e + p[3 + 2 * k] + p[1] * t * t - data_[k][j];
                // Accumulated: relies on y arriving zero-filled.
                g[0] += 2.0 * r * p[2 + 2 * k] * t * e;
                g[1] += 2.0 * r * t * t;
                g[2 + 2 * k] += 2.0 * r * e;
                g[3 + 2 * k] += 2.0 * r;
            }
        }
        return 0;
    }
    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override { return FuncI(x, y, -1); }

  private:
    double times_[kPlates][kPoints];
    double data_[kPlates][kPoints];
};

TEST(LevMarSolve, PerParameterJacobianWithBlockBaselinesEqualsThePlainOne) {
    const ccNMMatrix x = column({0.6, -0.25, 0.9, -0.1, 1.6, -0.2, 1.9, 0.05, 2.4, 0.2});
    const long n = PlateSolver::kUnknowns;

    PlateSolver plain(false);
    ccNMMatrix y(n, 1);
    plain.FuncI(x, y, -1);
    ccNMMatrix plainJ;
    ASSERT_EQ(plain.compJacob(x, y, plainJ), 0);
    EXPECT_EQ(plain.evaluationsDone(), n);

    PlateSolver blocks(true);
    blocks.recomputeYVals(PlateSolver::blockStarts());
    ccNMMatrix blockJ;
    ASSERT_EQ(blocks.compJacob(x, y, blockJ), 0);
    EXPECT_EQ(blocks.evaluationsDone(), n + 1 + PlateSolver::kPlates);  // one baseline a block

    ASSERT_EQ(blockJ.rows(), n);
    ASSERT_EQ(blockJ.cols(), n);
    for (long col = 0; col < n; ++col) {
        const long plateOfColumn = col >= 2 ? (col - 2) / 2 : -1;
        for (long row = 0; row < n; ++row) {
            const long plateOfRow = row >= 2 ? (row - 2) / 2 : -1;
            if (plateOfColumn < 0 || plateOfRow == plateOfColumn) {
                // Computed from exactly the same sums in both evaluations.
                EXPECT_EQ(blockJ(row, col), plainJ(row, col)) << row << ", " << col;
            } else if (plateOfRow >= 0) {
                EXPECT_EQ(blockJ(row, col), 0.0) << row << ", " << col;
                EXPECT_EQ(plainJ(row, col), 0.0) << row << ", " << col;
            } else {
                // Camera entries: the other plates' shares cancel in the plain difference up to
                // rounding of the full sum.
                EXPECT_NEAR(blockJ(row, col), plainJ(row, col),
                            1e-6 * (1.0 + std::abs(plainJ(row, col))))
                    << row << ", " << col;
            }
        }
    }

    // Without flags every column gets its own baseline, and the same Jacobian.
    PlateSolver everyBaseline(true);
    ccNMMatrix everyJ;
    ASSERT_EQ(everyBaseline.compJacob(x, y, everyJ), 0);
    EXPECT_EQ(everyBaseline.evaluationsDone(), 2 * n);
    EXPECT_EQ(everyJ, blockJ);
}

TEST(LevMarSolve, PerParameterRunRecoversTheBlockProblem) {
    const std::vector<double> start = {0.5, 0.0, 0.5, 0.0, 1.0, 0.0, 1.5, 0.0, 2.0, 0.0};
    PlateSolver plain(false);
    plain.setX(column(start));
    EXPECT_GE(plain.minimize(), 0);

    PlateSolver blocks(true);
    blocks.recomputeYVals(PlateSolver::blockStarts());
    blocks.setX(column(start));
    EXPECT_GE(blocks.minimize(), 0);

    EXPECT_LT(maxAbsDifference(plain.getX(), PlateSolver::truth()), 1e-10);
    EXPECT_LT(maxAbsDifference(blocks.getX(), PlateSolver::truth()), 1e-10);
}

// Rosenbrock whose evaluation number stopAt ends the run in one of the ways an evaluation can.
enum class StopBy { statusMin, statusBare, statusSmall, attention, exception };

class InterruptedRosenbrock : public ccLevMarSolve {
  public:
    InterruptedRosenbrock(long stopAt, StopBy how)
        : ccLevMarSolve(2, 2, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true, false),
          stopAt_(stopAt),
          how_(how) {}
    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override {
        acceptedAtCall_.push_back(getX());
        if (++calls_ == stopAt_) {
            switch (how_) {
                case StopBy::statusMin:
                    return static_cast<long>(INT32_MIN);
                case StopBy::statusBare:
                    return 0x80000000L;  // +2147483648 as a long: negative as a 32-bit status
                case StopBy::statusSmall:
                    return -7;
                case StopBy::attention:
                    csys_attention_request();
                    break;
                case StopBy::exception:
                    throw std::runtime_error("evaluation failed");
            }
        }
        const int32_t attention = csys_attention_check();
        if (attention < 0) {
            return attention;
        }
        rosenbrock(x.data(), y.data());
        return 0;
    }

    // getX() as it stood when evaluation k + 1 began: the point the run had accepted by then.
    const std::vector<ccNMMatrix>& acceptedAtCall() const { return acceptedAtCall_; }

  private:
    long stopAt_;
    StopBy how_;
    mutable long calls_ = 0;
    mutable std::vector<ccNMMatrix> acceptedAtCall_;
};

struct AttentionCleared {
    ~AttentionCleared() { csys_attention_clear(); }
};

// Wherever the stop comes (start, Jacobian, trial, damping or chord step), x is the point the
// run had accepted when the interrupted evaluation began, as an uninterrupted run shows it.
TEST(LevMarSolve, AStoppedRunKeepsItsBestX) {
    const ccNMMatrix start = column({-1.2, 1.0});
    const struct {
        StopBy how;
        long status;
    } cases[] = {
        {StopBy::statusMin, static_cast<long>(INT32_MIN)},
        {StopBy::statusBare, static_cast<long>(INT32_MIN)},
        {StopBy::statusSmall, -7},
        {StopBy::attention, 0},
        {StopBy::exception, 0},
    };
    for (const auto& c : cases) {
        for (long stopAt = 1; stopAt <= 16; ++stopAt) {
            const AttentionCleared cleared;  // also when an expectation fails
            InterruptedRosenbrock solver(stopAt, c.how);
            solver.setX(start);
            switch (c.how) {
                case StopBy::attention:
                    EXPECT_THROW(solver.minimize(), ccOperationCancelled);
                    break;
                case StopBy::exception:
                    EXPECT_THROW(solver.minimize(), std::runtime_error);
                    break;
                default:
                    EXPECT_EQ(solver.minimize(), c.status) << stopAt;
            }
            csys_attention_clear();
            InterruptedRosenbrock whole(-1, c.how);
            whole.setX(start);
            whole.minimize();
            ASSERT_GE(whole.acceptedAtCall().size(), static_cast<size_t>(stopAt));
            const ccNMMatrix& expected = whole.acceptedAtCall()[static_cast<size_t>(stopAt - 1)];
            EXPECT_EQ(solver.getX(), expected) << static_cast<int>(c.how) << " at " << stopAt;
        }
    }
    EXPECT_EQ(csys_attention_check(), 0);
}

// atan(x0 - 3) overshoots from far away (the Newton step from 0 lands near 12.5); beyond 5 the
// function is not a number, or (throwing) its evaluation raises as a model outside its domain
// does. The damping shortens the steps until they stay finite.
class CliffSolver : public ccLevMarSolve {
  public:
    explicit CliffSolver(bool throwing = false)
        : ccLevMarSolve(2, 2, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true, false),
          throwing_(throwing) {}
    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override {
        if (x(0, 0) > 5.0) {
            ++nanEvaluations;
            if (throwing_) {
                throw ccInvariantFailure(L"outside the domain");
            }
            y(0, 0) = kNaN;
            y(1, 0) = kNaN;
            return 0;
        }
        y(0, 0) = std::atan(x(0, 0) - 3.0);
        y(1, 0) = x(1, 0) - 1.0;
        return 0;
    }
    mutable long nanEvaluations = 0;

  private:
    bool throwing_;
};

TEST(LevMarSolve, StepsAroundARegionWhereTheFunctionIsNotANumber) {
    for (const bool throwing : {false, true}) {
        CliffSolver solver(throwing);
        solver.setX(column({0.0, 0.0}));
        EXPECT_GE(solver.minimize(), 0) << throwing;
        EXPECT_GT(solver.nanEvaluations, 0) << throwing;
        EXPECT_TRUE(solver.getX().allFinite()) << throwing;
        EXPECT_LT(maxAbsDifference(solver.getX(), {3.0, 1.0}), 1e-10) << throwing;
    }
    // Where the start itself is outside the domain, the exception leaves minimize.
    CliffSolver outside(true);
    outside.setX(column({6.0, 0.0}));
    EXPECT_THROW(outside.minimize(), ccInvariantFailure);

    // Next to the edge the forward difference falls off it; the backward one is used instead.
    CliffSolver edge;
    const ccNMMatrix x = column({5.0 - 1e-9, 0.0});
    ccNMMatrix y(2, 1);
    edge.Func(x, y);
    ccNMMatrix J;
    ASSERT_EQ(edge.compJacob(x, y, J), 0);
    EXPECT_NEAR(J(0, 0), 1.0 / (1.0 + 4.0), 1e-6);
    EXPECT_NEAR(J(1, 1), 1.0, 1e-6);
    EXPECT_EQ(J(0, 1), 0.0);
}

TEST(LevMarSolve, NoFiniteStepRaisesUnstable) {
    const std::vector<double> start = {0.25, 0.5};
    const struct {
        const char* name;
        VectorFunction f;
    } cases[] = {
        {"not finite at the start", [](const double*, double* y) { y[0] = kNaN; }},
        {"finite only at the start",
         [](const double* x, double* y) {
             const bool atStart = x[0] == 0.25 && x[1] == 0.5;
             y[0] = atStart ? 1.0 : kNaN;
             y[1] = atStart ? 2.0 : kNaN;
         }},
    };
    for (const auto& c : cases) {
        FunctionSolver solver(2, 2, c.f);
        solver.setX(column(start));
        EXPECT_THROW(solver.minimize(), ccNMMatrix::unstableErr) << c.name;
        EXPECT_EQ(solver.getX(), column(start)) << c.name;
    }
}

// Columns of a million and of a millionth (units chosen badly) need the scaling to converge.
TEST(LevMarSolve, BadlyScaledUnknownsConverge) {
    FunctionSolver solver(2, 2, [](const double* x, double* y) {
        const double u = 1e6 * x[0], v = 1e-6 * x[1];
        y[0] = 10.0 * (v - u * u);
        y[1] = 1.0 - u;
    });
    solver.setX(column({-1.2e-6, 1e6}));
    EXPECT_GE(solver.minimize(), 0);
    EXPECT_NEAR(solver.getX()(0, 0), 1e-6, 1e-16);
    EXPECT_NEAR(solver.getX()(1, 0), 1e6, 1e-4);
}

// A linear y whose Jacobian has singular values 1 and 1e-6 along rotated axes, so that the
// column scaling cannot separate them: the scaled curvature of the weak direction is 1e-12 of
// the strong one. Lowering the damping only a decade per Jacobian would need a dozen Jacobians
// before the step reached along the weak direction; the damping sweep takes it in the first.
TEST(LevMarSolve, AWeaklyDeterminedDirectionCostsFewJacobians) {
    FunctionSolver solver(2, 2, [](const double* x, double* y) {
        const double c = std::cos(0.6), s = std::sin(0.6);
        const double u = x[0] - 1.0, v = x[1] + 2.0;
        const double a = c * u + s * v, b = -s * u + c * v;  // rotated coordinates
        y[0] = c * a - s * 1e-6 * b;
        y[1] = s * a + c * 1e-6 * b;
    });
    solver.setX(column({3.0, 1.0}));
    EXPECT_EQ(solver.minimize(), ccFSolver::eFunctionTolerance);
    EXPECT_LE(solver.iterationsDone(), 3);
    EXPECT_LT(maxAbsDifference(solver.getX(), {1.0, -2.0}), 1e-6);
}

// A weak direction b whose long step disturbs the strong equation to second order:
// y = (a + b^2, 1e-3 b), root (0, 0), from (0, 1). The step that takes b home leaves a + b^2 as
// large as it was (the linear model moved a to cancel b^2), so by |y| only short steps in b
// improve, and a run judged so creeps home over many iterations. Corrected by one chord step,
// which removes the disturbance, the long step wins at once.
TEST(LevMarSolve, TheCorrectedSweepTakesALongStepThatDisturbsTheStrongEquations) {
    const VectorFunction f = [](const double* x, double* y) {
        y[0] = x[0] + x[1] * x[1];
        y[1] = 1e-3 * x[1];
    };
    FunctionSolver plain(2, 2, f);
    plain.setX(column({0.0, 1.0}));
    EXPECT_GE(plain.minimize(), 0);
    FunctionSolver corrected(2, 2, f, true, 1e-12, true);
    corrected.setX(column({0.0, 1.0}));
    EXPECT_EQ(corrected.minimize(), ccFSolver::eFunctionTolerance);
    EXPECT_LT(maxAbsDifference(corrected.getX(), {0.0, 0.0}), 1e-9);
    EXPECT_LE(corrected.iterationsDone(), 3);
    EXPECT_LT(2 * corrected.evaluationsDone(), plain.evaluationsDone())
        << "plain: " << plain.iterationsDone() << " iterations, " << plain.evaluationsDone()
        << " evaluations; corrected: " << corrected.iterationsDone() << ", "
        << corrected.evaluationsDone();
}

// A linear y with a rounding floor: y = A (x - t) + eps n(x), n a deterministic noise of unit
// size that changes completely between neighbouring points. One step takes |y| from about 250
// to the floor, where every further step only trades one draw of the noise for another. There
// the run ends at the first step that does not improve, without sweeping the damping up; with
// eps 1e-15 the step to the floor has settled x already and ends it. Either way x is the root
// to the noise's reach (a few eps).
TEST(LevMarSolve, AtTheRoundingFloorARunEndsWithoutADampingSweep) {
    for (const double eps : {1e-9, 1e-15}) {
        SCOPED_TRACE(eps);
        FunctionSolver solver(
            2, 2,
            [eps](const double* x, double* y) {
                const double noise0 = std::sin(1e13 * x[0] + 3.7e12 * x[1]);
                const double noise1 = std::cos(2.3e13 * x[1] - 1.1e13 * x[0]);
                const double u = x[0] - 1.0, v = x[1] - 2.0;
                y[0] = 2.0 * u + v + eps * noise0;
                y[1] = u + 3.0 * v + eps * noise1;
            },
            true, 0.0);
        solver.setX(column({101.0, -98.0}));
        EXPECT_EQ(solver.minimize(), ccFSolver::eResidualFloor);
        EXPECT_LT(maxAbsDifference(solver.getX(), {1.0, 2.0}), 10.0 * eps + 1e-14);
        // The first iteration takes ten evaluations (its Jacobian by differences, then the
        // damping lowered), the second four, the third three at most; a damping sweep alone
        // would add fifteen.
        EXPECT_LE(solver.iterationsDone(), 3);
        EXPECT_LE(solver.evaluationsDone(), 20) << solver.iterationsDone() << " iterations";
    }
}
TEST(LevMarSolve, RejectsBadArgumentsAndUse) {
    const auto make = [](long n, long m, double tolF, double tolX, long iter, long retries,
                         double lambda0, double fdStep, double lambdaMax) {
        struct S : ccLevMarSolve {
            using ccLevMarSolve::ccLevMarSolve;
            long Func(const ccNMMatrix&, ccNMMatrix&) const override { return 0; }
        };
        S s(n, m, tolF, tolX, iter, retries, lambda0, fdStep, lambdaMax, true, false);
    };
    EXPECT_NO_THROW(make(0, 0, 0, 0, 0, 0, 1e-3, 1e-8, 1e-3));
    // Built only to read its work measure: a billion unknowns must cost nothing.
    EXPECT_NO_THROW(make(1000000000, 1000000000, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20));
    EXPECT_THROW(make(-1, 2, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20), ccInvariantFailure);
    EXPECT_THROW(make(2, -1, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20), ccInvariantFailure);
    EXPECT_THROW(make(2, 2, -1.0, 1e-12, 300, 15, 0.01, 1e-8, 1e20), ccInvariantFailure);
    EXPECT_THROW(make(2, 2, 1e-12, kNaN, 300, 15, 0.01, 1e-8, 1e20), ccInvariantFailure);
    EXPECT_THROW(make(2, 2, 1e-12, 1e-12, -1, 15, 0.01, 1e-8, 1e20), ccInvariantFailure);
    EXPECT_THROW(make(2, 2, 1e-12, 1e-12, 300, -1, 0.01, 1e-8, 1e20), ccInvariantFailure);
    EXPECT_THROW(make(2, 2, 1e-12, 1e-12, 300, 15, 0.0, 1e-8, 1e20), ccInvariantFailure);
    EXPECT_THROW(make(2, 2, 1e-12, 1e-12, 300, 15, 0.01, 0.0, 1e20), ccInvariantFailure);
    EXPECT_THROW(make(2, 2, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e-3), ccInvariantFailure);

    FunctionSolver solver(2, 2, rosenbrock);
    EXPECT_EQ(solver.nIter(), 300);
    solver.nIter(800);
    EXPECT_EQ(solver.nIter(), 800);
    EXPECT_THROW(solver.nIter(-1), ccInvariantFailure);
    EXPECT_THROW(solver.minimize(), ccInvariantFailure);  // no setX
    EXPECT_THROW(solver.setX(column({1.0, 2.0, 3.0})), ccInvariantFailure);
    EXPECT_THROW(solver.setX(ccNMMatrix(1, 2)), ccInvariantFailure);
    EXPECT_THROW(solver.setX(column({1.0, kNaN})), ccInvariantFailure);
    EXPECT_THROW(solver.recomputeYVals({true, false, true}), ccInvariantFailure);
    EXPECT_NO_THROW(solver.recomputeYVals({}));

    FunctionSolver nothingToSolve(0, 1, [](const double*, double* y) { y[0] = 1.0; });
    nothingToSolve.setX(ccNMMatrix(0, 1));
    EXPECT_GE(nothingToSolve.minimize(), 0);

    struct Resizes : ccLevMarSolve {
        Resizes() : ccLevMarSolve(2, 2, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true, false) {}
        long Func(const ccNMMatrix&, ccNMMatrix& y) const override {
            y.resize(3, 1);
            return 0;
        }
    } resizes;
    resizes.setX(column({1.0, 2.0}));
    EXPECT_THROW(resizes.minimize(), ccInvariantFailure);
}

// Rosenbrock whose solver offers an approximate Jacobian of one kind, counting how often each
// Jacobian is taken; one that asks to be kept answers kKeepApproximation. Climbing differences
// stand in for the differences of a y whose rounding noise is all they see: compJacob's Jacobian
// negated, along which no step descends.
enum class Offered { exact, wrongEntry, constant, uphill, notFinite, failure, stopRequest };

class ApproximatedRosenbrock : public ccLevMarSolve {
  public:
    explicit ApproximatedRosenbrock(Offered offered, bool keep = false, double tolX = 1e-12,
                                    bool climbingDifferences = false)
        : ccLevMarSolve(2, 2, 1e-12, tolX, 300, 15, 0.01, 1e-8, 1e20, true, false),
          offered_(offered),
          keep_(keep),
          climbingDifferences_(climbingDifferences) {}
    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override {
        rosenbrock(x.data(), y.data());
        return 0;
    }
    long compJacob(const ccNMMatrix& x, const ccNMMatrix& y, ccNMMatrix& J) override {
        ++differenceJacobians;
        const long status = ccLevMarSolve::compJacob(x, y, J);
        if (climbingDifferences_) {
            J *= -1.0;
        }
        return status;
    }

    long approximations = 0;
    long differenceJacobians = 0;

  protected:
    long approximateJacobian(const ccNMMatrix& x, const ccNMMatrix&, ccNMMatrix& J) override {
        ++approximations;
        J.resize(2, 2);
        // The exact Jacobian of y = (10 (x1 - x0^2), 1 - x0).
        J(0, 0) = -20.0 * x(0, 0);
        J(0, 1) = 10.0;
        J(1, 0) = -1.0;
        J(1, 1) = 0.0;
        switch (offered_) {
            case Offered::exact:
                break;
            case Offered::wrongEntry:
                J(1, 0) = 1.0;  // the wrong sign
                break;
            case Offered::constant:
                J(0, 0) = 24.0;  // the exact one at the start, never updated
                break;
            case Offered::uphill:
                J *= -1.0;  // the exact one negated: no damped step along it descends
                break;
            case Offered::notFinite:
                J(1, 1) = kNaN;
                break;
            case Offered::failure:
                // A failure once the run is under way: its best x is kept.
                if (approximations == 3) {
                    return -7;
                }
                break;
            case Offered::stopRequest:
                if (approximations == 3) {
                    csys_attention_request();
                    return csys_attention_check();
                }
                break;
        }
        return keep_ ? kKeepApproximation : 0;
    }

  private:
    Offered offered_;
    bool keep_;
    bool climbingDifferences_;
};

// Whatever approximation is offered, the run reaches the root: on the exact Jacobian without a
// single difference Jacobian, kept or not, on a poor one by handing over to the differences, and
// a non-finite one is never taken. An approximation along which no step descends hands over after
// its first iteration, which is retried on the differences, kept or not: the differences serve.
// (Its cases have tolX 0, so that the damping limits end the search for a step: at 1e-12 the
// fifteen tenfold damping increases take the rejected step below tolX first, and the run ends
// there, eStepTolerance.)
TEST(LevMarSolve, AnApproximateJacobianServesWhileItMakesProgress) {
    const struct {
        Offered offered;
        bool keep;
        double tolX;
        const char* name;
        bool differencesUsed;
    } cases[] = {
        {Offered::exact, false, 1e-12, "exact", false},
        {Offered::exact, true, 1e-12, "exact, kept", false},
        {Offered::wrongEntry, false, 1e-12, "one entry wrong", true},
        {Offered::constant, false, 1e-12, "constant", true},
        {Offered::uphill, false, 0.0, "uphill", true},
        {Offered::uphill, true, 0.0, "uphill, kept", true},
        {Offered::notFinite, false, 1e-12, "not finite", true},
    };
    for (const auto& c : cases) {
        ApproximatedRosenbrock solver(c.offered, c.keep, c.tolX);
        solver.setX(column({-1.2, 1.0}));
        const long status = solver.minimize();
        EXPECT_GE(status, 0) << c.name;
        EXPECT_LT(maxAbsDifference(solver.getX(), {1.0, 1.0}), 1e-10)
            << c.name << ", status " << status << ", iterations " << solver.iterationsDone();
        EXPECT_GT(solver.approximations, 0) << c.name;
        if (c.differencesUsed) {
            EXPECT_GT(solver.differenceJacobians, 0) << c.name;
        } else {
            EXPECT_EQ(solver.differenceJacobians, 0) << c.name;
            EXPECT_EQ(solver.approximations, solver.iterationsDone()) << c.name;
        }
        if (c.offered == Offered::notFinite) {
            // Not one iteration ran on it.
            EXPECT_EQ(solver.differenceJacobians, solver.iterationsDone()) << c.name;
        }
        if (c.offered == Offered::uphill) {
            EXPECT_EQ(solver.approximations, 1) << c.name;
            EXPECT_EQ(solver.differenceJacobians, solver.iterationsDone() - 1) << c.name;
        }
    }
}

// Where the differences stall too (here they climb), a kept approximation has the rest of the
// run: the constant one, which stalls on its own after four iterations in the curved valley,
// still gets to the root, linearly, to the residual floor (eResidualFloor, some 200 iterations,
// 6e-10 from the root). An approximation that is not kept has no second turn: the run ends where
// the differences found no step (eNoImprovement; tolX 0 as above), far from the root. Either way
// the differences are taken for one iteration.
TEST(LevMarSolve, AKeptApproximationHasTheRunWhereTheDifferencesStall) {
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        ApproximatedRosenbrock solver(Offered::constant, keep, 0.0, true);
        solver.setX(column({-1.2, 1.0}));
        const long status = solver.minimize();
        EXPECT_EQ(solver.differenceJacobians, 1);
        EXPECT_EQ(solver.approximations, solver.iterationsDone() - 1);
        const double miss = maxAbsDifference(solver.getX(), {1.0, 1.0});
        if (keep) {
            EXPECT_EQ(status, ccFSolver::eResidualFloor);
            EXPECT_LT(miss, 1e-8);
        } else {
            EXPECT_EQ(status, ccFSolver::eNoImprovement);
            EXPECT_GT(miss, 0.5);
        }
    }
}

// A negative status from the approximation ends the run as an evaluation's does: returned as it
// is, or raised when it answers a stop request; x is the best point accepted before it.
TEST(LevMarSolve, AFailingApproximationEndsTheRun) {
    const ccNMMatrix start = column({-1.2, 1.0});
    double startY[2];
    rosenbrock(start.data(), startY);
    for (const Offered offered : {Offered::failure, Offered::stopRequest}) {
        const AttentionCleared cleared;
        ApproximatedRosenbrock solver(offered);
        solver.setX(start);
        if (offered == Offered::failure) {
            EXPECT_EQ(solver.minimize(), -7);
        } else {
            EXPECT_THROW(solver.minimize(), ccOperationCancelled);
        }
        csys_attention_clear();
        EXPECT_EQ(solver.approximations, 3);
        EXPECT_EQ(solver.differenceJacobians, 0);
        EXPECT_EQ(solver.iterationsDone(), 3);
        // Two iterations were made on the exact Jacobian: x has moved down the valley.
        double y[2];
        rosenbrock(solver.getX().data(), y);
        EXPECT_LT(std::hypot(y[0], y[1]), std::hypot(startY[0], startY[1]));
    }
}

// The undamped base: Newton's method with step halving.
class NewtonFunction : public ccNewtonSolve {
  public:
    NewtonFunction(long n, long m, VectorFunction f)
        : ccNewtonSolve(n, m, 1e-12, 1e-12, 100, 15, 1e-8, false), f_(std::move(f)) {}
    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override {
        f_(x.data(), y.data());
        return 0;
    }

  private:
    VectorFunction f_;
};

TEST(NewtonSolve, SolvesALinearSystemAndRosenbrock) {
    NewtonFunction linear(3, 3, [](const double* x, double* y) {
        y[0] = 4 * x[0] - 2 * x[1] + x[2] - 3;
        y[1] = 3 * x[0] + 6 * x[1] - 4 * x[2] - 5;
        y[2] = 2 * x[0] + x[1] + 8 * x[2] - 11;
    });
    linear.setX(column({0, 0, 0}));
    EXPECT_EQ(linear.minimize(), ccFSolver::eFunctionTolerance);
    // The difference Jacobian of a linear map is exact to ~1e-8, so each step gains 8 digits.
    EXPECT_LE(linear.iterationsDone(), 3);
    EXPECT_LT(maxAbsDifference(linear.getX(), {1, 1, 1}), 1e-12);

    NewtonFunction valley(2, 2, rosenbrock);
    valley.setX(column({-1.2, 1.0}));
    EXPECT_GE(valley.minimize(), 0);
    EXPECT_LT(maxAbsDifference(valley.getX(), {1.0, 1.0}), 1e-10);
}

}  // namespace

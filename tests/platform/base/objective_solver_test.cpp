#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/base/exception.h"
#include "platform/base/solver.h"
#include "platform/core/random.h"

// Runs judged by the objective: the evaluation reports E, whose gradient y is.
namespace {

// sum_k sum_j (a_k exp(c t_j) + b_k - data_kj)^2 with c global and (a_k, b_k) a block: y is the
// gradient, approximateJacobian the Gauss-Newton matrix 2 J^T J. Options: report E or not (the
// |y|-judged run), split c into c0 + c1 (an exact gauge along (1, -1, 0, ...)) and declare it,
// make trials with a_0 above a ceiling throw.
class ExponentialBlocks : public ccLevMarSolve {
  public:
    static constexpr int kBlocks = 4;
    static constexpr int kPoints = 12;

    struct Options {
        bool report = true;
        bool split = false;
        bool declareGauge = false;
        double noise = 0.0;
        double ceiling = std::numeric_limits<double>::infinity();
        double startE = 0.0;  // added to E at the start point only (NaN: not finite there)
        int blocks = kBlocks;
    };

    static long unknowns(const Options& o) { return (o.split ? 2 : 1) + 2 * o.blocks; }

    explicit ExponentialBlocks(const Options& o)
        : ccLevMarSolve(unknowns(o), unknowns(o), 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true,
                        false),
          o_(o),
          g_(o.split ? 2 : 1) {
        ccRandomUniform random(5);
        for (int k = 0; k < o_.blocks; ++k) {
            for (int j = 0; j < kPoints; ++j) {
                const double t = 0.1 * j;
                data_.push_back((1.0 + k) * std::exp(0.5 * t) - 0.3 * k +
                                random.next(-o.noise, o.noise));
            }
        }
    }

    std::vector<long> blockStarts() const {
        std::vector<long> s;
        for (int k = 0; k < o_.blocks; ++k) {
            s.push_back(g_ + 2 * k);
        }
        return s;
    }
    ccNMMatrix start() const {
        ccNMMatrix x(nVars(), 1);
        x(0, 0) = o_.split ? 0.2 : 0.3;
        if (o_.split) {
            x(1, 0) = 0.1;
        }
        for (int k = 0; k < o_.blocks; ++k) {
            x(g_ + 2 * k, 0) = 0.5 + k;
            x(g_ + 2 * k + 1, 0) = 0.2;
        }
        return x;
    }
    double c(const ccNMMatrix& x) const { return x(0, 0) + (o_.split ? x(1, 0) : 0.0); }

    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override {
        const double* p = x.data();
        if (p[g_] > o_.ceiling) {
            throw ccMathError::Singular();
        }
        double* grad = y.data();
        double E = 0.0;
        for (int k = 0; k < o_.blocks; ++k) {
            for (int j = 0; j < kPoints; ++j) {
                const double t = 0.1 * j;
                const double e = std::exp(c(x) * t);
                const double r = p[g_ + 2 * k] * e + p[g_ + 2 * k + 1] - data_[k * kPoints + j];
                E += r * r;
                for (long i = 0; i < g_; ++i) {
                    grad[i] += 2.0 * r * p[g_ + 2 * k] * t * e;
                }
                grad[g_ + 2 * k] += 2.0 * r * e;
                grad[g_ + 2 * k + 1] += 2.0 * r;
            }
        }
        if (o_.report) {
            reportObjective(E + (first_ ? o_.startE : 0.0));
        }
        first_ = false;
        return 0;
    }

  protected:
    long approximateJacobian(const ccNMMatrix& x, const ccNMMatrix&, ccNMMatrix& J) override {
        const double* p = x.data();
        J.resize(nVars(), nVars());
        J.fill(0.0);
        std::vector<double> row(static_cast<std::size_t>(nVars()));
        for (int k = 0; k < o_.blocks; ++k) {
            for (int j = 0; j < kPoints; ++j) {
                const double t = 0.1 * j;
                const double e = std::exp(c(x) * t);
                std::fill(row.begin(), row.end(), 0.0);
                for (long i = 0; i < g_; ++i) {
                    row[static_cast<std::size_t>(i)] = p[g_ + 2 * k] * t * e;
                }
                row[static_cast<std::size_t>(g_ + 2 * k)] = e;
                row[static_cast<std::size_t>(g_ + 2 * k + 1)] = 1.0;
                for (long a = 0; a < nVars(); ++a) {
                    for (long b = 0; b < nVars(); ++b) {
                        J(a, b) += 2.0 * row[static_cast<std::size_t>(a)] *
                                   row[static_cast<std::size_t>(b)];
                    }
                }
            }
        }
        return 0;
    }
    long gaugeDirections(const ccNMMatrix&, ccNMMatrix& V) const override {
        if (!o_.declareGauge) {
            return 0;
        }
        V.resize(nVars(), 1);
        V.fill(0.0);
        V(0, 0) = 1.0;
        V(1, 0) = -1.0;
        return 1;
    }

  private:
    Options o_;
    long g_;
    std::vector<double> data_;
    mutable bool first_ = true;
};

double expected(long i, long g) {
    if (i < g) {
        return 0.5;
    }
    const long k = (i - g) / 2;
    return (i - g) % 2 == 0 ? 1.0 + k : -0.3 * k;
}

TEST(ObjectiveRun, ExactDataGiveTheSolutionInFewIterations) {
    ExponentialBlocks judged({});
    judged.setX(judged.start());
    const long status = judged.minimize();
    // Ends on a settled objective or a step below tolX, not on a limit.
    EXPECT_TRUE(status == ccFSolver::eFunctionTolerance || status == ccFSolver::eStepTolerance ||
                status == ccFSolver::eObjectiveTolerance)
        << status;
    for (long i = 0; i < judged.nVars(); ++i) {
        EXPECT_NEAR(judged.getX()(i, 0), expected(i, 1), 1e-9) << i;
    }
    EXPECT_LT(judged.iterationsDone(), 20);
}

// With noise the optimum is where the |y|-judged run goes too; the structured step gives the
// dense one's run.
// A large run (70 blocks, 141 unknowns) holds H in block storage alone and reaches the dense
// run's optimum.
TEST(ObjectiveRun, NoisyDataReachTheOptimumWithOrWithoutTheBlockStep) {
    for (const int count : {ExponentialBlocks::kBlocks, 70}) {
        ExponentialBlocks::Options options;
        options.noise = 0.05;
        options.blocks = count;
        ExponentialBlocks dense(options);
        dense.setX(dense.start());
        EXPECT_GE(dense.minimize(), 0);
        ExponentialBlocks blocks(options);
        blocks.blockStructure(1, blocks.blockStarts());
        blocks.setX(blocks.start());
        EXPECT_GE(blocks.minimize(), 0);
        const bool large = count > ExponentialBlocks::kBlocks;
        for (long i = 0; i < dense.nVars(); ++i) {
            // The large run's sums are rounded in another order: the same optimum to the run's
            // own settling (a decrease of E below 1e-15 E).
            EXPECT_NEAR(blocks.getX()(i, 0), dense.getX()(i, 0), large ? 1e-8 : 1e-10)
                << count << " " << i;
        }
        if (!large) {
            EXPECT_EQ(blocks.iterationsDone(), dense.iterationsDone());
            options.report = false;
            ExponentialBlocks byGradient(options);
            byGradient.setX(byGradient.start());
            EXPECT_GE(byGradient.minimize(), 0);
            for (long i = 0; i < dense.nVars(); ++i) {
                EXPECT_NEAR(dense.getX()(i, 0), byGradient.getX()(i, 0), 1e-8) << i;
            }
        }
        // The dense run holds H and its copies; the structured one only the approximation's J.
        const long n = dense.nVars();
        EXPECT_GE(dense.largestWorkMatrix(), 3 * n * n);
        if (large) {
            EXPECT_EQ(blocks.largestWorkMatrix(), n * n);
        }
    }
}

// c split into c0 + c1: E is constant along (1, -1). Held out of the step, the gauge does not
// move (here the damping weighs c0 and c1 alike, so the steps keep c0 - c1), and the run ends as
// the unsplit one does.
TEST(ObjectiveRun, AGaugeDirectionIsHeldOutOfTheStep) {
    ExponentialBlocks::Options options;
    options.noise = 0.05;
    options.split = true;
    options.declareGauge = true;
    ExponentialBlocks held(options);
    const ccNMMatrix start = held.start();
    held.setX(start);
    const long status = held.minimize();
    EXPECT_GE(status, 0);
    EXPECT_NE(status, ccFSolver::eIterationLimit);
    const ccNMMatrix& x = held.getX();
    EXPECT_NEAR(x(0, 0) - x(1, 0), start(0, 0) - start(1, 0), 1e-12);

    options.split = false;
    options.declareGauge = false;
    ExponentialBlocks single(options);
    single.setX(single.start());
    EXPECT_GE(single.minimize(), 0);
    EXPECT_NEAR(held.c(x), single.getX()(0, 0), 1e-8);
    for (long i = 0; i < 2 * ExponentialBlocks::kBlocks; ++i) {
        EXPECT_NEAR(x(2 + i, 0), single.getX()(1 + i, 0), 1e-8) << i;
    }
}

// A trial whose evaluation throws is a refused step: the run shortens it and goes on, and
// never accepts a point beyond the ceiling.
TEST(ObjectiveRun, TrialsOutsideTheDomainAreRefused) {
    ExponentialBlocks::Options options;
    options.ceiling = 1.02;
    ExponentialBlocks solver(options);
    solver.setX(solver.start());
    EXPECT_GE(solver.minimize(), 0);
    EXPECT_LE(solver.getX()(1, 0), 1.02);
    EXPECT_NEAR(solver.getX()(1, 0), 1.0, 1e-6);
}

TEST(ObjectiveRun, AnObjectiveThatIsNotFiniteAtTheStartRaisesUnstable) {
    ExponentialBlocks::Options options;
    options.startE = std::numeric_limits<double>::quiet_NaN();
    ExponentialBlocks solver(options);
    const ccNMMatrix start = solver.start();
    solver.setX(start);
    EXPECT_THROW(solver.minimize(), ccNMMatrix::unstableErr);
    EXPECT_EQ(solver.getX()(0, 0), start(0, 0));
}

}  // namespace

namespace {

// The radial sine-tangent fit rho(t) = a tan(t / b) + c sin(t / d) to a two-coefficient lens,
// rho = t (1 + k1 t^2 + k2 t^4), which it cannot follow (a run creeps along a valley to its
// iteration limit), or to data from the model's linear limit d -> infinity, a tan(t / b) + e t.
// The optional limit candidate is x with c and d times factor (factor 0: none).
class SinTanOnRadialLens : public ccLevMarSolve {
  public:
    static constexpr int kPoints = 40;

    SinTanOnRadialLens(bool limitData, double factor, long maxIter)
        : ccLevMarSolve(4, 4, 1e-12, 1e-12, maxIter, 15, 0.01, 1e-8, 1e20, true, false),
          limitData_(limitData),
          factor_(factor) {}

    ccNMMatrix start() const {
        ccNMMatrix x(4, 1);
        x(0, 0) = 0.5;
        x(1, 0) = 1.0;
        x(2, 0) = 20.0;
        x(3, 0) = 40.0;
        return x;
    }

    // The sum of squared residuals at x.
    double objective(const ccNMMatrix& x) const {
        double E = 0.0;
        forEachPoint(x, [&](double r, const double(&)[4]) { E += r * r; });
        return E;
    }

    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override {
        double E = 0.0;
        y.fill(0.0);
        forEachPoint(x, [&](double r, const double(&row)[4]) {
            E += r * r;
            for (int i = 0; i < 4; ++i) {
                y(i, 0) += 2.0 * r * row[i];
            }
        });
        reportObjective(E);
        return 0;
    }

  protected:
    long approximateJacobian(const ccNMMatrix& x, const ccNMMatrix&, ccNMMatrix& J) override {
        J.resize(4, 4);
        J.fill(0.0);
        forEachPoint(x, [&](double, const double(&row)[4]) {
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    J(i, j) += 2.0 * row[i] * row[j];
                }
            }
        });
        return 0;
    }
    long limitCandidate(const ccNMMatrix& x, ccNMMatrix& candidate) const override {
        if (factor_ == 0.0) {
            return 0;
        }
        candidate = x;
        candidate(2, 0) *= factor_;
        candidate(3, 0) *= factor_;
        return 1;
    }

  private:
    // f(r, dr/dx) at every point.
    template <class F>
    void forEachPoint(const ccNMMatrix& x, F f) const {
        const double a = x(0, 0), b = x(1, 0), c = x(2, 0), d = x(3, 0);
        for (int j = 1; j <= kPoints; ++j) {
            const double t = 0.6 * j / kPoints;
            const double lens = limitData_ ? 0.45 * std::tan(t / 0.9) + 0.5 * t
                                           : t * (1.0 - 0.2 * t * t + 0.05 * t * t * t * t);
            const double tn = std::tan(t / b);
            const double sec2 = 1.0 + tn * tn;
            const double r = a * tn + c * std::sin(t / d) - lens;
            const double row[4] = {tn, -a * sec2 * t / (b * b), std::sin(t / d),
                                   -c * std::cos(t / d) * t / (d * d)};
            f(r, row);
        }
    }
    bool limitData_;
    double factor_;
};

}  // namespace

// A limit candidate whose trial does not end below what the run itself reaches is given up: the
// run resumes where it left off with the trial's iterations given back, and ends exactly where a
// run without a candidate ends (a lens the fit cannot follow, whose valley leads to a finite d).
// On data from the model's own linear limit the plain run creeps to its cap, and the trial from
// the candidate ends soon after it starts on the limit's a, b and slope c / d, with a lower E.
TEST(ObjectiveRun, ALimitCandidateIsKeptOnlyWhereItEndsACreep) {
    for (const bool limitData : {false, true}) {
        SCOPED_TRACE(limitData);
        SinTanOnRadialLens warm(limitData, 0.0, 40);
        warm.setX(warm.start());
        warm.minimize();
        SinTanOnRadialLens plain(limitData, 0.0, 300);
        SinTanOnRadialLens tried(limitData, 1e3, 300);
        plain.setX(warm.getX());
        tried.setX(warm.getX());
        const long plainStatus = plain.minimize();
        const long triedStatus = tried.minimize();
        EXPECT_EQ(plainStatus, ccFSolver::eIterationLimit);
        const ccNMMatrix x = tried.getX();
        if (!limitData) {
            EXPECT_EQ(triedStatus, plainStatus);
            EXPECT_GT(tried.iterationsDone(), plain.iterationsDone());
            for (long i = 0; i < 4; ++i) {
                EXPECT_EQ(x(i, 0), plain.getX()(i, 0)) << i;
            }
            continue;
        }
        EXPECT_NE(triedStatus, ccFSolver::eIterationLimit);
        EXPECT_LT(tried.iterationsDone(), 50);
        EXPECT_LE(tried.objective(x), plain.objective(plain.getX()));
        EXPECT_NEAR(x(0, 0), 0.45, 1e-8);
        EXPECT_NEAR(x(1, 0), 0.9, 1e-8);
        EXPECT_NEAR(x(2, 0) / x(3, 0), 0.5, 1e-8);
    }
}

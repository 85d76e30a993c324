#include "platform/kernel/polynomial.h"

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/base/exception.h"

namespace {

// Lower coefficients of the monic polynomial prod (t - root) * prod (t^2 + p t + q), multiplied
// out in long double and rounded once.
std::vector<double> fromFactors(const std::vector<double>& roots,
                                const std::vector<std::pair<double, double>>& quadratics = {}) {
    std::vector<long double> c{1.0L};  // ascending, including the leading 1
    auto multiply = [&c](const std::vector<long double>& factor) {
        std::vector<long double> product(c.size() + factor.size() - 1, 0.0L);
        for (std::size_t i = 0; i < c.size(); ++i) {
            for (std::size_t j = 0; j < factor.size(); ++j) {
                product[i + j] += c[i] * factor[j];
            }
        }
        c = product;
    };
    for (const double root : roots) {
        multiply({-static_cast<long double>(root), 1.0L});
    }
    for (const auto& [p, q] : quadratics) {
        multiply({q, p, 1.0L});
    }
    return std::vector<double>(c.begin(), c.end() - 1);
}

struct Case {
    std::string name;
    std::vector<double> roots;                          // real roots, ascending, with multiplicity
    std::vector<std::pair<double, double>> quadratics;  // factors without real roots
    double tolerance;                                   // relative to unit + |root|
    double unit = 1.0;                                  // the scale of the roots
};

// Simple and multiple roots come back to rounding; only the cluster 1, 1.0001 is limited by its
// conditioning (the coefficients' rounding over the separation).
const std::vector<Case> kCases = {
    {"linear", {-2.5}, {}, 0.0},
    {"quadratic", {-3.0, 0.5}, {}, 1e-15},
    {"quadratic far apart", {1e-9, 1e9}, {}, 1e-15},
    {"quadratic double", {0.1, 0.1}, {}, 1e-14},
    {"cubic", {-1.0, 2.0, 7.0}, {}, 1e-14},
    {"cubic one real", {1.5}, {{0.0, 1.0}}, 1e-14},
    {"cubic triple", {2.0, 2.0, 2.0}, {}, 1e-14},
    {"cubic all zero", {0.0, 0.0, 0.0}, {}, 0.0},
    {"quartic", {-4.0, -0.25, 0.5, 3.0}, {}, 1e-14},
    {"quartic clustered", {1.0, 1.0001, 2.0, 3.0}, {}, 3e-11},
    {"quartic double pair", {-0.3, -0.3, 0.7, 0.7}, {}, 1e-14},
    {"quartic two complex pairs", {}, {{0.0, 1.0}, {2.0, 5.0}}, 0.0},
    {"quartic double and complex", {0.35, 0.35}, {{-1.0, 2.0}}, 1e-14},
    {"quintic", {-2.0, -1.0, 0.5, 1.5, 4.0}, {}, 1e-14},
    {"quintic wide range", {-1e3, -1e-3, 1.0, 10.0, 1e3}, {}, 1e-14},
    {"quintic double", {-1.0, -1.0, 0.5, 2.0, 3.0}, {}, 1e-14},
    {"quintic triple", {0.2, 1.0, 1.0, 1.0, 5.0}, {}, 1e-14},
    {"quintic five-fold", {1.0, 1.0, 1.0, 1.0, 1.0}, {}, 1e-14},
    {"quintic one real", {-0.7}, {{1.0, 1.0}, {-3.0, 4.0}}, 1e-14},
    {"quintic large scale", {-3e8, 1e8, 2e8, 5e8, 9e8}, {}, 1e-14},
    {"quintic small scale", {-3e-8, 1e-8, 2e-8, 5e-8, 9e-8}, {}, 1e-14, 1e-8},
};

TEST(SolvePolynomial, RecoversKnownRootsWithMultiplicity) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> roots = cfSolvePolynomial(fromFactors(c.roots, c.quadratics));
        ASSERT_EQ(roots.size(), c.roots.size());
        for (std::size_t i = 0; i < roots.size(); ++i) {
            EXPECT_NEAR(roots[i], c.roots[i], c.tolerance * (c.unit + std::abs(c.roots[i])))
                << "root " << i;
        }
    }
}

TEST(SolvePolynomial, DegreeZeroHasNoRootsAndTooHighADegreeThrows) {
    EXPECT_TRUE(cfSolvePolynomial({}).empty());
    EXPECT_THROW(cfSolvePolynomial({1, 2, 3, 4, 5, 6}), ccInvariantFailure);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(cfSolvePolynomial({1.0, nan, 0.0}), ccInvariantFailure);
    EXPECT_THROW(cfSolvePolynomial({inf}), ccInvariantFailure);
}

// A conjugate pair just off the real axis counts as a double root within the stated tolerance
// (|Im| <= 1e-9 (1 + |Re|)) and as no root outside it.
TEST(SolvePolynomial, NearlyRealPairsFollowTheTolerance) {
    struct PairCase {
        double re;
        double im;
        std::size_t expectedCount;
    };
    for (const PairCase& c : std::vector<PairCase>{{0.0, 1e-10, 5},
                                                   {0.0, 5e-9, 3},
                                                   {0.0, 1e-6, 3},
                                                   {1.0, 1e-11, 5},
                                                   {1.0, 1e-6, 3},
                                                   {1.0, 1e-2, 3}}) {
        SCOPED_TRACE(testing::Message() << c.re << " +- " << c.im << "i");
        // ((t - re)^2 + im^2) (t + 2) (t - 3) (t - 4)
        const std::vector<double> roots = cfSolvePolynomial(
            fromFactors({-2.0, 3.0, 4.0}, {{-2.0 * c.re, c.re * c.re + c.im * c.im}}));
        ASSERT_EQ(roots.size(), c.expectedCount);
        EXPECT_NEAR(roots.front(), -2.0, 1e-14);
        EXPECT_NEAR(roots.back(), 4.0, 1e-14);
        if (c.expectedCount == 5) {
            EXPECT_NEAR(roots[1], c.re, 1e-12);
            EXPECT_EQ(roots[1], roots[2]);
        }
    }
}

// Roots of random quintics with well separated real roots, against the roots they were built from.
TEST(SolvePolynomial, RandomSeparatedRoots) {
    unsigned state = 12345;
    auto uniform = [&state](double lo, double hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * (state >> 8) / 16777216.0;
    };
    for (int trial = 0; trial < 2000; ++trial) {
        const int realCount = 1 + trial % 5;
        std::vector<double> roots;
        double x = uniform(-3.0, -1.0);
        for (int i = 0; i < realCount; ++i) {
            roots.push_back(x);
            x += uniform(0.05, 1.5);
        }
        std::vector<std::pair<double, double>> quadratics;
        for (int i = realCount; i + 1 < 5; i += 2) {
            const double re = uniform(-2.0, 2.0);
            const double im = uniform(0.1, 2.0);
            quadratics.push_back({-2.0 * re, re * re + im * im});
        }
        const std::vector<double> found = cfSolvePolynomial(fromFactors(roots, quadratics));
        ASSERT_EQ(found.size(), roots.size()) << "trial " << trial;
        for (std::size_t i = 0; i < roots.size(); ++i) {
            EXPECT_NEAR(found[i], roots[i], 1e-11) << "trial " << trial << " root " << i;
        }
    }
}

// Random coefficients over several orders of magnitude, against the eigenvalues of the companion
// matrix as an independent reference. Eigenvalues too close to the real axis to classify
// safely, or too close to each other to be well conditioned, are skipped.
TEST(SolvePolynomial, RandomCoefficientsAgreeWithCompanionEigenvalues) {
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> logMagnitude(-3.0, 3.0);
    int compared = 0;
    for (int trial = 0; trial < 5000; ++trial) {
        const int n = 1 + trial % 5;
        std::vector<double> c(n);
        for (double& v : c) {
            v = std::pow(10.0, logMagnitude(generator)) * (generator() % 2 ? 1 : -1);
        }
        Eigen::MatrixXd companion = Eigen::MatrixXd::Zero(n, n);
        for (int i = 1; i < n; ++i) {
            companion(i, i - 1) = 1.0;
        }
        for (int i = 0; i < n; ++i) {
            companion(i, n - 1) = -c[i];
        }
        const Eigen::VectorXcd eigenvalues =
            Eigen::EigenSolver<Eigen::MatrixXd>(companion).eigenvalues();
        std::vector<double> expected;
        bool ambiguous = false;
        for (int i = 0; i < n; ++i) {
            const double re = eigenvalues[i].real();
            const double im = std::abs(eigenvalues[i].imag());
            const double size = 1.0 + std::abs(re);
            for (int j = 0; j < n; ++j) {
                ambiguous = ambiguous ||
                            (j != i && std::abs(eigenvalues[i] - eigenvalues[j]) < 1e-3 * size);
            }
            if (im < 1e-12 * size) {
                expected.push_back(re);
            } else if (im < 1e-6 * size) {
                ambiguous = true;
            }
        }
        if (ambiguous) {
            continue;
        }
        std::sort(expected.begin(), expected.end());
        const std::vector<double> found = cfSolvePolynomial(c);
        ASSERT_EQ(found.size(), expected.size()) << "trial " << trial;
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_NEAR(found[i], expected[i], 1e-9 * (1.0 + std::abs(expected[i])))
                << "trial " << trial;
        }
        ++compared;
    }
    EXPECT_GT(compared, 4000);
}

}  // namespace

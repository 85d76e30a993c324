// The generic covariance routine on problems whose covariance is known in closed form.

#include <gtest/gtest.h>

#include <cmath>

#include "ccal/calibration_uncertainty.h"
#include "platform/base/exception.h"
#include "support/synthetic_camera.h"

namespace {

// A straight line y = a + b x fitted to m points: J = [1, x], the covariance of (a, b) is
// s^2 (J^T J)^-1, with s^2 = sum r^2 / (m - 2).
ccResidualJacobian lineFit(size_t m, double noise, unsigned seed) {
    cctest::GaussianNoise gauss(seed);
    ccResidualJacobian p;
    p.rows = m;
    p.cols = 2;
    p.blocks = {{ccParameterBlockKind::eOther, std::nullopt, std::nullopt, 0, {"a", "b"}}};
    p.parameters = {0.0, 0.0};
    for (size_t j = 0; j < m; ++j) {
        const double x = static_cast<double>(j);
        p.jacobian.insert(p.jacobian.end(), {1.0, x});
        p.residuals.push_back(noise > 0.0 ? gauss.next(noise) : 0.0);
    }
    return p;
}

}  // namespace

TEST(ParameterCovariance, IsTheScaledInverseOfTheNormalMatrix) {
    const ccResidualJacobian p = lineFit(10, 0.5, 1);
    const ccParameterCovariance c = cfParameterCovariance(p);
    ASSERT_TRUE(c.available) << c.reason;
    double s2 = 0.0;
    for (double r : p.residuals) {
        s2 += r * r;
    }
    s2 /= 8.0;
    // J^T J = [[m, sum x], [sum x, sum x^2]] = [[10, 45], [45, 285]], determinant 825.
    EXPECT_NEAR(c.residualVariance, s2, 1e-14);
    EXPECT_NEAR(c.at(0, 0), s2 * 285.0 / 825.0, 1e-12);
    EXPECT_NEAR(c.at(0, 1), -s2 * 45.0 / 825.0, 1e-12);
    EXPECT_NEAR(c.at(1, 1), s2 * 10.0 / 825.0, 1e-12);
    EXPECT_EQ(c.rank, 2u);
    EXPECT_TRUE(c.unidentifiable.empty());
    EXPECT_EQ(c.parameterName(1), "b");
}

TEST(ParameterCovariance, NotAvailableWithAReason) {
    struct Case {
        const char* what;
        size_t m;
        double noise;
        const char* reason;
    };
    for (const Case& k : {Case{"two residuals, two parameters", 2, 0.5,
                               "as many or fewer residuals (2) than parameters (2)"},
                          Case{"exact data", 10, 0.0, "no scatter"}}) {
        const ccParameterCovariance c = cfParameterCovariance(lineFit(k.m, k.noise, 2));
        EXPECT_FALSE(c.available) << k.what;
        EXPECT_NE(c.reason.find(k.reason), std::string::npos) << k.what << ": " << c.reason;
        EXPECT_TRUE(c.covariance.empty()) << k.what;
        EXPECT_THROW(c.standardDeviation(0), ccInvariantFailure) << k.what;
    }
}

TEST(ParameterCovariance, NamesTheUnidentifiableDirection) {
    // A third parameter c that always enters as a + c: the direction (1, 0, -1) / sqrt 2 is not
    // determined, and (a + c, b) keeps the covariance of the line fit.
    const ccResidualJacobian line = lineFit(12, 0.3, 3);
    ccResidualJacobian p = line;
    p.cols = 3;
    p.parameters = {0.0, 0.0, 0.0};
    p.blocks = {{ccParameterBlockKind::eOther, std::nullopt, std::nullopt, 0, {"a", "b", "c"}}};
    p.jacobian.clear();
    for (size_t j = 0; j < p.rows; ++j) {
        p.jacobian.insert(p.jacobian.end(), {1.0, line.jacobian[2 * j + 1], 1.0});
    }
    const ccParameterCovariance c = cfParameterCovariance(p);
    const ccParameterCovariance reference = cfParameterCovariance(line);
    ASSERT_TRUE(c.available) << c.reason;
    EXPECT_EQ(c.rank, 2u);
    ASSERT_EQ(c.unidentifiable.size(), 1u);
    const ccParameterDirection& d = c.unidentifiable[0];
    ASSERT_EQ(d.components.size(), 2u);
    EXPECT_NEAR(std::abs(d.components[0].weight), std::sqrt(0.5), 1e-9);
    EXPECT_EQ(d.components[0].name + d.components[1].name == "ac" ||
                  d.components[0].name + d.components[1].name == "ca",
              true);
    // Variance of a + c = Var a + 2 Cov(a, c) + Var c equals the line's Var a; b unchanged.
    EXPECT_NEAR(c.at(0, 0) + 2.0 * c.at(0, 2) + c.at(2, 2), reference.at(0, 0), 1e-10);
    EXPECT_NEAR(c.at(1, 1), reference.at(1, 1), 1e-12);
    // The residual variance counts the rank, not the columns.
    EXPECT_NEAR(c.residualVariance, reference.residualVariance, 1e-14);
}

TEST(ParameterCovariance, RejectsInconsistentProblems) {
    const ccResidualJacobian good = lineFit(5, 0.1, 4);
    ccResidualJacobian shortJacobian = good;
    shortJacobian.jacobian.pop_back();
    ccResidualJacobian badBlocks = good;
    badBlocks.blocks[0].names.pop_back();
    ccResidualJacobian nonFinite = good;
    nonFinite.residuals[2] = std::nan("");
    ccResidualJacobian badViews = good;
    badViews.rowViews = {0, 0, 0, 0, 0};
    for (const ccResidualJacobian* p : {&shortJacobian, &badBlocks, &nonFinite, &badViews}) {
        EXPECT_THROW(cfParameterCovariance(*p), ccInvariantFailure);
    }
}

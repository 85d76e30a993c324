/*
 * Checks the dense matrix class from storage and arithmetic up to inversion, symmetric eigenvalues
 * and the row-form solver. Most numerical tests build a matrix from a known answer, run the
 * operation and compare within a tolerance, with orthonormal4 and diagonal supplying matrices of
 * chosen spectrum. Failures fall into two kinds: wrong shapes, indices or asymmetry raise
 * ccInvariantFailure, while singular, ill-conditioned or non-finite input raises
 * ccMathError::Singular. Outputs preloaded with a marker value show that a failed call leaves them
 * alone.
 */
#include "platform/base/nm_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/base/exception.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An orthonormal 4x4 matrix: the product of two plane rotations and a reflection-free mix.
ccNMMatrix orthonormal4() {
    // Each factor rotates one coordinate plane, (0,1), (2,3) or (1,2), so the product links all
    // four coordinates and its transpose is its inverse. Tests rely on that when they write v *
    // diagonal(...) * v.transpose() to fix eigenvalues in advance.
    const double c1 = std::cos(0.3), s1 = std::sin(0.3);
    const double c2 = std::cos(1.1), s2 = std::sin(1.1);
    const double c3 = std::cos(-0.7), s3 = std::sin(-0.7);
    const ccNMMatrix r01(4, 4, {c1, -s1, 0, 0, s1, c1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    const ccNMMatrix r23(4, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, c2, -s2, 0, 0, s2, c2});
    const ccNMMatrix r12(4, 4, {1, 0, 0, 0, 0, c3, -s3, 0, 0, s3, c3, 0, 0, 0, 0, 1});
    return r01 * r23 * r12;
}

ccNMMatrix diagonal(const std::vector<double>& d) {
    ccNMMatrix m(static_cast<long>(d.size()), static_cast<long>(d.size()));
    for (size_t k = 0; k < d.size(); ++k) {
        m(static_cast<long>(k), static_cast<long>(k)) = d[k];
    }
    return m;
}

// A shape mismatch is recorded as a test failure without stopping; the scan then follows the shape
// of a.
double maxAbsDifference(const ccNMMatrix& a, const ccNMMatrix& b) {
    EXPECT_EQ(a.rows(), b.rows());
    EXPECT_EQ(a.cols(), b.cols());
    double worst = 0.0;
    for (long r = 0; r < a.rows(); ++r) {
        for (long c = 0; c < a.cols(); ++c) {
            worst = std::max(worst, std::abs(a(r, c) - b(r, c)));
        }
    }
    return worst;
}

TEST(NMMatrix, ConstructionIsZeroFilledAndElementsAreRowMajor) {
    const ccNMMatrix empty;
    EXPECT_EQ(empty.rows(), 0);
    EXPECT_EQ(empty.cols(), 0);

    ccNMMatrix m(2, 3);
    for (long r = 0; r < 2; ++r) {
        for (long c = 0; c < 3; ++c) {
            EXPECT_EQ(m(r, c), 0.0);
        }
    }
    m(1, 2) = 5.0;
    m.element(0, 1) = 7.0;
    // Row-major offset is row * cols + column, so (1, 2) of a 2x3 matrix lies at 5.
    EXPECT_EQ(m.data()[1 * 3 + 2], 5.0);
    EXPECT_EQ(m.data()[1], 7.0);
    EXPECT_EQ(m, ccNMMatrix(2, 3, {0, 7, 0, 0, 0, 5}));
    EXPECT_EQ(ccNMMatrix::identity(2), ccNMMatrix(2, 2, {1, 0, 0, 1}));
}

TEST(NMMatrix, BadSizesAndIndicesThrow) {
    EXPECT_THROW(ccNMMatrix(-1, 2), ccInvariantFailure);
    EXPECT_THROW(ccNMMatrix(2, 2, {1, 2, 3}), ccInvariantFailure);
    ccNMMatrix m(2, 3);
    // Row and column need separate checks: (0, 3) would give flat offset 3, which is inside the
    // six stored values but belongs to (1, 0).
    const struct { long r, c; } outside[] = {{-1, 0}, {0, -1}, {2, 0}, {0, 3}, {2, 3}};
    for (const auto& at : outside) {
        EXPECT_THROW(m(at.r, at.c), ccInvariantFailure) << at.r << ", " << at.c;
        EXPECT_THROW(static_cast<const ccNMMatrix&>(m).element(at.r, at.c), ccInvariantFailure);
    }
}

TEST(NMMatrix, ArithmeticMatchesHandComputedValues) {
    const ccNMMatrix a(2, 3, {1, 2, 3, 4, 5, 6});
    const ccNMMatrix b(3, 2, {7, 8, 9, 10, 11, 12});
    // Top left entry: 1*7 + 2*9 + 3*11 = 58.
    EXPECT_EQ(a * b, ccNMMatrix(2, 2, {58, 64, 139, 154}));
    EXPECT_EQ(a.transpose(), ccNMMatrix(3, 2, {1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(a + a, a * 2.0);
    EXPECT_EQ(2.0 * a - a, a);
    EXPECT_EQ(-a, a * -1.0);
    EXPECT_EQ(a / 2.0, ccNMMatrix(2, 3, {0.5, 1, 1.5, 2, 2.5, 3}));
    // With an inner dimension of zero each entry is an empty sum, so the product is a 2x3 matrix
    // of zeros.
    EXPECT_EQ(ccNMMatrix(2, 0) * ccNMMatrix(0, 3), ccNMMatrix(2, 3));

    EXPECT_THROW(a * a, ccInvariantFailure);
    // Both operands hold six values, so comparing element counts would not catch this; the shapes
    // must match.
    EXPECT_THROW(a + b, ccInvariantFailure);
    EXPECT_THROW(a - b, ccInvariantFailure);
}

TEST(NMMatrix, InverseOfAWellConditionedMatrixAndFailures) {
    const ccNMMatrix a(3, 3, {4, -2, 1, 3, 6, -4, 2, 1, 8});
    EXPECT_LT(maxAbsDifference(a * a.inverse(), ccNMMatrix::identity(3)), 1e-15);
    // An integer matrix with determinant 1 has an exact integer inverse.
    const ccNMMatrix unimodular(2, 2, {2, 1, 1, 1});
    EXPECT_EQ(unimodular.inverse(), ccNMMatrix(2, 2, {1, -1, -1, 2}));

    // The second row is twice the first. The NaN matrix on the next line must raise the same
    // class, whereas a non-square one is a shape error.
    EXPECT_THROW(ccNMMatrix(3, 3, {1, 2, 3, 2, 4, 6, 0, 1, 1}).inverse(), ccMathError::Singular);
    EXPECT_THROW(ccNMMatrix(2, 2, {1, kNaN, 0, 1}).inverse(), ccMathError::Singular);
    EXPECT_THROW(ccNMMatrix(2, 3).inverse(), ccInvariantFailure);
}

TEST(NMMatrix, EigenvaluesRecoverAKnownDecomposition) {
    const ccNMMatrix v = orthonormal4();
    const std::vector<double> lambda = {-3.0, 0.25, 2.0, 7.5};  // ascending
    const ccNMMatrix a = v * diagonal(lambda) * v.transpose();

    ccNMMatrix values;
    const ccNMMatrix vectors = a.eigenvalues(true, values);
    ASSERT_EQ(values.rows(), 4);
    ASSERT_EQ(values.cols(), 1);
    for (long k = 0; k < 4; ++k) {
        EXPECT_NEAR(values(k, 0), lambda[static_cast<size_t>(k)], 1e-14);
        // An eigenvector is fixed only up to its sign, so the test checks a * column = column *
        // value instead of comparing with the columns of v.
        ccNMMatrix column(4, 1);
        for (long r = 0; r < 4; ++r) {
            column(r, 0) = vectors(r, k);
        }
        EXPECT_LT(maxAbsDifference(a * column, column * values(k, 0)), 1e-14);
    }
    EXPECT_LT(maxAbsDifference(vectors.transpose() * vectors, ccNMMatrix::identity(4)), 1e-15);

    ccNMMatrix valuesOnly;
    // Without vectors the return value is an empty matrix, but the eigenvalues are still
    // delivered.
    EXPECT_TRUE(a.eigenvalues(false, valuesOnly).empty());
    EXPECT_LT(maxAbsDifference(valuesOnly, values), 1e-14);
}

TEST(NMMatrix, EigenvectorOfTheSmallestEigenvalueSolvesAProjectionFit) {
    // Rows of a 3x4 projection, flattened; exact image points of plate points in general
    // position make the 12x12 normal matrix rank 11 with h in its null space.
    const double h[12] = {800, 10, 320, 50, -5, 790, 240, 30, 0.01, 0.02, 1.0, 4.0};
    ccNMMatrix m(12, 12);
    for (int i = 0; i < 20; ++i) {
        const double X = std::sin(1.3 * i), Y = std::cos(0.7 * i), Z = 0.5 * std::sin(2.9 * i);
        // X and Y stay within 1 and Z within 0.5, so w lies between about 3.47 and 4.53 and the
        // divisions are well defined.
        const double w = h[8] * X + h[9] * Y + h[10] * Z + h[11];
        const double u = (h[0] * X + h[1] * Y + h[2] * Z + h[3]) / w;
        const double vv = (h[4] * X + h[5] * Y + h[6] * Z + h[7]) / w;
        // The dot product of r1 with h is u * w - u * w = 0, and likewise for r2, which puts h in
        // the null space of the summed outer products.
        const double r1[12] = {X, Y, Z, 1, 0, 0, 0, 0, -u * X, -u * Y, -u * Z, -u};
        const double r2[12] = {0, 0, 0, 0, X, Y, Z, 1, -vv * X, -vv * Y, -vv * Z, -vv};
        for (int r = 0; r < 12; ++r) {
            for (int c = 0; c < 12; ++c) {
                m(r, c) += r1[r] * r1[c] + r2[r] * r2[c];
            }
        }
    }
    ccNMMatrix values;
    const ccNMMatrix vectors = m.eigenvalues(true, values);
    long smallest = 0;
    for (long k = 1; k < 12; ++k) {
        // Rounding can leave the zero eigenvalue slightly negative, so magnitudes are compared.
        if (std::abs(values(k, 0)) < std::abs(values(smallest, 0))) {
            smallest = k;
        }
    }
    // The eigenvector has arbitrary scale and sign; matching the last entry, 4.0 in h, removes
    // both.
    const double ratio = h[11] / vectors(11, smallest);
    for (long r = 0; r < 12; ++r) {
        EXPECT_NEAR(vectors(r, smallest) * ratio, h[r], 1e-6 * std::abs(h[0])) << r;
    }
}

TEST(NMMatrix, EigenvaluesRejectBadInputAndLeaveTheOutput) {
    // The 42 must survive all three failing calls.
    ccNMMatrix values(1, 1, {42.0});
    EXPECT_THROW(ccNMMatrix(2, 3).eigenvalues(true, values), ccInvariantFailure);
    EXPECT_THROW(ccNMMatrix(2, 2, {1, 2, 0, 1}).eigenvalues(true, values), ccInvariantFailure);
    // NaN never equals its mirrored NaN, yet this must be reported as singular, not as an
    // asymmetric matrix.
    EXPECT_THROW(ccNMMatrix(2, 2, {1, kNaN, kNaN, 1}).eigenvalues(true, values),
                 ccMathError::Singular);
    EXPECT_EQ(values, ccNMMatrix(1, 1, {42.0}));
}

TEST(NMMatrix, SolveInRowFormWithItsCondition) {
    const ccNMMatrix v = orthonormal4();
    const ccNMMatrix symmetricA = v * diagonal({0.5, 2.0, 10.0, 50.0}) * v.transpose();
    // Non-symmetric: U S V^T with singular values 4, 2, 1, 0.1 and a different left basis.
    const ccNMMatrix generalA = v * diagonal({4.0, 2.0, 1.0, 0.1}) * v.transpose() *
                                ccNMMatrix(4, 4, {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0});
    // Expected conditions are ratios of extreme singular values: 50 / 0.5 = 100 and 4 / 0.1 = 40.
    // The symmetric matrix runs through both settings of the flag and must give the same answer.
    const struct {
        const ccNMMatrix& a;
        bool symmetric;
        double cond;
    } cases[] = {{symmetricA, true, 100.0}, {symmetricA, false, 100.0}, {generalA, false, 40.0}};

    const ccNMMatrix expected(2, 4, {1.5, -2.0, 0.25, 3.0, -1, 0, 2, 0.5});
    for (const auto& c : cases) {
        // Row form means x * a = b, so the unknown stands on the left and each row of b is a
        // separate right-hand side.
        const ccNMMatrix b = expected * c.a;
        double cond = 0.0;
        const ccNMMatrix x = ccNMMatrix::solve(c.a, b, c.symmetric, cond, 1e12);
        EXPECT_LT(maxAbsDifference(x, expected), 1e-13) << c.symmetric;
        EXPECT_NEAR(cond, c.cond, 1e-10 * c.cond) << c.symmetric;
    }
}

TEST(NMMatrix, SolveFailsOnIllConditionedSingularOrMalformedSystems) {
    const ccNMMatrix v = orthonormal4();
    const ccNMMatrix b(1, 4, {1, 2, 3, 4});
    // A negative condition cannot be a real result, so it shows below that no singular failure
    // wrote to cond.
    double cond = -1.0;
    // Condition 1e13 > 1e12, an exactly singular matrix, a non-finite right-hand side.
    const ccNMMatrix illConditioned = v * diagonal({1e-13, 1, 1, 1}) * v.transpose();
    EXPECT_THROW(ccNMMatrix::solve(illConditioned, b, true, cond, 1e12), ccMathError::Singular);
    EXPECT_THROW(ccNMMatrix::solve(illConditioned, b, false, cond, 1e12), ccMathError::Singular);
    EXPECT_THROW(ccNMMatrix::solve(diagonal({1, 1, 0, 1}), b, true, cond, 1e12),
                 ccMathError::Singular);
    EXPECT_THROW(ccNMMatrix::solve(ccNMMatrix::identity(4), ccNMMatrix(1, 4, {1, kNaN, 0, 0}), true,
                                   cond, 1e12),
                 ccMathError::Singular);
    // Comparisons with NaN are false, so a plain cond > limit test would accept this call; it must
    // fail even for the identity.
    EXPECT_THROW(ccNMMatrix::solve(ccNMMatrix::identity(4), b, true, cond, kNaN),
                 ccMathError::Singular);
    EXPECT_EQ(cond, -1.0);

    // Malformed systems in turn: a non-square matrix, a right-hand side of the wrong width, an
    // empty system, and a matrix declared symmetric whose off-diagonal entries are 1 and 0.
    EXPECT_THROW(ccNMMatrix::solve(ccNMMatrix(4, 3), b, false, cond, 1e12), ccInvariantFailure);
    EXPECT_THROW(ccNMMatrix::solve(ccNMMatrix::identity(3), b, false, cond, 1e12),
                 ccInvariantFailure);
    EXPECT_THROW(ccNMMatrix::solve(ccNMMatrix(), ccNMMatrix(), false, cond, 1e12),
                 ccInvariantFailure);
    EXPECT_THROW(
        ccNMMatrix::solve(ccNMMatrix(2, 2, {1, 1, 0, 1}), ccNMMatrix(1, 2), true, cond, 1e12),
        ccInvariantFailure);
}

// The weighted affine fit of a telecentric camera: rows h = (X, Y, Z, 1), A = sum w h h^T,
// B = sum w t h^T. Exact targets give the coefficients back; a flat plate leaves Z undetermined.
TEST(NMMatrix, SolveFitsAnAffineRowAndRefusesAFlatPointSet) {
    const double coefficients[4] = {0.8, -0.15, 0.05, 12.0};
    for (const bool flat : {false, true}) {
        ccNMMatrix a(4, 4);
        ccNMMatrix b(1, 4);
        for (int j = 0; j < 30; ++j) {
            // For the flat set h[2] is zero at every point, so row and column 2 of a stay zero and
            // the system is exactly singular.
            const double h[4] = {10.0 * std::sin(0.9 * j), 8.0 * std::cos(1.7 * j),
                                 flat ? 0.0 : 3.0 * std::sin(0.4 * j + 1.0), 1.0};
            // Weights cycle through 1.0, 1.1 and 1.2. As the targets are exact, b equals
            // coefficients * a whatever the weights, so they must not shift the solution.
            const double w = 1.0 + 0.1 * (j % 3);
            const double target = coefficients[0] * h[0] + coefficients[1] * h[1] +
                                  coefficients[2] * h[2] + coefficients[3];
            for (int r = 0; r < 4; ++r) {
                b(0, r) += w * target * h[r];
                for (int c = 0; c < 4; ++c) {
                    a(r, c) += w * h[r] * h[c];
                }
            }
        }
        double cond = 0.0;
        if (flat) {
            EXPECT_THROW(ccNMMatrix::solve(a, b, true, cond, 1e12), ccMathError::Singular);
            continue;
        }
        const ccNMMatrix x = ccNMMatrix::solve(a, b, true, cond, 1e12);
        for (long k = 0; k < 4; ++k) {
            // The tolerance grows with the coefficient: 1.3e-11 for 12.0, but close to 1e-12 for
            // 0.05.
            EXPECT_NEAR(x(0, k), coefficients[k], 1e-12 * (1.0 + std::abs(coefficients[k])));
        }
        EXPECT_GT(cond, 1.0);
    }
}

}  // namespace

#include "platform/base/block_arrow_step.h"

#include "platform/base/block_arrow_jacobian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/base/exception.h"
#include "platform/base/solver.h"

namespace {

using Matrix = ccBlockArrowStep::Matrix;
using Vector = ccBlockArrowStep::Vector;

// A random square matrix with g global unknowns and the given block sizes after them: every
// entry in the pattern non-zero, every entry outside it exactly 0.
Matrix blockArrow(long g, const std::vector<long>& sizes, std::vector<long>& starts,
                  unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    long n = g;
    starts.clear();
    for (const long s : sizes) {
        starts.push_back(n);
        n += s;
    }
    Matrix K = Matrix::Zero(n, n);
    const auto fill = [&](long r0, long c0, long rows, long cols) {
        for (long r = r0; r < r0 + rows; ++r) {
            for (long c = c0; c < c0 + cols; ++c) {
                K(r, c) = u(rng);
            }
        }
    };
    fill(0, 0, g, n);  // global rows see everything
    fill(0, 0, n, g);  // every row sees the global unknowns
    for (size_t k = 0; k < sizes.size(); ++k) {
        fill(starts[k], starts[k], sizes[k], sizes[k]);
    }
    return K;
}

Vector denseStep(const Matrix& K, const Vector& d2, double lambda, const Vector& b) {
    // The reference: QR of the stacked least-squares system, which never forms K^T K.
    const long n = K.cols();
    Matrix stacked = Matrix::Zero(2 * n, n);
    stacked.topRows(n) = K;
    stacked.bottomRows(n).diagonal() = (lambda * d2).cwiseSqrt();
    // b = K^T c with c = K^-T b gives the least-squares form min |K z - c|^2 + lambda |D z|^2.
    const Vector c = K.transpose().fullPivLu().solve(b);
    Vector rhs = Vector::Zero(2 * n);
    rhs.head(n) = c;
    return stacked.colPivHouseholderQr().solve(rhs);
}

TEST(BlockArrowStep, AgreesWithTheDenseStepAtEveryDamping) {
    const struct {
        long g;
        std::vector<long> sizes;
    } cases[] = {
        {4, {6, 6, 6, 3, 3}},  // cameras and plates
        {8, {6}},              // one block
        {0, {2, 3, 4}},        // no global part: block diagonal
        {5, {}},               // only the global part
    };
    for (const auto& c : cases) {
        std::vector<long> starts;
        const Matrix K = blockArrow(c.g, c.sizes, starts, 11);
        const long n = K.rows();
        ASSERT_TRUE(ccBlockArrowStep::hasStructure(K, c.g, starts));
        Vector d2 = K.colwise().squaredNorm().transpose();
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        Vector b(n);
        for (long i = 0; i < n; ++i) {
            b(i) = u(rng);
        }
        ccBlockArrowStep step;
        step.prepare(K, d2, c.g, starts);
        for (const double lambda : {1e2, 1.0, 1e-3, 1e-8, 1e-14}) {
            Vector z;
            ASSERT_TRUE(step.solve(lambda, b, z)) << c.g << " " << lambda;
            const Vector reference = denseStep(K, d2, lambda, b);
            EXPECT_LT((z - reference).norm(), 1e-10 * reference.norm()) << c.g << " " << lambda;
        }
    }
}

// An ill-conditioned K (one direction 1e-4 of the others, not aligned with any block, so that
// K^T K loses eight more digits) at a damping far below its curvature: the refinement against K
// brings the step back to the accuracy of a QR solution of the least-squares system.
TEST(BlockArrowStep, RefinementRecoversAnIllConditionedStep) {
    std::vector<long> starts;
    Matrix K = blockArrow(3, {6, 6, 6}, starts, 5);
    const long n = K.rows();
    // K <- K (I - (1 - 1e-4) v v^T) with v touching only the global unknowns keeps the pattern.
    Vector v = Vector::Zero(n);
    v.head(3) << 1.0, 2.0, -1.0;
    v.normalize();
    K = K * (Matrix::Identity(n, n) - (1.0 - 1e-4) * v * v.transpose());
    ASSERT_TRUE(ccBlockArrowStep::hasStructure(K, 3, starts));
    const Vector d2 = K.colwise().squaredNorm().transpose();
    const Vector b = K.transpose() * Vector::LinSpaced(n, -1.0, 1.0);
    ccBlockArrowStep step;
    step.prepare(K, d2, 3, starts);
    Vector z;
    ASSERT_TRUE(step.solve(1e-16, b, z));
    const Vector reference = denseStep(K, d2, 1e-16, b);
    EXPECT_LT((z - reference).norm(), 1e-9 * reference.norm());
}

TEST(BlockArrowStep, RecognisesOnlyItsPattern) {
    std::vector<long> starts;
    const Matrix K = blockArrow(2, {3, 3}, starts, 7);
    EXPECT_TRUE(ccBlockArrowStep::hasStructure(K, 2, starts));
    Matrix coupled = K;
    coupled(starts[0], starts[1]) = 1e-300;  // block 0's row in block 1's column
    EXPECT_FALSE(ccBlockArrowStep::hasStructure(coupled, 2, starts));
    Matrix coupledColumn = K;
    coupledColumn(starts[1] + 2, starts[0]) = -1.0;  // block 0's column in block 1's row
    EXPECT_FALSE(ccBlockArrowStep::hasStructure(coupledColumn, 2, starts));
    EXPECT_FALSE(ccBlockArrowStep::hasStructure(K, 3, starts));  // first block elsewhere
    EXPECT_FALSE(ccBlockArrowStep::hasStructure(K, 2, {2, 2}));  // empty block
    EXPECT_FALSE(ccBlockArrowStep::hasStructure(K.leftCols(7), 2, starts));  // not square
}

// The products of a Jacobian stored by blocks are those of the dense matrix, and only a matrix
// of the pattern is taken into block storage.
TEST(BlockArrowJacobian, ProductsAndNormsAreThoseOfTheDenseMatrix) {
    std::vector<long> starts;
    const Matrix K = blockArrow(4, {6, 3, 6}, starts, 13);
    const long n = K.rows();
    ccBlockArrowJacobian J;
    J.shape(n, 4, starts);
    for (long j = 0; j < n; ++j) {
        const Vector column = K.col(j);
        J.setColumn(j, column.data());
    }
    EXPECT_EQ(J.dense(), K);
    const Vector v = Vector::LinSpaced(n, -2.0, 3.0);
    Vector Kv(n);
    Vector KTv(n);
    J.multiply(v, Kv);
    J.multiplyTransposed(v, KTv);
    EXPECT_LT((Kv - K * v).norm(), 1e-14 * (K * v).norm());
    EXPECT_LT((KTv - K.transpose() * v).norm(), 1e-14 * (K.transpose() * v).norm());
    for (long j = 0; j < n; ++j) {
        EXPECT_NEAR(J.columnNorm(j), K.col(j).norm(), 1e-15 * K.col(j).norm()) << j;
    }
    J.scaleColumns(v);
    EXPECT_EQ(J.dense(), K * v.asDiagonal());
    EXPECT_LE(J.storedElements(), (2 * 4 + 6) * n);

    ccBlockArrowJacobian copy;
    copy.shape(n, 4, starts);
    EXPECT_TRUE(copy.assign(K));
    EXPECT_EQ(copy.dense(), K);
    Matrix coupled = K;
    coupled(starts[2] + 1, starts[1]) = 1e-300;  // block 1's column in block 2's row
    EXPECT_FALSE(copy.assign(coupled));
    EXPECT_EQ(copy.dense(), K);  // unchanged
}

// The base solver's step from a Jacobian stored by blocks is the dense step.
class StepProbe : public ccLevMarSolve {
  public:
    explicit StepProbe(long n)
        : ccLevMarSolve(n, n, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true, false) {}
    long Func(const ccNMMatrix&, ccNMMatrix&) const override { return 0; }
    using ccLevMarSolve::dampedStep;
    using ccLevMarSolve::prepareStep;
};

TEST(BlockArrowStep, TheSolverStepsFromBlocksAsFromTheDenseJacobian) {
    std::vector<long> starts;
    const Matrix K = blockArrow(5, {6, 6, 3, 6}, starts, 17);
    const long n = K.rows();
    ccNMMatrix dense(n, n);
    ccNMMatrix D(n, 1);
    ccNMMatrix r(n, 1);
    ccBlockArrowJacobian blocks;
    blocks.shape(n, 5, starts);
    for (long j = 0; j < n; ++j) {
        const Vector column = K.col(j);
        blocks.setColumn(j, column.data());
        D(j, 0) = 1.0 + 0.1 * j;
        r(j, 0) = std::sin(1.0 + j);
        for (long i = 0; i < n; ++i) {
            dense(i, j) = K(i, j);
        }
    }
    StepProbe plain(n);
    plain.prepareStep(dense, D);
    StepProbe blockwise(n);
    blockwise.blockStructure(5, starts);
    blockwise.prepareStep(blocks, D);
    for (const double lambda : {1.0, 1e-3, 1e-9}) {
        ccNMMatrix a;
        ccNMMatrix b;
        ASSERT_TRUE(plain.dampedStep(lambda, r, a));
        ASSERT_TRUE(blockwise.dampedStep(lambda, r, b));
        double difference = 0.0;
        double size = 0.0;
        for (long j = 0; j < n; ++j) {
            difference += (a(j, 0) - b(j, 0)) * (a(j, 0) - b(j, 0));
            size += a(j, 0) * a(j, 0);
        }
        EXPECT_LT(std::sqrt(difference), 1e-10 * std::sqrt(size)) << lambda;
    }
}

// The gradient of sum_k sum_t (a_k exp(c t) + b_k - data)^2: c is global, (a_k, b_k) a block.
class BlockGradient : public ccLevMarSolve {
  public:
    static constexpr int kBlocks = 5;
    static constexpr long kUnknowns = 1 + 2 * kBlocks;

    explicit BlockGradient(int blocks = kBlocks)
        : ccLevMarSolve(1 + 2 * blocks, 1 + 2 * blocks, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20,
                        true, false),
          blocks_(blocks) {}
    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override {
        const double* p = x.data();
        double* g = y.data();
        for (int k = 0; k < blocks_; ++k) {
            const double a = 1.0 + k % 7;
            const double b = -0.3 * (k % 5);
            for (int j = 0; j < 10; ++j) {
                const double t = 0.1 * j;
                const double e = std::exp(p[0] * t);
                const double data = a * std::exp(0.5 * t) + b;
                const double r = p[1 + 2 * k] * e + p[2 + 2 * k] - data;
                g[0] += 2.0 * r * p[1 + 2 * k] * t * e;
                g[1 + 2 * k] += 2.0 * r * e;
                g[2 + 2 * k] += 2.0 * r;
            }
        }
        return 0;
    }
    // The solution: c = 0.5, a_k, b_k.
    double truth(long i) const {
        const long k = (i - 1) / 2;
        return i == 0 ? 0.5 : (i % 2 == 1 ? 1.0 + k % 7 : -0.3 * (k % 5));
    }
    ccNMMatrix start() const {
        ccNMMatrix x(nVars(), 1);
        for (long i = 0; i < nVars(); ++i) {
            x(i, 0) = truth(i) + 0.1;
        }
        return x;
    }
    std::vector<long> starts() const {
        std::vector<long> s;
        for (int k = 0; k < blocks_; ++k) {
            s.push_back(1 + 2 * k);
        }
        return s;
    }

  private:
    int blocks_;
};

// Small and large (the large one in block storage): the structure gives the dense run's
// solution, and a declaration the Jacobian breaks (c declared local to block 0) falls back to
// the dense step, and for the large run to dense differences, and still converges.
TEST(BlockArrowStep, ALevenbergMarquardtRunWithTheStructureMatchesTheDenseRun) {
    for (const int count : {BlockGradient::kBlocks, 80}) {
        BlockGradient dense(count);
        dense.setX(dense.start());
        EXPECT_GE(dense.minimize(), 0);
        BlockGradient blocks(count);
        blocks.blockStructure(1, blocks.starts());
        blocks.setX(blocks.start());
        EXPECT_GE(blocks.minimize(), 0);
        BlockGradient wrong(count);
        std::vector<long> wrongStarts = wrong.starts();
        wrongStarts.erase(wrongStarts.begin());
        wrongStarts.insert(wrongStarts.begin(), 0);
        wrong.blockStructure(0, wrongStarts);
        wrong.setX(wrong.start());
        EXPECT_GE(wrong.minimize(), 0);
        const long n = dense.nVars();
        for (long i = 0; i < n; ++i) {
            EXPECT_NEAR(dense.getX()(i, 0), dense.truth(i), 1e-9) << count << " " << i;
            EXPECT_NEAR(blocks.getX()(i, 0), dense.truth(i), 1e-9) << count << " " << i;
            EXPECT_NEAR(wrong.getX()(i, 0), dense.truth(i), 1e-9) << count << " " << i;
        }
        EXPECT_GE(dense.largestWorkMatrix(), n * n);
        EXPECT_GE(wrong.largestWorkMatrix(), n * n);
        if (count > BlockGradient::kBlocks) {
            EXPECT_LE(blocks.largestWorkMatrix(), 2 * n);  // one global unknown
        }
    }
}

TEST(BlockArrowStep, InvalidDeclarationsAreRejected) {
    BlockGradient s;
    EXPECT_THROW(s.blockStructure(-1, {0}), ccInvariantFailure);
    EXPECT_THROW(s.blockStructure(1, {2, 4}), ccInvariantFailure);     // gap after the global part
    EXPECT_THROW(s.blockStructure(1, {1, 1, 3}), ccInvariantFailure);  // not ascending
    EXPECT_THROW(s.blockStructure(1, {1, 11}), ccInvariantFailure);    // beyond nVars
    EXPECT_THROW(s.blockStructure(3, {}), ccInvariantFailure);         // no blocks, not all global
    EXPECT_NO_THROW(s.blockStructure(BlockGradient::kUnknowns, {}));
}

}  // namespace

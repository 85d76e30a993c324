#pragma once

#include <Eigen/Dense>
#include <vector>

#include "platform/base/export.h"

// A square Jacobian K (n x n) of block-arrow structure, stored by its blocks so that memory and
// every product are linear in n for a fixed number of global unknowns.
//
// The unknowns (and, with the same indices, the functions) split into a global part [0, g) and
// local blocks [start_k, start_k+1) after it (ccLevMarSolve::blockStructure). A block's columns
// are non-zero only in the global rows and its own, so K is held as
//   A    = K[0:g, :]          (g x n)        the global rows, every column
//   G    = K[g:n, 0:g]        ((n - g) x g)  the local rows' global columns
//   K_kk = K[k, k]            (s_k x s_k)    each block's own square
// and every entry outside the pattern is 0 without being stored.
class CC_PLATFORM_API ccBlockArrowJacobian {
  public:
    using Matrix = Eigen::MatrixXd;
    using Vector = Eigen::VectorXd;

    // Sets the shape (n unknowns, g global, the blocks starting at blockStarts: ascending, the
    // first at g, all < n; none when g == n) with every entry 0. The caller checks the shape
    // (ccLevMarSolve::blockStructure does).
    void shape(long n, long globalCount, const std::vector<long>& blockStarts);

    long size() const { return n_; }
    long globalCount() const { return g_; }
    long blockCount() const { return static_cast<long>(starts_.size()) - 1; }
    long blockStart(long k) const { return starts_[static_cast<size_t>(k)]; }
    long blockSize(long k) const {
        return starts_[static_cast<size_t>(k) + 1] - starts_[static_cast<size_t>(k)];
    }
    // The block that holds unknown j, -1 for a global one.
    long blockOf(long j) const { return j < g_ ? -1 : owner_[static_cast<size_t>(j - g_)]; }

    const Matrix& globalRows() const { return A_; }
    const Matrix& localGlobalColumns() const { return G_; }
    const Matrix& block(long k) const { return blocks_[static_cast<size_t>(k)]; }

    // Column j from the dense column c (n values, K[:, j] = c); only the pattern's entries are
    // read.
    void setColumn(long j, const double* c);
    // Whether the entries of column j that setColumn reads from c are finite.
    bool columnFinite(long j, const double* c) const;
    // |K[:, j]|.
    double columnNorm(long j) const;
    // K[j, j].
    double diagonal(long j) const;
    // K <- (K + K^T) / 2 (the pattern is symmetric).
    void symmetrize();
    // K <- K diag(s).
    void scaleColumns(const Vector& s);
    // out = K z and out = K^T r (n values each, out sized by the caller).
    void multiply(const Eigen::Ref<const Vector>& z, Eigen::Ref<Vector> out) const;
    void multiplyTransposed(const Eigen::Ref<const Vector>& r, Eigen::Ref<Vector> out) const;
    bool allFinite() const;

    // Whether a dense K is n x n with every entry outside this shape's pattern exactly 0.
    bool fitsPattern(const Matrix& K) const;
    // The blocks of a dense K of this shape: false, with this unchanged, when it does not fit the
    // pattern.
    bool assign(const Matrix& K);
    // The same from K given row by row (n x n values, row-major: a ccNMMatrix's storage), in one
    // pass over it.
    bool assignRows(const double* K);
    // K itself, n x n (tests and the dense fallback of a step).
    Matrix dense() const;
    // The number of doubles held: (2g + max s_k) n at most.
    long storedElements() const;

  private:
    long n_ = 0;
    long g_ = 0;
    std::vector<long> starts_;  // the block starts, then n
    std::vector<long> owner_;   // the block of each local unknown
    Matrix A_;
    Matrix G_;
    std::vector<Matrix> blocks_;
};

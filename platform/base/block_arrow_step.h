#pragma once

#include <Eigen/Dense>
#include <vector>

#include "platform/base/block_arrow_jacobian.h"
#include "platform/base/export.h"

// The damped least-squares step of a square Jacobian with block-arrow structure, in time linear
// in the number of blocks.
//
// The unknowns (and, with the same indices, the functions) split into a global part [0, g) and
// local blocks [start_k, start_k+1) after it. A local block's columns are non-zero only in its own
// rows and in the global rows; a local block's rows are non-zero only in its own columns and in
// the global columns. (The calibration solvers: the global part holds the cameras, a block one
// plate pose; a plate's parameters move only its own gradient entries and the cameras'.)
//
// For such a K (n x n) it solves (K^T K + lambda diag(d2)) z = b. K^T K couples every pair of
// blocks through the global rows of K (a rank-g term), so it is never formed: with the global
// rows A = K[0:g, :] and the rest B, the system is the augmented one
//     [ B^T B + lambda diag(d2)   A^T ] [z]   [b]
//     [ A                         -I  ] [e] = [0],
// whose B^T B + lambda diag(d2) is block-arrow; eliminating the local blocks (each s x s,
// positive definite for lambda d2 > 0) leaves a dense system of 2g unknowns (z_global, e).
// The reduced system is symmetric: a block's share C_k^T M_kk^-1 C_k is formed as Y_k^T Y_k with
// Y_k = L_k^-1 C_k (M_kk = L_k L_k^T), on one triangle. The solution is refined against K itself
// (the residual b - K^T K z - lambda d2 z, K z taken block by block), which recovers the accuracy
// that forming the normal matrix of an ill-conditioned K loses.
class CC_PLATFORM_API ccBlockArrowStep {
  public:
    using Matrix = Eigen::MatrixXd;
    using Vector = Eigen::VectorXd;

    // True when K (n x n) has the structure of globalCount global unknowns followed by the
    // blocks starting at blockStarts (ascending, the first >= globalCount, all < n): every entry
    // outside the pattern is exactly 0.
    static bool hasStructure(const Matrix& K, long globalCount,
                             const std::vector<long>& blockStarts);

    // Takes K (stored by its blocks, which must outlive the solves) and the damping diagonal d2
    // (n, positive), and forms the products the factorisations at every lambda share.
    void prepare(const ccBlockArrowJacobian& K, const Vector& d2);
    // The same for a dense K with the structure above (copied into block storage).
    void prepare(const Matrix& K, const Vector& d2, long globalCount,
                 const std::vector<long>& blockStarts);

    // z = (K^T K + lambda diag(d2))^-1 b, with refinement steps against K. False when a
    // factorisation fails or z is not finite. Consecutive calls with one lambda reuse the
    // factorisation.
    bool solve(double lambda, const Vector& b, Vector& z);

    // The largest matrix the step holds, in elements: (n - g) x 2g or 2g x 2g.
    long largestMatrix() const;

  private:
    struct Block {
        long start;
        long size;
        Matrix BkkTBkk;          // B_kk^T B_kk
        Matrix C;                // [B_kk^T B_kg, A_k^T] (s x 2g)
        Matrix M;                // B_kk^T B_kk + lambda diag(d2_k)
        Eigen::LLT<Matrix> llt;  // M = L L^T
        Vector local;            // L^-1 b_k of the current solve
    };

    bool factor(double lambda);
    void solveOnce(const Vector& b, Vector& z);
    void applyNormal(double lambda, const Vector& z, Vector& out);

    ccBlockArrowJacobian owned_;  // the blocks of a dense K
    const ccBlockArrowJacobian* K_ = nullptr;
    Vector d2_;
    long g_ = 0;
    std::vector<Block> blocks_;
    Matrix globalBtB_;  // sum_k B_kg^T B_kg: the local rows' share of the global columns
    Matrix Y_;  // the blocks' L_k^-1 C_k stacked ((n - g) x 2g): C_k^T M_kk^-1 C_k = Y_k^T Y_k
    Matrix reduced_;  // the 2g x 2g system left after eliminating the blocks
    Eigen::PartialPivLU<Matrix> reducedLu_;
    double factoredLambda_ = -1.0;
    bool factorOk_ = false;
    // Work vectors.
    Vector rhs_, w_, correction_, residual_, Kz_;
};

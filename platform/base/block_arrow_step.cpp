#include "platform/base/block_arrow_step.h"

#include <algorithm>

namespace {

// Refinement steps against K after the first solve: each gains the digits the normal equations
// lose to the conditioning of K (a factor of cond(K)^2 eps per step).
constexpr int kRefinementSteps = 2;

}  // namespace

bool ccBlockArrowStep::hasStructure(const Matrix& K, long globalCount,
                                    const std::vector<long>& blockStarts) {
    const long n = K.rows();
    if (K.cols() != n || globalCount < 0 || globalCount > n) {
        return false;
    }
    if (blockStarts.empty()) {
        return globalCount == n;
    }
    if (blockStarts.front() != globalCount) {
        return false;
    }
    for (size_t k = 0; k < blockStarts.size(); ++k) {
        const long start = blockStarts[k];
        const long end = k + 1 < blockStarts.size() ? blockStarts[k + 1] : n;
        if (!(start < end) || end > n) {
            return false;
        }
    }
    ccBlockArrowJacobian shape;
    shape.shape(n, globalCount, blockStarts);
    return shape.fitsPattern(K);
}

void ccBlockArrowStep::prepare(const Matrix& K, const Vector& d2, long globalCount,
                               const std::vector<long>& blockStarts) {
    owned_.shape(K.rows(), globalCount, blockStarts);
    owned_.assign(K);
    prepare(owned_, d2);
}

void ccBlockArrowStep::prepare(const ccBlockArrowJacobian& K, const Vector& d2) {
    K_ = &K;
    d2_ = d2;
    g_ = K.globalCount();
    const long g = g_;
    const Matrix& A = K.globalRows();
    const Matrix& G = K.localGlobalColumns();
    blocks_.resize(static_cast<size_t>(K.blockCount()));
    globalBtB_.setZero(g, g);
    for (long k = 0; k < K.blockCount(); ++k) {
        Block& b = blocks_[static_cast<size_t>(k)];
        b.start = K.blockStart(k);
        b.size = K.blockSize(k);
        const Matrix& Bkk = K.block(k);
        b.BkkTBkk.noalias() = Bkk.transpose() * Bkk;
        b.C.resize(b.size, 2 * g);
        // Without global unknowns the blocks are uncoupled and C is empty (and A and G too,
        // whose views would offset null data).
        if (g > 0) {
            const auto Bkg = G.middleRows(b.start - g, b.size);
            const auto Ak = A.middleCols(b.start, b.size);
            globalBtB_.noalias() += Bkg.transpose() * Bkg;
            b.C.leftCols(g).noalias() = Bkk.transpose() * Bkg;
            b.C.rightCols(g) = Ak.transpose();
        }
    }
    factoredLambda_ = -1.0;
    factorOk_ = false;
}

bool ccBlockArrowStep::factor(double lambda) {
    if (lambda == factoredLambda_) {
        return factorOk_;
    }
    factoredLambda_ = lambda;
    factorOk_ = false;
    const long g = g_;
    const ccBlockArrowJacobian& K = *K_;
    // S0 = [[sum B_kg^T B_kg + lambda diag(d2_g), A_g^T], [A_g, -I]], minus every block's
    // C_k^T M_kk^-1 C_k, on the lower triangle.
    reduced_.setZero(2 * g, 2 * g);
    reduced_.topLeftCorner(g, g) = globalBtB_;
    reduced_.topLeftCorner(g, g).diagonal() += lambda * d2_.head(g);
    reduced_.bottomLeftCorner(g, g) = K.globalRows().leftCols(g);
    reduced_.bottomRightCorner(g, g).diagonal().setConstant(-1.0);
    Y_.resize(K.size() - g, 2 * g);
    for (Block& b : blocks_) {
        b.M = b.BkkTBkk;
        b.M.diagonal() += lambda * d2_.segment(b.start, b.size);
        b.llt.compute(b.M);
        if (b.llt.info() != Eigen::Success) {
            return false;
        }
        // Without global unknowns the blocks are uncoupled and the reduced system is empty;
        // Eigen's views of an empty matrix point at null data, so it is never touched then.
        if (g > 0) {
            auto Y = Y_.middleRows(b.start - g, b.size);
            Y = b.C;
            b.llt.matrixL().solveInPlace(Y);
        }
    }
    if (g > 0 && Y_.rows() > 0) {
        reduced_.selfadjointView<Eigen::Lower>().rankUpdate(Y_.transpose(), -1.0);
    }
    if (g > 0) {
        reduced_.triangularView<Eigen::StrictlyUpper>() = reduced_.transpose();
        reducedLu_.compute(reduced_);
    }
    factorOk_ = reduced_.allFinite();
    return factorOk_;
}

void ccBlockArrowStep::solveOnce(const Vector& b, Vector& z) {
    const long g = g_;
    // Reduced right-hand side [b_g; 0] - sum C_k^T M_kk^-1 b_k = [b_g; 0] - sum Y_k^T L_k^-1 b_k.
    rhs_.setZero(2 * g);
    rhs_.head(g) = b.head(g);
    for (Block& blk : blocks_) {
        blk.local = b.segment(blk.start, blk.size);
        blk.llt.matrixL().solveInPlace(blk.local);
        if (g > 0) {
            rhs_.noalias() -= Y_.middleRows(blk.start - g, blk.size).transpose() * blk.local;
        }
    }
    if (g > 0) {
        w_ = reducedLu_.solve(rhs_);
    } else {
        w_.resize(0);
    }
    z.resize(b.size());
    z.head(g) = w_.head(g);
    for (Block& blk : blocks_) {
        // z_k = M_kk^-1 (b_k - C_k w) = L_k^-T (L_k^-1 b_k - Y_k w)
        if (g > 0) {
            blk.local.noalias() -= Y_.middleRows(blk.start - g, blk.size) * w_;
        }
        blk.llt.matrixU().solveInPlace(blk.local);
        z.segment(blk.start, blk.size) = blk.local;
    }
}

void ccBlockArrowStep::applyNormal(double lambda, const Vector& z, Vector& out) {
    Kz_.resize(K_->size());
    out.resize(K_->size());
    K_->multiply(z, Kz_);
    K_->multiplyTransposed(Kz_, out);
    out += lambda * d2_.cwiseProduct(z);
}

bool ccBlockArrowStep::solve(double lambda, const Vector& b, Vector& z) {
    if (!factor(lambda)) {
        return false;
    }
    solveOnce(b, z);
    for (int step = 0; step < kRefinementSteps; ++step) {
        applyNormal(lambda, z, residual_);
        residual_ = b - residual_;
        solveOnce(residual_, correction_);
        z += correction_;
    }
    return z.allFinite();
}

long ccBlockArrowStep::largestMatrix() const {
    const long n = K_ == nullptr ? 0 : K_->size();
    const long g = g_;
    // Y (the blocks' share of the reduced system) and the reduced system itself; the blocks
    // are smaller.
    return std::max((n - g) * 2 * g, 4 * g * g);
}

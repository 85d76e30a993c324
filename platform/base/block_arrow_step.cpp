#include "platform/base/block_arrow_step.h"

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
        // Rows of block k outside the global columns and its own; then, by the same loop over
        // the block's columns, its columns outside the global rows and its own.
        const long size = end - start;
        const long before = start - globalCount;
        const long after = n - end;
        if (!K.block(start, globalCount, size, before).isZero(0.0) ||
            !K.block(start, end, size, after).isZero(0.0) ||
            !K.block(globalCount, start, before, size).isZero(0.0) ||
            !K.block(end, start, after, size).isZero(0.0)) {
            return false;
        }
    }
    return true;
}

void ccBlockArrowStep::prepare(const Matrix& K, const Vector& d2, long globalCount,
                               const std::vector<long>& blockStarts) {
    K_ = &K;
    d2_ = d2;
    g_ = globalCount;
    const long n = K.rows();
    const long g = g_;
    blocks_.resize(blockStarts.size());
    globalBtB_.setZero(g, g);
    for (size_t k = 0; k < blockStarts.size(); ++k) {
        Block& b = blocks_[k];
        b.start = blockStarts[k];
        b.size = (k + 1 < blockStarts.size() ? blockStarts[k + 1] : n) - b.start;
        b.Bkk = K.block(b.start, b.start, b.size, b.size);
        b.Bkg = K.block(b.start, 0, b.size, g);
        const auto Ak = K.block(0, b.start, g, b.size);
        b.BkkTBkk.noalias() = b.Bkk.transpose() * b.Bkk;
        globalBtB_.noalias() += b.Bkg.transpose() * b.Bkg;
        b.C.resize(b.size, 2 * g);
        b.C.leftCols(g).noalias() = b.Bkk.transpose() * b.Bkg;
        b.C.rightCols(g) = Ak.transpose();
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
    const Matrix& K = *K_;
    // S0 = [[sum B_kg^T B_kg + lambda diag(d2_g), A_g^T], [A_g, -I]], minus every block's
    // C_k^T M_kk^-1 C_k, on the lower triangle.
    reduced_.setZero(2 * g, 2 * g);
    reduced_.topLeftCorner(g, g) = globalBtB_;
    reduced_.topLeftCorner(g, g).diagonal() += lambda * d2_.head(g);
    reduced_.bottomLeftCorner(g, g) = K.topLeftCorner(g, g);
    reduced_.bottomRightCorner(g, g).diagonal().setConstant(-1.0);
    Y_.resize(K.rows() - g, 2 * g);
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
    const Matrix& K = *K_;
    const long g = g_;
    // K z: the global rows are dense, a block's rows see the global unknowns and its own.
    const auto zg = z.head(g);
    Kz_.noalias() = K.topRows(g) * z;
    for (Block& blk : blocks_) {
        blk.Kz.noalias() = blk.Bkg * zg;
        blk.Kz.noalias() += blk.Bkk * z.segment(blk.start, blk.size);
    }
    // K^T (K z) by the same pattern.
    out.noalias() = K.topRows(g).transpose() * Kz_;
    for (const Block& blk : blocks_) {
        out.head(g).noalias() += blk.Bkg.transpose() * blk.Kz;
        out.segment(blk.start, blk.size).noalias() += blk.Bkk.transpose() * blk.Kz;
    }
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

/*
 * Holds a square matrix as a strip of global rows, a strip of global columns beneath it and one
 * small square per block, and works on these pieces alone. shape fixes the sizes and the block
 * lookup that the other methods index by, so it has to run first. Values then arrive one column at
 * a time or from a whole dense matrix: setColumn ignores entries outside the pattern, while assign
 * and assignRows refuse a matrix that has a non-zero there. The global square lives in A_ and not
 * in G_, so no entry is held twice.
 */
#include "platform/base/block_arrow_jacobian.h"

#include <algorithm>
#include <cmath>

void ccBlockArrowJacobian::shape(long n, long globalCount, const std::vector<long>& blockStarts) {
    n_ = n;
    g_ = globalCount;
    starts_ = blockStarts;
    // The closing n gives the last block an end, and blockCount() relies on it being there. With n
    // = 7, g = 2 and starts {2, 4}, starts_ becomes {2, 4, 7}, the sizes are 2 and 3, and owner_
    // is {0, 0, 1, 1, 1}.
    starts_.push_back(n);
    owner_.assign(static_cast<size_t>(n - globalCount), 0);
    blocks_.resize(blockStarts.size());
    for (long k = 0; k < blockCount(); ++k) {
        const long start = blockStart(k);
        const long size = blockSize(k);
        std::fill_n(owner_.begin() + (start - g_), size, k);
        blocks_[static_cast<size_t>(k)].setZero(size, size);
    }
    A_.setZero(g_, n_);
    G_.setZero(n_ - g_, g_);
}

// Without global unknowns A and G are empty, and Eigen's views into an empty matrix would offset
// its null data: they are not formed then.

void ccBlockArrowJacobian::setColumn(long j, const double* c) {
    if (g_ > 0) {
        A_.col(j) = Eigen::Map<const Vector>(c, g_);
    }
    const long k = blockOf(j);
    // A global column is split between A_ and G_ and belongs to no block, so it ends here; a local
    // column continues into its block's square.
    if (k < 0) {
        G_.col(j) = Eigen::Map<const Vector>(c + g_, n_ - g_);
        return;
    }
    const long start = blockStart(k);
    blocks_[static_cast<size_t>(k)].col(j - start) =
        Eigen::Map<const Vector>(c + start, blockSize(k));
}

bool ccBlockArrowJacobian::columnFinite(long j, const double* c) const {
    const long k = blockOf(j);
    const long start = k < 0 ? g_ : blockStart(k);
    const long size = k < 0 ? n_ - g_ : blockSize(k);
    return Eigen::Map<const Vector>(c, g_).allFinite() &&
           Eigen::Map<const Vector>(c + start, size).allFinite();
}

// stableNorm and hypot scale their arguments, so squaring very large or very small entries does
// not overflow or underflow. A global part of norm 3 and a local part of norm 4 give 5.
double ccBlockArrowJacobian::columnNorm(long j) const {
    const long k = blockOf(j);
    const double local = k < 0
                             ? G_.col(j).stableNorm()
                             : blocks_[static_cast<size_t>(k)].col(j - blockStart(k)).stableNorm();
    return g_ > 0 ? std::hypot(A_.col(j).stableNorm(), local) : local;
}

double ccBlockArrowJacobian::diagonal(long j) const {
    const long k = blockOf(j);
    return k < 0 ? A_(j, j) : blocks_[static_cast<size_t>(k)](j - blockStart(k), j - blockStart(k));
}

void ccBlockArrowJacobian::symmetrize() {
    // The global square, then the global rows' local columns against the local rows' global
    // columns, then each block's square: H(i, j) = (K(i, j) + K(j, i)) / 2 entry by entry.
    const auto symmetric = [](auto&& square) {
        // The copy is needed because writing into square while reading its own transpose would mix
        // averaged entries with old ones.
        const Matrix K = square;
        square = 0.5 * (K + K.transpose());
    };
    symmetric(A_.leftCols(g_));
    const Matrix coupling = A_.rightCols(n_ - g_);
    A_.rightCols(n_ - g_) = 0.5 * (coupling + G_.transpose());
    // G_ is overwritten last, since the line above still reads its old values. Entries 2 in A_ and
    // 4 at the mirrored place in G_ both end as 3.
    G_ = A_.rightCols(n_ - g_).transpose();
    for (Matrix& b : blocks_) {
        symmetric(b);
    }
}

void ccBlockArrowJacobian::scaleColumns(const Vector& s) {
    A_ *= s.asDiagonal();
    G_ *= s.head(g_).asDiagonal();
    for (long k = 0; k < blockCount(); ++k) {
        blocks_[static_cast<size_t>(k)] *= s.segment(blockStart(k), blockSize(k)).asDiagonal();
    }
}

// out must not overlap z: the products are written with noalias, straight into out while z is
// still being read.
void ccBlockArrowJacobian::multiply(const Eigen::Ref<const Vector>& z,
                                    Eigen::Ref<Vector> out) const {
    const auto zg = z.head(g_);
    out.head(g_).noalias() = A_ * z;
    for (long k = 0; k < blockCount(); ++k) {
        const long start = blockStart(k);
        const long size = blockSize(k);
        auto local = out.segment(start, size);
        if (g_ > 0) {
            local.noalias() = G_.middleRows(start - g_, size) * zg;
        } else {
            // The block's product below is added, so whatever out held before has to be cleared
            // first.
            local.setZero();
        }
        local.noalias() += blocks_[static_cast<size_t>(k)] * z.segment(start, size);
    }
}

void ccBlockArrowJacobian::multiplyTransposed(const Eigen::Ref<const Vector>& r,
                                              Eigen::Ref<Vector> out) const {
    // This assigns all n entries of out, so the loop can simply add to them. It must stay ahead of
    // the loop.
    out.noalias() = A_.transpose() * r.head(g_);
    for (long k = 0; k < blockCount(); ++k) {
        const long start = blockStart(k);
        const long size = blockSize(k);
        const auto local = r.segment(start, size);
        if (g_ > 0) {
            out.head(g_).noalias() += G_.middleRows(start - g_, size).transpose() * local;
        }
        out.segment(start, size).noalias() += blocks_[static_cast<size_t>(k)].transpose() * local;
    }
}

bool ccBlockArrowJacobian::allFinite() const {
    return A_.allFinite() && G_.allFinite() &&
           std::all_of(blocks_.begin(), blocks_.end(),
                       [](const Matrix& b) { return b.allFinite(); });
}

bool ccBlockArrowJacobian::fitsPattern(const Matrix& K) const {
    if (K.rows() != n_ || K.cols() != n_) {
        return false;
    }
    // A block's rows outside the global columns and its own, and its columns outside the global
    // rows and its own.
    for (long k = 0; k < blockCount(); ++k) {
        const long start = blockStart(k);
        const long size = blockSize(k);
        const long before = start - g_;
        const long after = n_ - start - size;
        // The zero tolerance makes the test exact: even 1e-300 outside the pattern is refused, and
        // so is a NaN.
        if (!K.block(start, g_, size, before).isZero(0.0) ||
            !K.block(start, start + size, size, after).isZero(0.0) ||
            !K.block(g_, start, before, size).isZero(0.0) ||
            !K.block(start + size, start, after, size).isZero(0.0)) {
            return false;
        }
    }
    return true;
}

bool ccBlockArrowJacobian::assign(const Matrix& K) {
    if (!fitsPattern(K)) {
        return false;
    }
    A_ = K.topRows(g_);
    G_ = K.bottomLeftCorner(n_ - g_, g_);
    for (long k = 0; k < blockCount(); ++k) {
        const long start = blockStart(k);
        const long size = blockSize(k);
        blocks_[static_cast<size_t>(k)] = K.block(start, start, size, size);
    }
    return true;
}

// K must point to n * n values, as no size is passed to check. Testing the local rows is enough,
// because the blocks cover all of them and global rows may be non-zero anywhere.
bool ccBlockArrowJacobian::assignRows(const double* K) {
    using Row = Eigen::Map<const Eigen::RowVectorXd>;
    const auto zero = [](const double* p, long count) {
        return (Row(p, count).array() == 0.0).all();
    };
    // The pattern first, so that a K outside it leaves this unchanged.
    for (long k = 0; k < blockCount(); ++k) {
        const long start = blockStart(k);
        const long end = start + blockSize(k);
        for (long r = start; r < end; ++r) {
            const double* row = K + r * n_;
            // A local row may be non-zero in [0, g) and [start, end), so the gaps on either side
            // are tested. An empty gap, such as the one before the first block, counts as zero.
            if (!zero(row + g_, start - g_) || !zero(row + end, n_ - end)) {
                return false;
            }
        }
    }
    for (long r = 0; r < g_; ++r) {
        A_.row(r) = Row(K + r * n_, n_);
    }
    for (long k = 0; k < blockCount(); ++k) {
        const long start = blockStart(k);
        const long size = blockSize(k);
        for (long r = start; r < start + size; ++r) {
            const double* row = K + r * n_;
            if (g_ > 0) {
                G_.row(r - g_) = Row(row, g_);
            }
            blocks_[static_cast<size_t>(k)].row(r - start) = Row(row + start, size);
        }
    }
    return true;
}

ccBlockArrowJacobian::Matrix ccBlockArrowJacobian::dense() const {
    // Entries outside the pattern are not stored, so they must come from this zero fill.
    Matrix K = Matrix::Zero(n_, n_);
    K.topRows(g_) = A_;
    K.bottomLeftCorner(n_ - g_, g_) = G_;
    for (long k = 0; k < blockCount(); ++k) {
        const long start = blockStart(k);
        const long size = blockSize(k);
        K.block(start, start, size, size) = blocks_[static_cast<size_t>(k)];
    }
    return K;
}

// For n = 7, g = 2 and blocks of 2 and 3 this is 14 + 10 + 4 + 9 = 37, against 49 for the dense
// matrix.
long ccBlockArrowJacobian::storedElements() const {
    long count = static_cast<long>(A_.size() + G_.size());
    for (const Matrix& b : blocks_) {
        count += static_cast<long>(b.size());
    }
    return count;
}

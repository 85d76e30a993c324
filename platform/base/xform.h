#pragma once

#include "platform/base/matrix.h"
#include "platform/base/vector.h"

// An affine map p -> M p + t in 2 or 3 dimensions, held by value. The default is the identity.
// A product applies its right operand first: (a * b).mapPoint(p) == a.mapPoint(b.mapPoint(p)).
// Equality is exact.
template <int N>
class ccXform {
  public:
    ccXform() = default;
    ccXform(const ccMatrix<N>& matrix, const ccVector<N>& translation)
        : matrix_(matrix), translation_(translation) {}

    const ccMatrix<N>& matrix() const { return matrix_; }
    const ccVector<N>& translation() const { return translation_; }
    void matrix(const ccMatrix<N>& m) { matrix_ = m; }
    void translation(const ccVector<N>& t) { translation_ = t; }

    ccVector<N> mapPoint(const ccVector<N>& p) const { return matrix_ * p + translation_; }
    ccVector<N> operator*(const ccVector<N>& p) const { return mapPoint(p); }

    ccXform operator*(const ccXform& right) const {
        return ccXform(matrix_ * right.matrix_, matrix_ * right.translation_ + translation_);
    }

    // The inverse map p -> M^-1 (p - t).
    // 3D: throws ccMathError::Singular when M is singular.
    // 2D: never throws; a singular M gives the formula's non-finite result, which callers that
    // convert a degenerate linear part pass on unchanged.
    ccXform inverse() const {
        ccMatrix<N> inv;
        if constexpr (N == 2) {
            inv = matrix_.inverseUnchecked();
        } else {
            inv = matrix_.inverse();
        }
        return ccXform(inv, -(inv * translation_));
    }

    bool operator==(const ccXform& o) const {
        return matrix_ == o.matrix_ && translation_ == o.translation_;
    }
    bool operator!=(const ccXform& o) const { return !(*this == o); }

  private:
    ccMatrix<N> matrix_;
    ccVector<N> translation_;
};

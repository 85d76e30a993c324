#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "platform/base/exception.h"
#include "platform/base/vector.h"

// A 2x2 or 3x3 matrix of doubles, row-major, held by value. The default is the identity.
// Element access by (row, column) is not bounds-checked. Equality is exact.
template <int N>
class ccMatrix {
    static_assert(N == 2 || N == 3, "ccMatrix is defined for 2x2 and 3x3");

  public:
    // The identity.
    ccMatrix() {
        for (int i = 0; i < N; ++i) {
            (*this)(i, i) = 1.0;
        }
    }
    // Elements row by row.
    ccMatrix(double e00, double e01, double e10, double e11) requires(N == 2)
        : m_{e00, e01, e10, e11} {}
    ccMatrix(double e00, double e01, double e02, double e10, double e11, double e12, double e20,
             double e21, double e22) requires(N == 3)
        : m_{e00, e01, e02, e10, e11, e12, e20, e21, e22} {}

    static ccMatrix identity() { return ccMatrix(); }
    static ccMatrix zero() {
        ccMatrix m;
        m.m_.fill(0.0);
        return m;
    }

    // The linear part of an image mapping described by angles and scales: the x axis is scaled
    // by scaleX and turned by `rotation`; the y axis is scaled by scaleY and turned by
    // rotation + skew (radians, counter-clockwise):
    //   [[scaleX cos(r), -scaleY sin(r + k)],
    //    [scaleX sin(r),  scaleY cos(r + k)]]
    // With both angles 0 this is diag(scaleX, scaleY) exactly (cos 0 = 1 and sin 0 = 0 hold in
    // floating point).
    static ccMatrix fromRotationSkewScale(double rotation, double skew, double scaleX,
                                          double scaleY) requires(N == 2) {
        const double yAngle = rotation + skew;
        return ccMatrix(scaleX * std::cos(rotation), -scaleY * std::sin(yAngle),
                        scaleX * std::sin(rotation), scaleY * std::cos(yAngle));
    }

    // Rows (or columns) given as vectors.
    static ccMatrix fromRows(const ccVector<N>& r0, const ccVector<N>& r1,
                             const ccVector<N>& r2) requires(N == 3) {
        return ccMatrix(r0[0], r0[1], r0[2], r1[0], r1[1], r1[2], r2[0], r2[1], r2[2]);
    }
    static ccMatrix fromColumns(const ccVector<N>& c0, const ccVector<N>& c1,
                                const ccVector<N>& c2) requires(N == 3) {
        return fromRows(c0, c1, c2).transpose();
    }

    double element(int r, int c) const { return m_[index(r, c)]; }
    void element(int r, int c, double value) { m_[index(r, c)] = value; }
    double operator()(int r, int c) const { return m_[index(r, c)]; }
    double& operator()(int r, int c) { return m_[index(r, c)]; }

    ccVector<N> row(int r) const {
        ccVector<N> v;
        for (int c = 0; c < N; ++c) {
            v[c] = (*this)(r, c);
        }
        return v;
    }
    ccVector<N> column(int c) const {
        ccVector<N> v;
        for (int r = 0; r < N; ++r) {
            v[r] = (*this)(r, c);
        }
        return v;
    }

    ccMatrix transpose() const {
        ccMatrix t;
        for (int r = 0; r < N; ++r) {
            for (int c = 0; c < N; ++c) {
                t(c, r) = (*this)(r, c);
            }
        }
        return t;
    }

    double determinant() const {
        const ccMatrix& a = *this;
        if constexpr (N == 2) {
            return a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
        } else {
            return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
                   a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
                   a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
        }
    }

    // The adjugate divided by the determinant, with no check: a singular matrix gives non-finite
    // elements. Callers that must not fail (the 2D transform's inverse) use this.
    ccMatrix inverseUnchecked() const {
        const ccMatrix& a = *this;
        const double det = determinant();
        if constexpr (N == 2) {
            return ccMatrix(a(1, 1) / det, -a(0, 1) / det, -a(1, 0) / det, a(0, 0) / det);
        } else {
            ccMatrix inv;
            inv(0, 0) = (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) / det;
            inv(0, 1) = (a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) / det;
            inv(0, 2) = (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) / det;
            inv(1, 0) = (a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2)) / det;
            inv(1, 1) = (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) / det;
            inv(1, 2) = (a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) / det;
            inv(2, 0) = (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0)) / det;
            inv(2, 1) = (a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) / det;
            inv(2, 2) = (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) / det;
            return inv;
        }
    }
    // The inverse. Throws ccMathError::Singular when the determinant is zero or not finite.
    ccMatrix inverse() const {
        const double det = determinant();
        if (det == 0.0 || !std::isfinite(det)) {
            throw ccMathError::Singular(L"ccMatrix::inverse: determinant is zero or not finite");
        }
        return inverseUnchecked();
    }

    ccMatrix& operator+=(const ccMatrix& o) {
        for (std::size_t i = 0; i < m_.size(); ++i) {
            m_[i] += o.m_[i];
        }
        return *this;
    }
    ccMatrix& operator-=(const ccMatrix& o) {
        for (std::size_t i = 0; i < m_.size(); ++i) {
            m_[i] -= o.m_[i];
        }
        return *this;
    }
    ccMatrix& operator*=(double s) {
        for (double& e : m_) {
            e *= s;
        }
        return *this;
    }

    friend ccMatrix operator+(ccMatrix a, const ccMatrix& b) { return a += b; }
    friend ccMatrix operator-(ccMatrix a, const ccMatrix& b) { return a -= b; }
    friend ccMatrix operator-(ccMatrix a) { return a *= -1.0; }
    friend ccMatrix operator*(ccMatrix a, double s) { return a *= s; }
    friend ccMatrix operator*(double s, ccMatrix a) { return a *= s; }
    friend ccMatrix operator*(const ccMatrix& a, const ccMatrix& b) {
        ccMatrix p = zero();
        for (int r = 0; r < N; ++r) {
            for (int c = 0; c < N; ++c) {
                for (int k = 0; k < N; ++k) {
                    p(r, c) += a(r, k) * b(k, c);
                }
            }
        }
        return p;
    }
    friend ccVector<N> operator*(const ccMatrix& a, const ccVector<N>& v) {
        ccVector<N> p;
        for (int r = 0; r < N; ++r) {
            for (int k = 0; k < N; ++k) {
                p[r] += a(r, k) * v[k];
            }
        }
        return p;
    }

    bool operator==(const ccMatrix& o) const { return m_ == o.m_; }
    bool operator!=(const ccMatrix& o) const { return !(*this == o); }

  private:
    static std::size_t index(int r, int c) { return static_cast<std::size_t>(r * N + c); }

    std::array<double, N * N> m_{};
};

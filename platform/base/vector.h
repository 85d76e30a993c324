#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "platform/base/exception.h"

// A point or direction in 2 or 3 dimensions, held by value. Zero by default. Arithmetic is
// component-wise; equality is exact (use cfRealEq for a tolerance). Indexing past N - 1 is the
// caller's error and is not checked.
template <int N>
class ccVector {
    static_assert(N == 2 || N == 3, "ccVector is defined for 2 and 3 dimensions");

  public:
    ccVector() = default;
    ccVector(double x, double y) requires(N == 2) : v_{x, y} {}
    ccVector(double x, double y, double z) requires(N == 3) : v_{x, y, z} {}

    double x() const { return v_[0]; }
    double y() const { return v_[1]; }
    double z() const requires(N == 3) { return v_[2]; }
    void x(double value) { v_[0] = value; }
    void y(double value) { v_[1] = value; }
    void z(double value) requires(N == 3) { v_[2] = value; }

    double operator[](int i) const { return v_[static_cast<std::size_t>(i)]; }
    double& operator[](int i) { return v_[static_cast<std::size_t>(i)]; }

    ccVector& operator+=(const ccVector& o) {
        for (int i = 0; i < N; ++i) {
            (*this)[i] += o[i];
        }
        return *this;
    }
    ccVector& operator-=(const ccVector& o) {
        for (int i = 0; i < N; ++i) {
            (*this)[i] -= o[i];
        }
        return *this;
    }
    ccVector& operator*=(double s) {
        for (double& c : v_) {
            c *= s;
        }
        return *this;
    }
    ccVector& operator/=(double s) {
        for (double& c : v_) {
            c /= s;
        }
        return *this;
    }

    friend ccVector operator+(ccVector a, const ccVector& b) { return a += b; }
    friend ccVector operator-(ccVector a, const ccVector& b) { return a -= b; }
    friend ccVector operator-(ccVector a) { return a *= -1.0; }
    friend ccVector operator*(ccVector a, double s) { return a *= s; }
    friend ccVector operator*(double s, ccVector a) { return a *= s; }
    friend ccVector operator/(ccVector a, double s) { return a /= s; }

    bool operator==(const ccVector& o) const { return v_ == o.v_; }
    bool operator!=(const ccVector& o) const { return !(*this == o); }

    double dot(const ccVector& o) const {
        double sum = 0.0;
        for (int i = 0; i < N; ++i) {
            sum += (*this)[i] * o[i];
        }
        return sum;
    }
    double squaredLength() const { return dot(*this); }
    // hypot keeps the length exact for components whose squares would over- or underflow.
    double length() const {
        if constexpr (N == 2) {
            return std::hypot(v_[0], v_[1]);
        } else {
            return std::hypot(v_[0], v_[1], v_[2]);
        }
    }
    // The vector divided by its length. Throws ccMathError::Singular for the zero vector.
    ccVector unit() const {
        const double len = length();
        if (len == 0.0) {
            throw ccMathError::Singular(L"ccVector::unit of the zero vector");
        }
        return *this / len;
    }
    // Right-handed cross product.
    ccVector cross(const ccVector& o) const requires(N == 3) {
        return ccVector(v_[1] * o.v_[2] - v_[2] * o.v_[1], v_[2] * o.v_[0] - v_[0] * o.v_[2],
                        v_[0] * o.v_[1] - v_[1] * o.v_[0]);
    }

  private:
    std::array<double, N> v_{};
};

#pragma once

#include <array>
#include <cstddef>

#include "platform/base/export.h"
#include "platform/base/matrix.h"

// A rotation as a quaternion q = (q0, q1, q2, q3), scalar first; (1, 0, 0, 0) is the identity
// and the default. The quaternion need not have unit length: the rotation it stands for is that
// of q / |q|, so q and -q (and every non-zero multiple) are the same rotation, and round trips
// through a matrix reproduce a quaternion only up to its sign and scale.
//
// The unit-value parametrisation used by the solvers: one component, at the unit-value index u,
// is held at 1 and the other three are free. computeUnitValIndex() picks u as the index of the
// largest |q_k| (the first on ties) and rescales q so that q_u = 1; var1(), var2(), var3() are
// then the three other components in ascending index order. setUsingUnitValIndex(u, a, b, c)
// sets q_u = 1 and the others to a, b, c without renormalising, and keeps u, so a solver can
// hold the index fixed for a whole run. The index is 0 until computeUnitValIndex or
// setUsingUnitValIndex sets it; every constructor sets it to 0.
class CC_PLATFORM_API cc3Quaternion {
  public:
    cc3Quaternion() = default;
    cc3Quaternion(double q0, double q1, double q2, double q3) : q_{q0, q1, q2, q3} {}
    // The unit quaternion of the rotation nearest to m (in the Frobenius norm; the rotation that
    // maximises trace(R^T m)), with q0 >= 0. Exact for rotations, 180-degree turns included; a
    // non-orthogonal m is accepted. Computed as the eigenvector of the largest eigenvalue of the
    // symmetric 4x4 matrix K(m) with q^T K q = trace(R(q)^T m) (Bar-Itzhack).
    // Throws ccMathError::Singular for the zero matrix and ccInvariantFailure for a non-finite m.
    explicit cc3Quaternion(const ccMatrix<3>& m);

    double operator[](int i) const { return q_[static_cast<std::size_t>(i)]; }
    double& operator[](int i) { return q_[static_cast<std::size_t>(i)]; }

    double squaredNorm() const;
    double norm() const;
    // q / |q|. Throws ccMathError::Singular for the zero quaternion.
    cc3Quaternion normalized() const;
    // (q0, -q1, -q2, -q3): the inverse rotation.
    cc3Quaternion conjugate() const { return cc3Quaternion(q_[0], -q_[1], -q_[2], -q_[3]); }
    // The Hamilton product: (a * b).matrix() == a.matrix() * b.matrix() (b's rotation first).
    cc3Quaternion operator*(const cc3Quaternion& b) const;

    // The rotation M(q) / (q . q): orthonormal with determinant 1 for any non-zero q.
    // Throws ccMathError::Singular for the zero quaternion.
    ccMatrix<3> matrix() const;

    void computeUnitValIndex();
    long unitValIndex() const { return unitValIndex_; }
    double var1() const { return q_[freeIndex(0)]; }
    double var2() const { return q_[freeIndex(1)]; }
    double var3() const { return q_[freeIndex(2)]; }
    // Throws ccInvariantFailure for an index outside 0..3.
    void setUsingUnitValIndex(long index, double v1, double v2, double v3);

    // Exact equality of the four components (the unit-value index is not compared).
    bool operator==(const cc3Quaternion& o) const { return q_ == o.q_; }
    bool operator!=(const cc3Quaternion& o) const { return !(*this == o); }

  private:
    // The component index of free variable k (0..2): the indices other than the unit-value one.
    std::size_t freeIndex(int k) const {
        return static_cast<std::size_t>(k < unitValIndex_ ? k : k + 1);
    }

    std::array<double, 4> q_{1.0, 0.0, 0.0, 0.0};
    long unitValIndex_ = 0;
};

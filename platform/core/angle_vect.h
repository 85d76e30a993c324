#pragma once

#include "platform/base/export.h"
#include "platform/base/matrix.h"
#include "platform/base/vector.h"

// A rotation in axis-angle form, held as its rotation vector v = axis * angle (radians,
// right-handed about the axis). The default is the identity (v = 0). Equality compares v
// exactly.
class CC_PLATFORM_API cc3AngleVect {
  public:
    cc3AngleVect() = default;
    explicit cc3AngleVect(const ccVector<3>& rotationVector) : v_(rotationVector) {}
    // The axis-angle form of the rotation nearest to m (see matrix(m)).
    explicit cc3AngleVect(const ccMatrix<3>& m) { matrix(m); }

    const ccVector<3>& vector() const { return v_; }
    void vector(const ccVector<3>& rotationVector) { v_ = rotationVector; }
    // |v|.
    double angle() const { return v_.length(); }
    // v / |v|; (0, 0, 1) for the identity, whose axis is arbitrary.
    ccVector<3> axis() const;

    // The rotation matrix (Rodrigues' formula, with series for the coefficients near angle 0).
    ccMatrix<3> matrix() const;
    // Sets the rotation nearest to m (Frobenius norm), so a non-orthogonal m, such as a rotation
    // estimated from noisy data, becomes a proper rotation; the angle is in [0, pi]. Throws
    // ccMathError::Singular for the zero matrix and ccInvariantFailure for a non-finite m.
    void matrix(const ccMatrix<3>& m);

    bool operator==(const cc3AngleVect& o) const { return v_ == o.v_; }
    bool operator!=(const cc3AngleVect& o) const { return !(*this == o); }

  private:
    ccVector<3> v_;
};

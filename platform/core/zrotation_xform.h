#pragma once

#include "platform/base/export.h"
#include "platform/base/matrix.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"

// A rotation by `angle` radians about +Z followed by a translation: p -> Rz(angle) p + t, with
// Rz rows (cos, -sin, 0), (sin, cos, 0), (0, 0, 1). The pose of a plate that turns about the
// world Z axis; t.z() is its height. The default is the identity. A product applies its right
// operand first. Equality is exact.
class CC_PLATFORM_API cc3ZRotationXform {
  public:
    cc3ZRotationXform() = default;
    cc3ZRotationXform(double angle, const ccVector<3>& translation)
        : angle_(angle), translation_(translation) {}
    // The projection of x onto a rotation about Z, with x's whole translation: the angle is
    // atan2(M10 - M01, M00 + M11), the Z rotation nearest to M's upper-left 2x2 block. Exact on
    // pure Z rotations (angle in (-pi, pi]), idempotent, and the identity matrix gives angle 0
    // and so exactly the identity matrix back.
    explicit cc3ZRotationXform(const ccXform<3>& x);

    double angle() const { return angle_; }
    const ccVector<3>& translation() const { return translation_; }
    void angle(double a) { angle_ = a; }
    void translation(const ccVector<3>& t) { translation_ = t; }

    ccMatrix<3> matrix() const;
    ccXform<3> xform() const { return ccXform<3>(matrix(), translation_); }
    ccVector<3> mapPoint(const ccVector<3>& p) const { return matrix() * p + translation_; }
    ccVector<3> operator*(const ccVector<3>& p) const { return mapPoint(p); }

    // Angles add; the translation is Rz(a) t_b + t_a.
    cc3ZRotationXform operator*(const cc3ZRotationXform& right) const {
        return cc3ZRotationXform(angle_ + right.angle_,
                                 matrix() * right.translation_ + translation_);
    }
    cc3ZRotationXform inverse() const;

    bool operator==(const cc3ZRotationXform& o) const {
        return angle_ == o.angle_ && translation_ == o.translation_;
    }
    bool operator!=(const cc3ZRotationXform& o) const { return !(*this == o); }

  private:
    double angle_ = 0.0;
    ccVector<3> translation_;
};

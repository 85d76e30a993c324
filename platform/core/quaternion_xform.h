#pragma once

#include "platform/base/export.h"
#include "platform/base/quaternion.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"

// A rigid transform p -> R(q) p + t, with R(q) the rotation of the (normalised) quaternion q:
// the form in which poses are held. The default is the identity. The quaternion is kept as
// given (its unit-value index included); only its rotation matters for mapping. A product
// applies its right operand first. Equality compares the quaternion components and the
// translation exactly.
class CC_PLATFORM_API cc3QuaternionXform {
  public:
    cc3QuaternionXform() = default;
    cc3QuaternionXform(const cc3Quaternion& q, const ccVector<3>& t) : q_(q), t_(t) {}
    // The quaternion of the rotation nearest to x's matrix (see cc3Quaternion(ccMatrix<3>)) and
    // x's translation.
    explicit cc3QuaternionXform(const ccXform<3>& x) : q_(x.matrix()), t_(x.translation()) {}

    const cc3Quaternion& quaternion() const { return q_; }
    const ccVector<3>& translation() const { return t_; }
    void quaternion(const cc3Quaternion& q) { q_ = q; }
    void translation(const ccVector<3>& t) { t_ = t; }

    // (R(q), t). Throws ccMathError::Singular for a zero quaternion, as do the mappings below.
    ccXform<3> xform() const { return ccXform<3>(q_.matrix(), t_); }
    ccVector<3> mapPoint(const ccVector<3>& p) const { return q_.matrix() * p + t_; }
    ccVector<3> operator*(const ccVector<3>& p) const { return mapPoint(p); }

    // Quaternion product (normalised) and R_a t_b + t_a.
    cc3QuaternionXform operator*(const cc3QuaternionXform& right) const;
    // (conj(q)/|q|, -R^T t).
    cc3QuaternionXform inverse() const;

    bool operator==(const cc3QuaternionXform& o) const { return q_ == o.q_ && t_ == o.t_; }
    bool operator!=(const cc3QuaternionXform& o) const { return !(*this == o); }

  private:
    cc3Quaternion q_;
    ccVector<3> t_;
};

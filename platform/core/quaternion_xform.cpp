/*
 * Composes and inverts rigid transforms held as a quaternion and a translation.
 */
#include "platform/core/quaternion_xform.h"

cc3QuaternionXform cc3QuaternionXform::operator*(const cc3QuaternionXform& right) const {
    const cc3Quaternion q = (q_.normalized() * right.q_.normalized()).normalized();
    return cc3QuaternionXform(q, q_.matrix() * right.t_ + t_);
}

cc3QuaternionXform cc3QuaternionXform::inverse() const {
    // For a unit quaternion the conjugate is the inverse rotation.
    const cc3Quaternion qInv = q_.normalized().conjugate();
    return cc3QuaternionXform(qInv, -(qInv.matrix() * t_));
}

/*
 * Converts between a Z angle with translation and matrix form, rebuilding the matrix from the
 * angle on each call.
 */
#include "platform/core/zrotation_xform.h"

#include <cmath>

cc3ZRotationXform::cc3ZRotationXform(const ccXform<3>& x)
    : angle_(std::atan2(x.matrix()(1, 0) - x.matrix()(0, 1), x.matrix()(0, 0) + x.matrix()(1, 1))),
      translation_(x.translation()) {}

ccMatrix<3> cc3ZRotationXform::matrix() const {
    const double c = std::cos(angle_);
    const double s = std::sin(angle_);
    return ccMatrix<3>(c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0);
}

cc3ZRotationXform cc3ZRotationXform::inverse() const {
    // Only the matrix of back is used, to turn the translation by -angle_.
    const cc3ZRotationXform back(-angle_, ccVector<3>());
    return cc3ZRotationXform(-angle_, -(back.matrix() * translation_));
}

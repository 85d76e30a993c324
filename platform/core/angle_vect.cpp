#include "platform/core/angle_vect.h"

#include <cmath>

#include "platform/base/quaternion.h"

ccVector<3> cc3AngleVect::axis() const {
    const double theta = angle();
    if (theta == 0.0) {
        return ccVector<3>(0.0, 0.0, 1.0);
    }
    return v_ / theta;
}

ccMatrix<3> cc3AngleVect::matrix() const {
    // R = I + a [v]x + b [v]x^2 with a = sin(t)/t and b = (1 - cos t)/t^2 = 2 sin^2(t/2)/t^2;
    // below 1e-4 the series to t^4 are exact in double precision.
    const double t2 = v_.squaredLength();
    const double theta = std::sqrt(t2);
    double a;
    double b;
    if (theta < 1e-4) {
        a = 1.0 - t2 / 6.0 + t2 * t2 / 120.0;
        b = 0.5 - t2 / 24.0 + t2 * t2 / 720.0;
    } else {
        const double halfSin = std::sin(0.5 * theta);
        a = std::sin(theta) / theta;
        b = 2.0 * halfSin * halfSin / t2;
    }
    const double x = v_.x(), y = v_.y(), z = v_.z();
    const ccMatrix<3> k(0.0, -z, y, z, 0.0, -x, -y, x, 0.0);  // [v]x
    return ccMatrix<3>() + a * k + b * (k * k);
}

void cc3AngleVect::matrix(const ccMatrix<3>& m) {
    // Through the unit quaternion of the nearest rotation, with q0 >= 0: angle = 2 atan2(|u|, q0)
    // in [0, pi], and v = u * angle / |u|, whose limit for |u| -> 0 is 2 u / q0.
    const cc3Quaternion q(m);
    const ccVector<3> u(q[1], q[2], q[3]);
    const double s = u.length();
    if (s == 0.0) {
        v_ = ccVector<3>();
        return;
    }
    v_ = u * (2.0 * std::atan2(s, q[0]) / s);
}

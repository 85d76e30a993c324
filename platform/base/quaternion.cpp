/*
 * Converts between 3x3 matrices and quaternions, multiplies and normalises quaternions, and keeps
 * the form with one component fixed at 1 that solvers use. The methods work on the components as
 * they stand, of any length, and matrix() divides the length out at the end. In the solver form q_
 * and unitValIndex_ belong together: var1 to var3 find their components through the index, so it
 * must be set before they are read.
 */
#include "platform/base/quaternion.h"

#include <Eigen/Dense>
#include <cmath>

#include "platform/base/exception.h"

cc3Quaternion::cc3Quaternion(const ccMatrix<3>& m) {
    double scale = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Tested element by element because std::max(scale, NaN) returns scale: a NaN would
            // otherwise pass unnoticed.
            if (!std::isfinite(m(r, c))) {
                throw ccInvariantFailure(L"cc3Quaternion: rotation matrix is not finite");
            }
            scale = std::max(scale, std::fabs(m(r, c)));
        }
    }
    if (scale == 0.0) {
        throw ccMathError::Singular(L"cc3Quaternion: rotation matrix is zero");
    }
    // K(m) / scale: the eigenvectors do not change, and the entries stay near 1 however m is
    // scaled. q^T K q = trace(R(q)^T m) for unit q, so the top eigenvector is the nearest rotation.
    const auto a = [&](int r, int c) { return m(r, c) / scale; };
    // For the identity K is diag(3, -1, -1, -1), whose top eigenvector is (1, 0, 0, 0); for
    // diag(-1, -1, 1), a half turn about z, the 3 moves to K(3, 3) and gives (0, 0, 0, 1).
    Eigen::Matrix4d K;
    K(0, 0) = a(0, 0) + a(1, 1) + a(2, 2);
    K(1, 1) = a(0, 0) - a(1, 1) - a(2, 2);
    K(2, 2) = -a(0, 0) + a(1, 1) - a(2, 2);
    K(3, 3) = -a(0, 0) - a(1, 1) + a(2, 2);
    K(0, 1) = K(1, 0) = a(2, 1) - a(1, 2);
    K(0, 2) = K(2, 0) = a(0, 2) - a(2, 0);
    K(0, 3) = K(3, 0) = a(1, 0) - a(0, 1);
    K(1, 2) = K(2, 1) = a(0, 1) + a(1, 0);
    K(1, 3) = K(3, 1) = a(0, 2) + a(2, 0);
    K(2, 3) = K(3, 2) = a(1, 2) + a(2, 1);

    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver(K);
    const Eigen::Vector4d top = solver.eigenvectors().col(3);  // eigenvalues ascend
    // One sign for every matrix: q0 >= 0, and for a half turn (q0 == 0) the first non-zero
    // component positive.
    double sign = 1.0;
    for (int k = 0; k < 4; ++k) {
        if (top(k) != 0.0) {
            sign = top(k) < 0.0 ? -1.0 : 1.0;
            break;
        }
    }
    const double n = top.norm();
    for (int k = 0; k < 4; ++k) {
        q_[static_cast<std::size_t>(k)] = sign * top(k) / n;
    }
}

double cc3Quaternion::squaredNorm() const {
    return q_[0] * q_[0] + q_[1] * q_[1] + q_[2] * q_[2] + q_[3] * q_[3];
}

double cc3Quaternion::norm() const {
    return std::sqrt(squaredNorm());
}

cc3Quaternion cc3Quaternion::normalized() const {
    const double n = norm();
    if (n == 0.0) {
        throw ccMathError::Singular(L"cc3Quaternion::normalized of the zero quaternion");
    }
    return cc3Quaternion(q_[0] / n, q_[1] / n, q_[2] / n, q_[3] / n);
}

cc3Quaternion cc3Quaternion::operator*(const cc3Quaternion& b) const {
    const double w = q_[0], x = q_[1], y = q_[2], z = q_[3];
    return cc3Quaternion(
        w * b[0] - x * b[1] - y * b[2] - z * b[3], w * b[1] + x * b[0] + y * b[3] - z * b[2],
        w * b[2] - x * b[3] + y * b[0] + z * b[1], w * b[3] + x * b[2] - y * b[1] + z * b[0]);
}

ccMatrix<3> cc3Quaternion::matrix() const {
    const double n2 = squaredNorm();
    if (n2 == 0.0) {
        throw ccMathError::Singular(L"cc3Quaternion::matrix of the zero quaternion");
    }
    const double w = q_[0], x = q_[1], y = q_[2], z = q_[3];
    const double ww = w * w, xx = x * x, yy = y * y, zz = z * z;
    const double xy = x * y, xz = x * z, yz = y * z, wx = w * x, wy = w * y, wz = w * z;
    ccMatrix<3> r(ww + xx - yy - zz, 2.0 * (xy - wz), 2.0 * (xz + wy),  //
                  2.0 * (xy + wz), ww - xx + yy - zz, 2.0 * (yz - wx),  //
                  2.0 * (xz - wy), 2.0 * (yz + wx), ww - xx - yy + zz);
    // Each entry of r is quadratic in q, so one division by |q|^2 is enough and no square root is
    // needed: (0, 0, 0, 2) gives diag(-4, -4, 4) / 4.
    return r * (1.0 / n2);
}

void cc3Quaternion::computeUnitValIndex() {
    long u = 0;
    // The strict comparison keeps the first of equal magnitudes: (0.5, -2, 1, 2) picks index 1 and
    // becomes (-0.25, 1, -0.5, -1), with the free components within [-1, 1].
    for (long k = 1; k < 4; ++k) {
        if (std::fabs(q_[static_cast<std::size_t>(k)]) >
            std::fabs(q_[static_cast<std::size_t>(u)])) {
            u = k;
        }
    }
    const double pivot = q_[static_cast<std::size_t>(u)];
    // Checked before q_ is touched, so a throw leaves the quaternion and its index unchanged.
    if (pivot == 0.0 || !std::isfinite(pivot)) {
        throw ccMathError::Singular(
            L"cc3Quaternion::computeUnitValIndex: zero or non-finite quaternion");
    }
    for (double& c : q_) {
        c /= pivot;
    }
    q_[static_cast<std::size_t>(u)] = 1.0;  // exactly, whatever the rounding of pivot / pivot
    unitValIndex_ = u;
}

void cc3Quaternion::setUsingUnitValIndex(long index, double v1, double v2, double v3) {
    if (index < 0 || index > 3) {
        throw ccInvariantFailure(L"cc3Quaternion::setUsingUnitValIndex: index < 0 || index > 3");
    }
    // Set first, because freeIndex reads it: with index 1 the three values go to q_[0], q_[2] and
    // q_[3].
    unitValIndex_ = index;
    q_[static_cast<std::size_t>(index)] = 1.0;
    q_[freeIndex(0)] = v1;
    q_[freeIndex(1)] = v2;
    q_[freeIndex(2)] = v3;
}

#pragma once

#include <Eigen/Geometry>
#include <cmath>
#include <string>
#include <vector>

#include "ccal/calibration_uncertainty.h"
#include "platform/base/exception.h"
#include "platform/base/matrix.h"
#include "platform/base/vector.h"

// Refuses a value that is not finite: ccInvariantFailure(what). A sum may stand for its terms:
// it is not finite when one of them is not (an infinity of either sign, or NaN).
inline void cfRequireFinite(double x, const wchar_t* what) {
    if (!std::isfinite(x)) {
        throw ccInvariantFailure(what);
    }
}

// A block of camera 0's parameters starting at column `start`.
inline ccParameterBlock cfCameraBlock(ccParameterBlockKind kind, size_t start,
                                      std::vector<std::string> names) {
    ccParameterBlock block;
    block.kind = kind;
    block.camera = 0;
    block.start = start;
    block.names = std::move(names);
    return block;
}

// The rotation vector of R (axis times angle, radians): the value of a pose block's rx, ry, rz,
// whose covariance is that of an increment applied after R.
inline ccVector<3> cfRotationVectorOf(const ccMatrix<3>& R) {
    Eigen::Matrix3d M;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            M(r, c) = R(r, c);
        }
    }
    const Eigen::AngleAxisd a(M);
    const Eigen::Vector3d v = a.axis() * a.angle();
    return ccVector<3>(v.x(), v.y(), v.z());
}

/*
 * Differentiates rotations and accumulated point-ray costs by pose parameters. One private routine
 * divides the quaternion by its unit-value component, builds the rotation and its three derivative
 * matrices, and serves both quaternion functions; the cost function then joins those matrices to
 * the kernel's derivatives by the chain rule. The Z-rotation function takes a separate path,
 * through the tangent of the half angle. Failures come back as a negative status before any caller
 * output is written.
 */
#include "platform/core/quaternion_derivatives.h"

#include <cmath>

#include "platform/base/quaternion.h"
#include "platform/base/status.h"
#include "platform/base/vector.h"
#include "platform/core/quaternion_xform.h"
#include "platform/core/zrotation_xform.h"

namespace {

// dM/dq_m of the unnormalised rotation matrix of q = (w, x, y, z), scalar first:
// M = [[w2 + x2 - y2 - z2, 2 (xy - wz), 2 (xz + wy)],
//      [2 (xy + wz), w2 - x2 + y2 - z2, 2 (yz - wx)],
//      [2 (xz - wy), 2 (yz + wx), w2 - x2 - y2 + z2]], row-major.
void unnormalisedMatrixDerivative(int m, const double q[4], double dM[9]) {
    // Each entry of M is quadratic in q, so each derivative is linear in q with a common factor 2,
    // applied in the copy loops. The default case serves m = 3, the z component.
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    switch (m) {
        case 0: {
            const double d[9] = {w, -z, y, z, w, -x, -y, x, w};
            for (int k = 0; k < 9; ++k)
                dM[k] = 2.0 * d[k];
            break;
        }
        case 1: {
            const double d[9] = {x, y, z, y, -x, -w, z, w, -x};
            for (int k = 0; k < 9; ++k)
                dM[k] = 2.0 * d[k];
            break;
        }
        case 2: {
            const double d[9] = {-y, x, w, x, y, z, -w, z, -y};
            for (int k = 0; k < 9; ++k)
                dM[k] = 2.0 * d[k];
            break;
        }
        default: {
            const double d[9] = {-z, -w, x, w, -z, y, x, y, z};
            for (int k = 0; k < 9; ++k)
                dM[k] = 2.0 * d[k];
            break;
        }
    }
}

// Scaling q by k scales each entry by k * k, which is why the caller's division by q . q leaves a
// pure rotation.
void unnormalisedMatrix(const double q[4], double M[9]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    M[0] = w * w + x * x - y * y - z * z;
    M[1] = 2.0 * (x * y - w * z);
    M[2] = 2.0 * (x * z + w * y);
    M[3] = 2.0 * (x * y + w * z);
    M[4] = w * w - x * x + y * y - z * z;
    M[5] = 2.0 * (y * z - w * x);
    M[6] = 2.0 * (x * z - w * y);
    M[7] = 2.0 * (y * z + w * x);
    M[8] = w * w - x * x - y * y + z * z;
}

// The rotation R = M(q) / (q . q) of q taken relative to its unit-value component, and its
// derivatives with respect to the three free variables; both are written only on success.
int32_t rotationAndDerivatives(const cc3Quaternion& quaternion, double R[9], double dR[3][9]) {
    // The index is checked before it is used to subscript q below.
    const long u = quaternion.unitValIndex();
    if (u < 0 || u > 3) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    double q[4];
    for (int k = 0; k < 4; ++k) {
        q[k] = quaternion[k];
        if (!std::isfinite(q[k])) {
            return CSYS_STATUS_NON_FINITE;
        }
    }
    if (q[u] == 0.0) {
        return CSYS_STATUS_SINGULAR;
    }
    // The free variables are the components relative to q_u = 1.
    const double qu = q[u];
    // The divisor was copied out first because this loop also overwrites q[u]; reading q[u] here
    // would divide the later components by 1.
    for (double& qk : q) {
        qk /= qu;
    }
    q[u] = 1.0;
    // At least 1, since q[u] is 1, so the divisions by it cannot hit zero. For q = (2, 0, 0, 2)
    // with u = 0, q becomes (1, 0, 0, 1), norm2 is 2 and R is the quarter turn about z.
    const double norm2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    unnormalisedMatrix(q, R);
    for (int k = 0; k < 9; ++k) {
        R[k] /= norm2;
    }
    // R = M / (q . q), so dR/dq_m = (dM/dq_m - 2 q_m R) / (q . q).
    int free = 0;
    // Skipping u packs the other components into rows 0 to 2 in ascending order: u = 2 gives rows
    // for q0, q1 and q3. In the quarter-turn case the row for q3 is (-1, 0, 0, 0, -1, 0, 0, 0, 0).
    for (int m = 0; m < 4; ++m) {
        if (m == u) {
            continue;
        }
        double dM[9];
        unnormalisedMatrixDerivative(m, q, dM);
        for (int k = 0; k < 9; ++k) {
            dR[free][k] = (dM[k] - 2.0 * q[m] * R[k]) / norm2;
        }
        ++free;
    }
    return CSYS_STATUS_OK;
}

}  // namespace

int32_t cfGetQuaternionRotationDerivatives(const cc3Quaternion& quaternion, double dR[3][9]) {
    if (dR == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // rotationAndDerivatives writes nothing when it fails.
    double R[9];
    return rotationAndDerivatives(quaternion, R, dR);
}

int32_t cfGetQuaternionPartialDerivatives(const cc3QuaternionXform& pose,
                                          const c3d_ptRayGenericPoly& acc, double out[6]) {
    if (out == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    cmath_xform3Linear rigid;
    double dR[3][9];
    // R goes straight into the kernel transform, so the cost is evaluated at the same rotation
    // that dR was derived for.
    int32_t status = rotationAndDerivatives(pose.quaternion(), rigid.m, dR);
    if (status < 0) {
        return status;
    }
    const ccVector<3> t = pose.translation();
    rigid.t[0] = t.x();
    rigid.t[1] = t.y();
    rigid.t[2] = t.z();

    double dCdR[9], dCdt[3];
    status = c3d_ptRayGenericPoly_evaluate(&acc, &rigid, nullptr, dCdR, dCdt);
    if (status < 0) {
        return status;
    }
    // Chain rule: each free variable moves all nine matrix entries, so its derivative sums dC/dR_k
    // times dR_k/dvar. The translation does not depend on the quaternion, so its derivatives pass
    // through unchanged.
    for (int m = 0; m < 3; ++m) {
        double sum = 0.0;
        for (int k = 0; k < 9; ++k) {
            sum += dCdR[k] * dR[m][k];
        }
        out[m] = sum;
    }
    for (int k = 0; k < 3; ++k) {
        out[3 + k] = dCdt[k];
    }
    return CSYS_STATUS_OK;
}

int32_t cfGetZRotationXformPartialDerivatives(const cc3ZRotationXform& pose,
                                              const c3d_ptRayZRotGenericPoly& acc, double out[4]) {
    if (out == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    const double theta = pose.angle();
    const ccVector<3> t = pose.translation();
    if (!std::isfinite(theta)) {
        return CSYS_STATUS_NON_FINITE;
    }
    const double T = std::tan(0.5 * theta);
    // Results gather here so that out stays untouched unless all four kernel calls succeed; after
    // a failure the remaining calls are skipped and the first bad status is returned.
    double scaled[4];
    int32_t status = c3d_ptRayZRotGenericPoly_DT(&acc, T, t.x(), t.y(), t.z(), &scaled[0]);
    if (status >= 0) {
        status = c3d_ptRayZRotGenericPoly_DTX(&acc, T, t.x(), t.y(), t.z(), &scaled[1]);
    }
    if (status >= 0) {
        status = c3d_ptRayZRotGenericPoly_DTY(&acc, T, t.x(), t.y(), t.z(), &scaled[2]);
    }
    if (status >= 0) {
        status = c3d_ptRayZRotGenericPoly_DTZ(&acc, T, t.x(), t.y(), t.z(), &scaled[3]);
    }
    if (status < 0) {
        return status;
    }
    // For theta = pi/2, T is 1 and s is 0.5, so the angle derivative is scaled by 0.25 and the
    // translation ones by 0.5.
    const double s = 1.0 / (1.0 + T * T);
    out[0] = scaled[0] * s * s;
    out[1] = scaled[1] * s;
    out[2] = scaled[2] * s;
    out[3] = scaled[3] * s;
    return CSYS_STATUS_OK;
}

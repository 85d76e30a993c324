#include "platform/kernel/cmath.h"

#include <cmath>

#include "platform/base/exception.h"
#include "platform/base/quaternion.h"
#include "platform/base/status.h"

namespace {

bool finite4(double a, double b, double c, double d) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

}  // namespace

extern "C" {

int32_t cmath_xformLinear_getInverse(const cmath_xformLinear* in, cmath_xformLinear* out) {
    if (in == nullptr || out == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    const cmath_xformLinear src = *in;  // in may alias out
    *out = cmath_xformLinear{};
    const double a = src.m[0], b = src.m[1], c = src.m[2], d = src.m[3];
    const double det = a * d - b * c;
    out->m[0] = d / det;
    out->m[1] = -b / det;
    out->m[2] = -c / det;
    out->m[3] = a / det;
    // The translation is built from the inverse matrix just written, so these lines must follow
    // the m entries. With m = (2, 0, 0, 4) and t = (6, 8), det is 8, the inverse matrix is (0.5,
    // 0, 0, 0.25) and the translation is (-3, -2).
    out->t[0] = -(out->m[0] * src.t[0] + out->m[1] * src.t[1]);
    out->t[1] = -(out->m[2] * src.t[0] + out->m[3] * src.t[1]);
    return (det == 0.0 || !std::isfinite(det)) ? CSYS_STATUS_SINGULAR : CSYS_STATUS_OK;
}

// Stores the values as given, with neither a finite check nor scaling; both happen when a unit
// quaternion is made from q.
int32_t cmath_quaternion_initValues(cmath_quaternion* q, double w, double x, double y, double z) {
    if (q == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *q = cmath_quaternion{w, x, y, z};
    return CSYS_STATUS_OK;
}

int32_t cmath_quaternion_getValues(const cmath_quaternion* q, double* w, double* x, double* y,
                                   double* z) {
    if (q == nullptr || w == nullptr || x == nullptr || y == nullptr || z == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *w = q->w;
    *x = q->x;
    *y = q->y;
    *z = q->z;
    return CSYS_STATUS_OK;
}

int32_t cmath_quaternionUnit_initQuaternion(cmath_quaternionUnit* u, const cmath_quaternion* q) {
    if (u == nullptr || q == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // This has to come before the scaling: fmax passes over a NaN when its other argument is a
    // number, so big would not reveal one.
    if (!finite4(q->w, q->x, q->y, q->z)) {
        return CSYS_STATUS_NON_FINITE;
    }
    // Scale by the largest component first so that the squares neither over- nor underflow.
    const double big = std::fmax(std::fmax(std::fabs(q->w), std::fabs(q->x)),
                                 std::fmax(std::fabs(q->y), std::fabs(q->z)));
    if (big == 0.0) {
        return CSYS_STATUS_SINGULAR;
    }
    const double w = q->w / big, x = q->x / big, y = q->y / big, z = q->z / big;
    // The largest component is now 1 in size, so n lies between 1 and 2 and cannot be zero. For
    // (0, 3, 0, 4) the scaled values are (0, 0.75, 0, 1), n is 1.25 and the result is (0, 0.6, 0,
    // 0.8).
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    u->q = cmath_quaternion{w / n, x / n, y / n, z / n};
    return CSYS_STATUS_OK;
}

int32_t cmath_quaternionUnit_getQuaternion(const cmath_quaternionUnit* u, cmath_quaternion* q) {
    if (u == nullptr || q == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *q = u->q;
    return CSYS_STATUS_OK;
}

int32_t cmath_xform3Rigid_construct(cmath_xform3Rigid* r) {
    if (r == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *r = cmath_xform3Rigid{cmath_quaternionUnit{cmath_quaternion{1.0, 0.0, 0.0, 0.0}},
                           cmath_vect3{0.0, 0.0, 0.0}};
    return CSYS_STATUS_OK;
}

int32_t cmath_xform3Rigid_destruct(cmath_xform3Rigid* r) {
    return r == nullptr ? CSYS_STATUS_INVALID_ARGUMENT : CSYS_STATUS_OK;
}

int32_t cmath_xform3Rigid_setXform3Linear(cmath_xform3Rigid* r, const cmath_xform3Linear* x) {
    if (r == nullptr || x == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // Both arrays are tested before r is touched, so a bad translation cannot leave r with a new
    // rotation beside its old translation.
    for (double v : x->m) {
        if (!std::isfinite(v)) {
            return CSYS_STATUS_NON_FINITE;
        }
    }
    for (double v : x->t) {
        if (!std::isfinite(v)) {
            return CSYS_STATUS_NON_FINITE;
        }
    }
    const ccMatrix<3> m(x->m[0], x->m[1], x->m[2], x->m[3], x->m[4], x->m[5], x->m[6], x->m[7],
                        x->m[8]);
    bool zero = true;
    for (double v : x->m) {
        zero = zero && v == 0.0;
    }
    if (zero) {
        return CSYS_STATUS_SINGULAR;
    }
    const cc3Quaternion q(m);  // unit length, and cannot throw on finite non-zero input
    r->rotation.q = cmath_quaternion{q[0], q[1], q[2], q[3]};
    r->translation = cmath_vect3{x->t[0], x->t[1], x->t[2]};
    return CSYS_STATUS_OK;
}

int32_t cmath_xform3Rigid_getXform3Linear(const cmath_xform3Rigid* r, cmath_xform3Linear* x) {
    if (r == nullptr || x == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // The record is a plain struct a caller may have filled by hand: refuse what has no rotation.
    const cmath_quaternion& u = r->rotation.q;
    if (!finite4(u.w, u.x, u.y, u.z)) {
        return CSYS_STATUS_NON_FINITE;
    }
    if (u.w == 0.0 && u.x == 0.0 && u.y == 0.0 && u.z == 0.0) {
        return CSYS_STATUS_SINGULAR;
    }
    const ccMatrix<3> m = cc3Quaternion(u.w, u.x, u.y, u.z).matrix();
    for (int i = 0; i < 9; ++i) {
        // The matrix is stored row by row: i = 5 takes row 1, column 2.
        x->m[i] = m(i / 3, i % 3);
    }
    x->t[0] = r->translation.x;
    x->t[1] = r->translation.y;
    x->t[2] = r->translation.z;
    return CSYS_STATUS_OK;
}
}

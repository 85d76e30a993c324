#pragma once

#include <cmath>

#include "platform/base/linear_xform.h"
#include "platform/base/matrix.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"

// Equality within an absolute tolerance: |a - b| <= tol for every entry (equal infinities
// compare equal; NaN never does). For transforms every matrix element and every translation
// component is compared (12 entries for ccXform<3>).
inline bool cfRealEq(double a, double b, double tol) {
    return a == b || std::fabs(a - b) <= tol;
}

template <int N>
bool cfRealEq(const ccVector<N>& a, const ccVector<N>& b, double tol) {
    for (int i = 0; i < N; ++i) {
        if (!cfRealEq(a[i], b[i], tol)) {
            return false;
        }
    }
    return true;
}

template <int N>
bool cfRealEq(const ccMatrix<N>& a, const ccMatrix<N>& b, double tol) {
    for (int r = 0; r < N; ++r) {
        if (!cfRealEq(a.row(r), b.row(r), tol)) {
            return false;
        }
    }
    return true;
}

template <int N>
bool cfRealEq(const ccXform<N>& a, const ccXform<N>& b, double tol) {
    return cfRealEq(a.matrix(), b.matrix(), tol) && cfRealEq(a.translation(), b.translation(), tol);
}

inline bool cfRealEq(const cc2XformLinear& a, const cc2XformLinear& b, double tol) {
    return cfRealEq(a.xform(), b.xform(), tol);
}

inline bool cfRealEq(const cc1Xform& a, const cc1Xform& b, double tol) {
    return cfRealEq(a.scale(), b.scale(), tol) && cfRealEq(a.offset(), b.offset(), tol);
}

#pragma once

#include "platform/base/linear_xform.h"
#include "platform/base/matrix.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/crsp_pair.h"
#include "platform/kernel/cmath_types.h"

// Conversions between the core value types and the kernel's value records, field for field.
// cfToKernel gives the record of a value; cfFromKernel the value of a record.

inline cmath_vect cfToKernel(const ccVector<2>& v) {
    return cmath_vect{v.x(), v.y()};
}
inline ccVector<2> cfFromKernel(const cmath_vect& v) {
    return ccVector<2>(v.x, v.y);
}

inline cmath_vect3 cfToKernel(const ccVector<3>& v) {
    return cmath_vect3{v.x(), v.y(), v.z()};
}
inline ccVector<3> cfFromKernel(const cmath_vect3& v) {
    return ccVector<3>(v.x, v.y, v.z);
}

// Translation x, y, then the matrix row by row.
inline cmath_xformLinear cfToKernel(const cc2XformLinear& x) {
    const ccMatrix<2>& m = x.matrix();
    return cmath_xformLinear{{x.translation().x(), x.translation().y()},
                             {m(0, 0), m(0, 1), m(1, 0), m(1, 1)}};
}
inline cc2XformLinear cfFromKernel(const cmath_xformLinear& x) {
    return cc2XformLinear(ccMatrix<2>(x.m[0], x.m[1], x.m[2], x.m[3]), ccVector<2>(x.t[0], x.t[1]));
}

// Translation, then the matrix row by row.
inline cmath_xform3Linear cfToKernel(const ccXform<3>& x) {
    cmath_xform3Linear r{};
    for (int i = 0; i < 3; ++i) {
        r.t[i] = x.translation()[i];
    }
    for (int i = 0; i < 9; ++i) {
        r.m[i] = x.matrix()(i / 3, i % 3);
    }
    return r;
}
inline ccXform<3> cfFromKernel(const cmath_xform3Linear& x) {
    const ccMatrix<3> m(x.m[0], x.m[1], x.m[2], x.m[3], x.m[4], x.m[5], x.m[6], x.m[7], x.m[8]);
    return ccXform<3>(m, ccVector<3>(x.t[0], x.t[1], x.t[2]));
}

// Image x, image y, physical x, y, z, weight.
inline ccal_crspPair2D3DWeighted cfToKernel(const ccCrspPairWeighted& c) {
    return ccal_crspPair2D3DWeighted{c.image().x(),      c.image().y(),      c.physical3D().x(),
                                     c.physical3D().y(), c.physical3D().z(), c.weight()};
}
inline ccCrspPairWeighted cfFromKernel(const ccal_crspPair2D3DWeighted& c) {
    return ccCrspPairWeighted(ccVector<2>(c.image_x, c.image_y),
                              ccVector<3>(c.phys_x, c.phys_y, c.phys_z), c.weight);
}

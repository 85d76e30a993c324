#pragma once

#include <cstdint>

// Plain value records of the kernel's maths layer. They are complete structs held by value; the
// layouts are fixed because callers fill them field by field.
extern "C" {

// A 2D point or vector.
struct cmath_vect {
    double x;
    double y;
};

// A 3D point or vector.
struct cmath_vect3 {
    double x;
    double y;
    double z;
};

// A 2D affine map p -> M p + t: translation x, y, then the 2x2 matrix row by row.
struct cmath_xformLinear {
    double t[2];
    double m[4];
};

// A 3D affine map p -> M p + t: translation, then the 3x3 matrix row by row.
struct cmath_xform3Linear {
    double t[3];
    double m[9];
};

// One weighted 2D-3D correspondence: image x, image y, physical x, y, z, weight.
struct ccal_crspPair2D3DWeighted {
    double image_x;
    double image_y;
    double phys_x;
    double phys_y;
    double phys_z;
    double weight;
};
}

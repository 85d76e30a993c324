#pragma once

#include <cmath>

#include "platform/base/matrix.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"

// A 1D affine map x -> scale x + offset, held by value. The default is the identity.
// A product applies its right operand first. inverse() of a zero scale gives non-finite values.
class cc1Xform {
  public:
    cc1Xform() = default;
    cc1Xform(double scale, double offset) : scale_(scale), offset_(offset) {}

    double scale() const { return scale_; }
    double offset() const { return offset_; }
    void scale(double s) { scale_ = s; }
    void offset(double o) { offset_ = o; }

    double mapPoint(double x) const { return scale_ * x + offset_; }
    double operator*(double x) const { return mapPoint(x); }
    cc1Xform operator*(const cc1Xform& right) const {
        return cc1Xform(scale_ * right.scale_, scale_ * right.offset_ + offset_);
    }
    cc1Xform inverse() const { return cc1Xform(1.0 / scale_, -offset_ / scale_); }

    bool operator==(const cc1Xform& o) const { return scale_ == o.scale_ && offset_ == o.offset_; }
    bool operator!=(const cc1Xform& o) const { return !(*this == o); }

  private:
    double scale_ = 1.0;
    double offset_ = 0.0;
};

// A 2D affine map p -> M p + t (the linear image mapping of a camera), held by value. The
// default is the identity. It converts implicitly from a ccXform<2> and back through xform(),
// and products mix the two, giving a cc2XformLinear. A product applies its right operand first:
// (a * b).mapPoint(p) == a.mapPoint(b.mapPoint(p)). inverse() never throws: a singular M gives
// the formula's non-finite result (see ccXform<2>::inverse).
class cc2XformLinear {
  public:
    cc2XformLinear() = default;
    cc2XformLinear(const ccMatrix<2>& matrix, const ccVector<2>& translation)
        : xform_(matrix, translation) {}
    cc2XformLinear(const ccXform<2>& xform) : xform_(xform) {}  // NOLINT: implicit by design

    const ccXform<2>& xform() const { return xform_; }
    const ccMatrix<2>& matrix() const { return xform_.matrix(); }
    const ccVector<2>& translation() const { return xform_.translation(); }
    void matrix(const ccMatrix<2>& m) { xform_.matrix(m); }
    void translation(const ccVector<2>& t) { xform_.translation(t); }

    ccVector<2> mapPoint(const ccVector<2>& p) const { return xform_.mapPoint(p); }
    ccVector<2> operator*(const ccVector<2>& p) const { return mapPoint(p); }

    cc2XformLinear inverse() const { return cc2XformLinear(xform_.inverse()); }

    // The area of the region that this map sends onto a region of area a: a / |det M|
    // (infinite for a singular M).
    double invMapArea(double a) const { return a / std::fabs(matrix().determinant()); }
    // The area of the image of a region of area a: a |det M|.
    double mapArea(double a) const { return a * std::fabs(matrix().determinant()); }

    friend cc2XformLinear operator*(const cc2XformLinear& a, const cc2XformLinear& b) {
        return cc2XformLinear(a.xform_ * b.xform_);
    }
    friend cc2XformLinear operator*(const cc2XformLinear& a, const ccXform<2>& b) {
        return cc2XformLinear(a.xform_ * b);
    }
    friend cc2XformLinear operator*(const ccXform<2>& a, const cc2XformLinear& b) {
        return cc2XformLinear(a * b.xform_);
    }

    bool operator==(const cc2XformLinear& o) const { return xform_ == o.xform_; }
    bool operator!=(const cc2XformLinear& o) const { return !(*this == o); }

  private:
    ccXform<2> xform_;
};

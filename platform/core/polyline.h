#pragma once

#include <utility>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/vector.h"

// An integer pixel rectangle: the pixels x .. x + width - 1, y .. y + height - 1. The default is
// empty (all zero).
class ccPelRect {
  public:
    ccPelRect() = default;
    ccPelRect(int x, int y, int width, int height) : x_(x), y_(y), width_(width), height_(height) {}

    int x() const { return x_; }
    int y() const { return y_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool isEmpty() const { return width_ <= 0 || height_ <= 0; }

    bool operator==(const ccPelRect& o) const {
        return x_ == o.x_ && y_ == o.y_ && width_ == o.width_ && height_ == o.height_;
    }
    bool operator!=(const ccPelRect& o) const { return !(*this == o); }

  private:
    int x_ = 0;
    int y_ = 0;
    int width_ = 0;
    int height_ = 0;
};

// An axis-aligned rectangle in real coordinates: origin (its minimum corner), width and height.
// The default is the empty rectangle, which holds no point; a rectangle built from an origin
// and sizes is not empty, even with zero sizes (the box of a single point).
class CC_PLATFORM_API ccRect {
  public:
    ccRect() = default;
    // Throws ccInvariantFailure for a negative or NaN width or height.
    ccRect(const ccVector<2>& origin, double width, double height);

    const ccVector<2>& origin() const { return origin_; }
    double width() const { return width_; }
    double height() const { return height_; }
    // origin + (width, height).
    ccVector<2> corner() const { return origin_ + ccVector<2>(width_, height_); }
    bool isEmpty() const { return empty_; }

    // The smallest pixel rectangle that encloses this one: from floor of the minimum to ceil of
    // the maximum in each axis (a box with integer corners maps onto itself). The empty rectangle
    // gives the empty ccPelRect. Throws ccInvariantFailure when a bound is not finite or does not
    // fit in an int.
    ccPelRect enclosePelRect() const;

    bool operator==(const ccRect& o) const {
        return empty_ == o.empty_ && origin_ == o.origin_ && width_ == o.width_ &&
               height_ == o.height_;
    }
    bool operator!=(const ccRect& o) const { return !(*this == o); }

  private:
    ccVector<2> origin_;
    double width_ = 0.0;
    double height_ = 0.0;
    bool empty_ = true;
};

// An open chain of 2D points, held by value.
class CC_PLATFORM_API ccPolyline {
  public:
    ccPolyline() = default;
    explicit ccPolyline(std::vector<ccVector<2>> points) : points_(std::move(points)) {}

    const std::vector<ccVector<2>>& points() const { return points_; }

    // The smallest axis-aligned rectangle holding every point; empty for no points (never
    // throws). A non-finite coordinate makes the box non-finite in that axis, so enclosePelRect
    // rejects it.
    ccRect boundingBox() const;

  private:
    std::vector<ccVector<2>> points_;
};

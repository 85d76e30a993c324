/*
 * Computes the bounding box of a point chain and rounds real rectangles outward to whole pixels.
 * boundingBox does not reject bad coordinates: it carries a NaN or infinity into the box, and
 * enclosePelRect throws when it converts the bounds. An empty point list becomes an empty ccRect,
 * which in turn gives an empty ccPelRect.
 */
#include "platform/core/polyline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/base/exception.h"

ccRect::ccRect(const ccVector<2>& origin, double width, double height)
    : origin_(origin), width_(width), height_(height), empty_(false) {
    // The negated comparisons also catch NaN, which a plain width < 0.0 test would let through.
    if (!(width >= 0.0) || !(height >= 0.0)) {
        throw ccInvariantFailure(L"ccRect: width < 0 || height < 0");
    }
}

namespace {

int pelBound(double value) {
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    // Converting an out-of-range double to int is undefined behaviour, so this check must come
    // before the cast.
    if (!std::isfinite(value) || value < lowest || value > highest) {
        throw ccInvariantFailure(L"ccRect::enclosePelRect: bound not finite or outside int range");
    }
    return static_cast<int>(value);
}

}  // namespace

ccPelRect ccRect::enclosePelRect() const {
    if (empty_) {
        return ccPelRect();
    }
    const ccVector<2> maximum = corner();
    // Rounding both ends rather than the size keeps the box covered: x from 1.2 to 3.7 gives 1 and
    // 4, so width 3.
    const int x0 = pelBound(std::floor(origin_.x()));
    const int y0 = pelBound(std::floor(origin_.y()));
    const int x1 = pelBound(std::ceil(maximum.x()));
    const int y1 = pelBound(std::ceil(maximum.y()));
    const long width = static_cast<long>(x1) - x0;
    const long height = static_cast<long>(y1) - y0;
    if (width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max()) {
        throw ccInvariantFailure(L"ccRect::enclosePelRect: size outside int range");
    }
    return ccPelRect(x0, y0, static_cast<int>(width), static_cast<int>(height));
}

ccRect ccPolyline::boundingBox() const {
    if (points_.empty()) {
        return ccRect();
    }
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    double lo[2] = {points_.front().x(), points_.front().y()};
    double hi[2] = {lo[0], lo[1]};
    for (const ccVector<2>& p : points_) {
        for (int a = 0; a < 2; ++a) {
            // std::min(lo, NaN) returns lo and would lose the NaN, so a single NaN marks the axis
            // for all later points.
            if (std::isnan(lo[a]) || std::isnan(p[a])) {
                lo[a] = hi[a] = nan;
            } else {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        }
    }
    // A NaN width would be refused by the constructor; keep a NaN origin instead, and an
    // infinite coordinate gives an infinite or NaN origin or width, which enclosePelRect rejects.
    const double width = hi[0] - lo[0];
    const double height = hi[1] - lo[1];
    return ccRect(ccVector<2>(lo[0], lo[1]), std::isnan(width) ? 0.0 : width,
                  std::isnan(height) ? 0.0 : height);
}

#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/base/vector.h"
#include "platform/core/crsp_pair.h"

// The harnesses' reading of the fuzzer's bytes: choices, counts and numbers biased towards the
// values that break numerical code (not a number, infinities, huge, tiny and subnormal values,
// zero), and the edits that turn a well-posed data set into a degenerate one (duplicates,
// collinear points). Every harness starts from a known world that calibrates, so the fuzzer
// reaches the solvers and not only the input checks.
namespace ccfuzz {

class Input {
  public:
    Input(const uint8_t* data, size_t size) : bytes_(data, size) {}

    bool empty() { return bytes_.remaining_bytes() == 0; }
    int choice(int count) { return bytes_.ConsumeIntegralInRange<int>(0, count - 1); }
    size_t index(size_t count) {
        return count == 0 ? 0 : bytes_.ConsumeIntegralInRange<size_t>(0, count - 1);
    }
    bool flag() { return bytes_.ConsumeBool(); }

    // A number for an input that should be "about" typical: mostly moderate values, now and then
    // one of the hostile ones.
    double number() {
        switch (choice(16)) {
            case 0:
                return std::numeric_limits<double>::quiet_NaN();
            case 1:
                return HUGE_VAL;
            case 2:
                return -HUGE_VAL;
            case 3:
                return 1e300;
            case 4:
                return -1e300;
            case 5:
                return 1e-300;
            case 6:
                return 0.0;
            case 7:
                return std::numeric_limits<double>::max();
            case 8:
                return std::numeric_limits<double>::denorm_min();
            case 9:
                return bytes_.ConsumeFloatingPoint<double>();
            case 10:
                return 1e15;
            default:
                return bytes_.ConsumeFloatingPointInRange<double>(-1e3, 1e3);
        }
    }

    // A factor near 1, for small perturbations that keep a data set nearly well-posed.
    double nearOne() { return 1.0 + bytes_.ConsumeFloatingPointInRange<double>(-1e-3, 1e-3); }

  private:
    FuzzedDataProvider bytes_;
};

// Edits of a list of points: one coordinate replaced, a point duplicated over another, a point
// moved onto the line through two others (collinear), every point scaled, the list cut short.
template <int N>
void edit(Input& in, std::vector<ccVector<N>>& points) {
    if (points.empty()) {
        return;
    }
    const size_t i = in.index(points.size());
    switch (in.choice(6)) {
        case 0:
            points[i][in.choice(N)] = in.number();
            break;
        case 1:
            points[i] = points[in.index(points.size())];
            break;
        case 2: {
            const ccVector<N> a = points[in.index(points.size())];
            const ccVector<N> b = points[in.index(points.size())];
            const double t = in.number();
            for (int k = 0; k < N; ++k) {
                points[i][k] = a[k] + t * (b[k] - a[k]);
            }
            break;
        }
        case 3: {
            const double s = in.number();
            for (ccVector<N>& p : points) {
                for (int k = 0; k < N; ++k) {
                    p[k] *= s;
                }
            }
            break;
        }
        case 4:
            points.resize(in.index(points.size() + 1));
            break;
        default: {
            // Every point onto one line: the degenerate plate.
            const ccVector<N> a = points.front();
            const ccVector<N> b = points.back();
            for (size_t j = 0; j < points.size(); ++j) {
                const double t = static_cast<double>(j) / static_cast<double>(points.size());
                for (int k = 0; k < N; ++k) {
                    points[j][k] = a[k] + t * (b[k] - a[k]);
                }
            }
            break;
        }
    }
}

// Edits of a list of weighted correspondences: its image points, its plate points or a weight.
inline void edit(Input& in, std::vector<ccCrspPairWeighted>& list) {
    const int what = in.choice(3);
    if (what == 2) {
        if (!list.empty()) {
            list[in.index(list.size())].weight(in.number());
        }
        return;
    }
    std::vector<ccVector<2>> image;
    std::vector<ccVector<3>> plate;
    for (const ccCrspPairWeighted& c : list) {
        image.push_back(c.image());
        plate.push_back(c.physical3D());
    }
    if (what == 0) {
        edit(in, image);
    } else {
        edit(in, plate);
    }
    list.resize(std::min(image.size(), plate.size()));
    for (size_t j = 0; j < list.size(); ++j) {
        list[j].image(image[j]);
        list[j].physical3D(plate[j]);
    }
}

// A failure the harness's contract forbids: the library returned success with a non-finite
// output, or raised something other than its own exceptions.
[[noreturn]] inline void violation(const char* what) {
    std::fprintf(stderr, "contract violation: %s\n", what);
    std::abort();
}

inline void requireFinite(double value, const char* what) {
    if (!std::isfinite(value)) {
        violation(what);
    }
}

template <int N>
void requireFinite(const ccVector<N>& v, const char* what) {
    for (int k = 0; k < N; ++k) {
        requireFinite(v[k], what);
    }
}

inline void requireFinite(const std::vector<double>& values, const char* what) {
    for (const double v : values) {
        requireFinite(v, what);
    }
}

}  // namespace ccfuzz

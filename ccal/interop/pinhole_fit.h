#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "platform/base/vector.h"

// The least-squares fit of the pinhole camera (ccal/camera_formats.h) to samples of a camera:
// pairs of an undistorted Z = 1 point (the direction of a viewing ray) and the pixel that sees it.
//
// Parameters, in this order: fx, fy, cx, cy, k1, k2, p1, p2, k3 (k3 held at 0 when coefficients
// is 4); no skew. Levenberg-Marquardt on the pixel residuals from the start given (fx, fy, cx, cy
// and zero distortion is a good one), the normal equations solved directly (9 unknowns).
struct ccPinholeFitSample {
    ccVector<2> z;      // undistorted Z = 1 point
    ccVector<2> pixel;  // where the camera sees it
};

struct ccPinholeFitResult {
    std::array<double, 9> params{};
    double rmsPx = 0.0;
    double maxPx = 0.0;
};

// Throws ccCameraFormatError when there are fewer samples than twice the unknowns.
ccPinholeFitResult cfFitPinholeCamera(const std::vector<ccPinholeFitSample>& samples,
                                      const std::array<double, 9>& start, std::size_t coefficients);

// The pixel of a Z = 1 point under the parameters above.
ccVector<2> cfPinholeProject(const std::array<double, 9>& params, const ccVector<2>& z);

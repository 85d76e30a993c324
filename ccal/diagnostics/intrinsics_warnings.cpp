/*
 * Checks one camera's intrinsic model for values that real cameras hardly have. The linear part is
 * first inverted into pixel units, and then skew, aspect ratio, focal length and principal point
 * are each compared with a limit. The checks are independent, so one model can add several
 * warnings, each with its measured value, the limit and a message.
 */
#include <algorithm>
#include <cmath>

#include "ccal/diagnostics/warning_checks.h"

namespace {

// The pixel-side intrinsics: the inverse of the linear part p = A x + t, x = K p with
// K = A^-1 = [[fx, s], [0, fy]] and the principal point c = -A^-1 t (the pixel of p = 0).
struct PixelIntrinsics {
    double fx = 0.0;
    double fy = 0.0;
    double skew = 0.0;
    ccVector<2> principalPoint;
};

// With sx = sy = 0.001, a12 = 0.00001 and t = (-0.32, -0.24), both focal lengths are 1000, the
// skew is -0.00001 / 0.000001 = -10, and the principal point is (320 - 2.4, 240) = (317.6, 240).
PixelIntrinsics pixelIntrinsics(const ccPhysicalAtZEquals1FromImageParams& model) {
    const double sx = model.cameraScale().first();
    const double sy = model.cameraScale().second();
    const double a12 = model.cameraSkew();
    const ccVector<2> t = model.cameraTranslation();
    PixelIntrinsics k;
    k.fx = 1.0 / sx;
    k.fy = 1.0 / sy;
    k.skew = -a12 / (sx * sy);
    k.principalPoint = ccVector<2>(-(k.fx * t.x() + k.skew * t.y()), -k.fy * t.y());
    return k;
}

// How far p lies outside the box [0, w] x [0, h] (0 inside).
double distanceOutside(const ccVector<2>& p, const ccVector<2>& size) {
    // At most one of the two excesses per axis is positive, and the 0.0 covers a point inside. For
    // p = (650, -5) and size 640 x 480, dx = 10 and dy = 5, so the distance is about 11.2.
    const double dx = std::max({0.0, -p.x(), p.x() - size.x()});
    const double dy = std::max({0.0, -p.y(), p.y() - size.y()});
    return std::hypot(dx, dy);
}

}  // namespace

void cfAppendIntrinsicsWarnings(const ccPhysicalAtZEquals1FromImageParams& model, size_t camera,
                                const ccWarningBox& imageBox,
                                const ccCalibrationWarningSettings& settings,
                                std::vector<ccCalibrationWarning>& out) {
    const PixelIntrinsics k = pixelIntrinsics(model);
    // Absolute values let a mirrored axis with a negative scale pass as an ordinary focal length,
    // and keep opposite signs from cancelling.
    const double f = 0.5 * (std::abs(k.fx) + std::abs(k.fy));
    // A zero scale makes f infinite, and this return keeps it out of the ratios below.
    if (!std::isfinite(f) || !(f > 0.0)) {
        return;  // a singular model: the calibration's own checks report it
    }
    const std::string who = "camera " + std::to_string(camera);

    const double skewOverFocal = std::abs(k.skew) / f;
    if (skewOverFocal > settings.maxSkewOverFocal) {
        out.push_back({ccCalibrationWarningKind::eSkew, camera, std::nullopt, skewOverFocal,
                       settings.maxSkewOverFocal,
                       who + ": skew " + cfWarningNumber(k.skew) + " px, " +
                           cfWarningNumber(skewOverFocal) +
                           " of the focal length; real pixels have none: a column or unit mistake, "
                           "gross outliers, or views that do not fix it"});
    }
    // Measured relative to fy: fx = 1000 and fy = 800 give |1.25 - 1| = 0.25, printed as 25 %,
    // while the swapped values give 0.2.
    const double aspect = std::abs(std::abs(k.fx) / std::abs(k.fy) - 1.0);
    if (aspect > settings.maxAspectDeviation) {
        out.push_back({ccCalibrationWarningKind::eAspectRatio, camera, std::nullopt, aspect,
                       settings.maxAspectDeviation,
                       who + ": focal lengths fx " + cfWarningNumber(k.fx) + " px and fy " +
                           cfWarningNumber(k.fy) + " px differ by " +
                           cfWarningNumber(100.0 * aspect) +
                           " %; pixels are nearly square: the views may not determine them"});
    }

    // Without an image size the box of the image points stands in. It can be much smaller than the
    // image, which raises the ratio: f = 1000 gives 1.25 over the 800 px diagonal of a 640 x 480
    // image, but 2.5 over a 400 px box.
    const double diagonal = settings.imageSize
                                ? std::hypot(settings.imageSize->x(), settings.imageSize->y())
                                : imageBox.diagonal();
    // A box of a single point has diagonal 0 and allows no ratio, so the check is skipped.
    if (diagonal > 0.0) {
        const double ratio = f / diagonal;
        const bool low = ratio < settings.minFocalOverDiagonal;
        if (low || ratio > settings.maxFocalOverDiagonal) {
            const double bound =
                low ? settings.minFocalOverDiagonal : settings.maxFocalOverDiagonal;
            out.push_back({ccCalibrationWarningKind::eImplausibleFocalLength, camera, std::nullopt,
                           ratio, bound,
                           who + ": focal length " + cfWarningNumber(f) + " px is " +
                               cfWarningNumber(ratio) + " times the " +
                               (settings.imageSize ? "image" : "image points'") + " diagonal (" +
                               cfWarningNumber(diagonal) + " px), " + (low ? "below " : "above ") +
                               cfWarningNumber(bound) + ": no lens images so"});
        }
    }
    // The box of the points cannot replace the size here, because it does not show where the image
    // ends. Any positive distance warns, hence the limit 0.0 in the record.
    if (settings.imageSize) {
        const double outside = distanceOutside(k.principalPoint, *settings.imageSize);
        if (outside > 0.0) {
            out.push_back({ccCalibrationWarningKind::ePrincipalPointOutsideImage, camera,
                           std::nullopt, outside, 0.0,
                           who + ": the principal point (" + cfWarningNumber(k.principalPoint.x()) +
                               ", " + cfWarningNumber(k.principalPoint.y()) + ") px lies " +
                               cfWarningNumber(outside) + " px outside the " +
                               cfWarningNumber(settings.imageSize->x()) + " x " +
                               cfWarningNumber(settings.imageSize->y()) + " image"});
        }
    }
}

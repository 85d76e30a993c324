#include <algorithm>
#include <cmath>

#include "ccal/diagnostics/warning_checks.h"

namespace {

constexpr double kDegrees = 180.0 / M_PI;

// The angle between two lines (a plate's normal has no preferred sign), degrees in [0, 90].
double lineAngleDegrees(const ccVector<3>& a, const ccVector<3>& b) {
    const double c = std::min(1.0, std::abs(a.dot(b)));
    return std::acos(c) * kDegrees;
}

// Whether the Z-rotation poses the camera sees stand at different known heights: parallel plates
// at known offsets are a target with depth, but a shallow one: on a camera 650 units above
// plates whose heights span 155, they still leave the focal length 1.4 % off at 0.1 px noise,
// where tilted views give it to 0.1 %. The warning stands; its message says so.
bool seesKnownHeights(const std::vector<ccWarningView>& views, double plateExtent,
                      const ccCalibrationWarningSettings& settings) {
    double lowest = INFINITY;
    double highest = -INFINITY;
    for (const ccWarningView& view : views) {
        if (view.zRotation) {
            lowest = std::min(lowest, view.height);
            highest = std::max(highest, view.height);
        }
    }
    return highest - lowest > settings.distinctHeightFraction * plateExtent;
}

}  // namespace

void cfAppendViewGeometryWarnings(const cc3QuaternionXform& worldToCamera,
                                  const std::vector<ccWarningView>& views, size_t camera,
                                  double plateExtent, const ccCalibrationWarningSettings& settings,
                                  std::vector<ccCalibrationWarning>& out) {
    if (views.empty()) {
        return;
    }
    const ccMatrix<3> R = worldToCamera.xform().matrix();
    const ccVector<3> axis(0.0, 0.0, 1.0);  // the optical axis in the camera frame
    std::vector<ccVector<3>> distinct;      // one normal per orientation found
    double largestTilt = 0.0;
    for (const ccWarningView& view : views) {
        const ccVector<3> normal = R * (view.plateToWorld.matrix() * axis);  // camera frame
        const double length = normal.length();
        if (!(length > 0.0) || !std::isfinite(length)) {
            continue;
        }
        const ccVector<3> n = normal * (1.0 / length);
        largestTilt = std::max(largestTilt, lineAngleDegrees(n, axis));
        const bool known = std::any_of(distinct.begin(), distinct.end(), [&](const auto& d) {
            return lineAngleDegrees(n, d) <= settings.distinctOrientationDegrees;
        });
        if (!known) {
            distinct.push_back(n);
        }
    }

    const std::string who = "camera " + std::to_string(camera);
    if (distinct.size() < settings.minDistinctOrientations) {
        out.push_back({ccCalibrationWarningKind::eFewPlateOrientations, camera, std::nullopt,
                       static_cast<double>(distinct.size()),
                       static_cast<double>(settings.minDistinctOrientations),
                       who + " sees the plate in " + std::to_string(distinct.size()) +
                           " distinct orientation(s) (" + std::to_string(views.size()) +
                           " view(s)); a free focal length needs " +
                           std::to_string(settings.minDistinctOrientations) +
                           " or more plate normals that differ by more than " +
                           cfWarningNumber(settings.distinctOrientationDegrees) + " degrees: " +
                           (seesKnownHeights(views, plateExtent, settings)
                                ? "the known plate heights alone fix its focal length weakly"
                                : "its focal length and principal point are not determined") +
                           "; tilt the plate in some views"});
    }
    if (largestTilt < settings.frontoParallelDegrees) {
        out.push_back({ccCalibrationWarningKind::eFrontoParallelViews, camera, std::nullopt,
                       largestTilt, settings.frontoParallelDegrees,
                       who + ": every view faces the camera (largest plate tilt " +
                           cfWarningNumber(largestTilt) + " degrees, below " +
                           cfWarningNumber(settings.frontoParallelDegrees) +
                           "): fronto-parallel views fix the focal length poorly; tilt the "
                           "plate in some views"});
    }
}

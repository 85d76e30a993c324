#pragma once

#include <cstdint>
#include <vector>

#include "ccal/multicamera.h"
#include "ccal/outlier_rejection.h"

// Gross outliers put into a rig's correspondences: what a detector's wrong matches do to them.
namespace cctest {

struct InjectedOutlier {
    size_t camera = 0;
    ccObservationPlatePose platePose;
    size_t index = 0;
    double offsetPx = 0.0;  // how far the image point was moved
};

// Moves round(fraction * size) points of every list (distinct points, at least one when
// fraction > 0) by a length uniform in [loPx, hiPx) in a uniform direction; lists of Z-rotation
// poses first, then arbitrary poses, each camera in order. Seeded: the same call moves the same
// points by the same offsets.
std::vector<InjectedOutlier> injectOutliers(ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                            ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                                            double fraction, double loPx, double hiPx,
                                            uint64_t seed);

// Moves every point of one view (camera, plate pose) the same way: a view whose detection failed.
std::vector<InjectedOutlier> corruptView(ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                         ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                                         size_t camera, ccObservationPlatePose platePose,
                                         double loPx, double hiPx, uint64_t seed);

// The same for one camera's views (a telecentric calibration's poses, a line-scan target as one
// view): view i is camera 0, plate pose {false, i}.
std::vector<InjectedOutlier> injectOutliers(std::vector<std::vector<ccCrspPairWeighted>>& views,
                                            double fraction, double loPx, double hiPx,
                                            uint64_t seed);

// Options that ask for outlier rejection with the default settings.
inline ccCalibrationOptions rejectingOptions() {
    ccCalibrationOptions options;
    options.outlierRejection = ccOutlierRejectionSettings{};
    return options;
}

}  // namespace cctest

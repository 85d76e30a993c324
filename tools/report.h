#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "json_format.h"

// The residuals of a calibration over its input, and the plain-text report and its JSON twin
// that summarise them.

// One correspondence after calibration: where it was observed and where the result puts it, in
// pixels. pose indexes ccResidualSet::poseNames; index is the correspondence's position in its
// list of the input file.
struct ccResidual {
    size_t camera = 0;
    size_t pose = 0;
    size_t index = 0;
    ccVector<2> observed;
    ccVector<2> predicted;
    double weight = 1.0;
    bool rejected = false;  // left out of the calibration as an outlier

    ccVector<2> error() const { return observed - predicted; }
};

struct ccResidualSet {
    size_t cameras = 0;
    // "Z0", "A3", "pose 1", ...: the plate poses (or the one world list) in input order.
    std::vector<std::string> poseNames;
    std::vector<ccResidual> residuals;
};

// "Z0", "A3", "P1": a pose name from its prefix and index.
std::string cfPoseName(const char* prefix, size_t index);

// Point count, weighted RMS sqrt(sum w e^2 / sum w) (0 when the weights sum to 0) and largest
// distance, in pixels. A non-finite residual makes both the RMS and the maximum non-finite, so
// that a broken prediction shows instead of hiding.
struct ccResidualStats {
    size_t points = 0;
    double rms = 0.0;
    double max = 0.0;
};
ccResidualStats cfResidualStats(const std::vector<const ccResidual*>& residuals);

// The views of one camera (the plate poses it sees), sorted by RMS, largest first, each with its
// RMS over the median view RMS of the camera, flagged when that ratio exceeds kFlagOverMedian
// (a view with a wrong point or a plate that moved stands out so), given kMinViewsToFlag views
// or more (with fewer the median says little).
inline constexpr double kFlagOverMedian = 3.0;
inline constexpr size_t kMinViewsToFlag = 3;
struct ccViewResidual {
    size_t pose = 0;  // index into ccResidualSet::poseNames
    ccResidualStats stats;
    double overMedian = 0.0;
    bool flagged = false;
};
std::vector<ccViewResidual> cfViewResiduals(const ccResidualSet& set, size_t camera);

// The table: per camera the totals, then one row per plate pose the camera sees (sorted, the
// views far above the rest flagged), then the camera's `worst` largest residuals.
std::string cfFormatResidualReport(const ccResidualSet& set, size_t worst = 5);
// The same as JSON: {"cameras": [{camera, points, rmsPx, maxPx, poses: [{pose, points, rmsPx,
// maxPx, flagged}] in input order, worst: [{pose, index, observed, predicted, errorPx}]}]}.
ccJson cfResidualReportJson(const ccResidualSet& set, size_t worst = 5);

// Every residual finite: false when a prediction went wrong (a point the model cannot image), or
// when the predictions are so far out that the sum of their squared errors overflows.
bool cfAllResidualsFinite(const ccResidualSet& set);

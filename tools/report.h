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

// The table: per camera the totals, then one row per plate pose the camera sees, then the
// camera's `worst` largest residuals.
std::string cfFormatResidualReport(const ccResidualSet& set, size_t worst = 5);
// The same as JSON: {"cameras": [{camera, points, rmsPx, maxPx, poses: [{pose, points, rmsPx,
// maxPx}], worst: [{pose, index, observed, predicted, errorPx}]}]}.
ccJson cfResidualReportJson(const ccResidualSet& set, size_t worst = 5);

// Every residual finite: false when a prediction went wrong (a point the model cannot image), or
// when the predictions are so far out that the sum of their squared errors overflows.
bool cfAllResidualsFinite(const ccResidualSet& set);

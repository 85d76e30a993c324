// The RMS of every view of a camera as bars in input order, with the camera's median view RMS
// and the threshold above which the report flags a view.

#include <algorithm>
#include <cmath>

#include "plot_sections.h"

namespace {

// Room at the left of a panel for the y axis. It moves the frame right and is also taken off the
// frame's width, with 12 more at the right end.
constexpr double kAxisRoom = 56.0;
constexpr double kFrameHeight = 150.0;
// Holds two lines of text below the frame: the pose names at 14 and the camera's caption at 44 -
// 14 = 30.
constexpr double kBelowFrame = 44.0;
constexpr size_t kMaxLabels = 12;  // pose names under the bars, at most
constexpr double kMaxBarWidth = 40.0;

}  // namespace

// Draws one panel per camera, laid out by the grid, and returns the y just below the last row of
// panels, where further drawing can go on.
double cfDrawViewRms(ccSvgCanvas& canvas, const ccPlotInput& input, const ccPanelGrid& grid,
                     double top) {
    const ccResidualSet& set = input.residuals;
    // A set without cameras still gets one panel, so the section keeps its shape and the returned
    // height counts at least one row.
    const size_t cameras = std::max<size_t>(set.cameras, 1);
    canvas.text(grid.left, top + 14.0, "RMS of each view (px)", 14.0);
    canvas.line(grid.left + 200.0, top + 10.0, grid.left + 225.0, top + 10.0, "#555", 1.0, "4 3");
    canvas.text(grid.left + 230.0, top + 14.0, "median of the camera's views", 11.0, "start",
                "#444");
    canvas.line(grid.left + 420.0, top + 10.0, grid.left + 445.0, top + 10.0, "#d62728", 1.0,
                "4 3");
    canvas.text(grid.left + 450.0, top + 14.0,
                cfFormat("%.0fx the median: views above it are flagged (red)", kFlagOverMedian),
                11.0, "start", "#444");
    top += 30.0;
    const double rowHeight = kFrameHeight + kBelowFrame + 16.0;
    for (size_t i = 0; i < cameras; ++i) {
        std::vector<ccViewResidual> views = cfViewResiduals(set, i);
        // The pose index is also the index into poseNames, so sorting by it gives the input order.
        std::sort(views.begin(), views.end(),
                  [](const ccViewResidual& a, const ccViewResidual& b) { return a.pose < b.pose; });
        double highest = 0.0;
        double median = 0.0;
        for (const ccViewResidual& v : views) {
            if (std::isfinite(v.stats.rms)) {
                highest = std::max(highest, v.stats.rms);
            }
            // The median is not passed in, so it is recovered from the first view with a positive
            // ratio: an RMS of 0.6 at 3 times the median gives 0.2. A median of 0 means none was
            // found, and then neither line is drawn.
            if (v.overMedian > 0.0 && median == 0.0) {
                median = v.stats.rms / v.overMedian;
            }
        }
        const bool showThreshold = views.size() >= kMinViewsToFlag && median > 0.0;
        // Keeps the threshold line inside the frame even when no bar comes near it.
        highest = std::max(highest, showThreshold ? 1.05 * kFlagOverMedian * median : 0.0);
        ccPlotFrame frame;
        frame.left = grid.panelLeft(i) + kAxisRoom;
        frame.top = top + static_cast<double>(grid.row(i)) * rowHeight;
        frame.width = grid.panelWidth() - kAxisRoom - 12.0;
        frame.height = kFrameHeight;
        frame.x0 = 0.0;
        // View k takes the slot from k to k + 1. The lower bound of 1 keeps the division for the
        // slot width valid when there are no views.
        frame.x1 = static_cast<double>(std::max<size_t>(views.size(), 1));
        frame.y0 = 0.0;
        frame.y1 = highest > 0.0 ? 1.1 * highest : 1.0;
        canvas.raw(cfFormat("<g id=\"view-rms-camera%zu\">\n", i));
        const double slot = frame.width / frame.x1;
        for (size_t k = 0; k < views.size(); ++k) {
            const ccViewResidual& v = views[k];
            // A view whose RMS is not finite gets a bar of full height, so it stands out instead
            // of vanishing. It took no part in the scale above.
            const double rms = std::isfinite(v.stats.rms) ? v.stats.rms : frame.y1;
            // A bar fills 70% of its slot within limits: a slot of 100 gives 70, cut to 40, and a
            // slot of 1 gives 0.7, raised to 0.8.
            const double barWidth = std::min(kMaxBarWidth, std::max(0.8, 0.7 * slot));
            const double x = frame.x(static_cast<double>(k) + 0.5) - 0.5 * barWidth;
            canvas.rect(x, frame.y(rms), barWidth, frame.y(0.0) - frame.y(rms),
                        v.flagged ? "#d62728" : "#4a7ab5");
        }
        if (median > 0.0) {
            canvas.line(frame.left, frame.y(median), frame.left + frame.width, frame.y(median),
                        "#555", 1.0, "4 3");
        }
        if (showThreshold) {
            const double threshold = kFlagOverMedian * median;
            canvas.line(frame.left, frame.y(threshold), frame.left + frame.width,
                        frame.y(threshold), "#d62728", 1.0, "4 3");
        }
        // The frame's y ticks; x carries pose names, a few of them when there are many views.
        ccPlotFrame yOnly = frame;
        yOnly.x0 = 0.0;
        yOnly.x1 = 0.0;  // no x ticks
        cfDrawAxes(canvas, yOnly, "", "RMS (px)");
        // Rounds up so that at most kMaxLabels names are drawn: 12 views name each bar, while 30
        // views give (30 + 11) / 12 = 3, so every third bar is named, 10 in all.
        const size_t every = std::max<size_t>(1, (views.size() + kMaxLabels - 1) / kMaxLabels);
        for (size_t k = 0; k < views.size(); k += every) {
            canvas.text(frame.x(static_cast<double>(k) + 0.5), frame.top + frame.height + 14.0,
                        set.poseNames[views[k].pose], 10.0, "middle", "#444");
        }
        canvas.text(grid.panelLeft(i) + 8.0, frame.top + frame.height + kBelowFrame - 14.0,
                    cfFormat("camera %zu: %zu views, median RMS %.3g px", i, views.size(), median),
                    11.0);
        canvas.raw("</g>\n");
    }
    // Rounds up to count a last row that is only partly filled: 5 cameras in 2 columns take 3
    // rows.
    const size_t rows = (cameras + grid.columns - 1) / grid.columns;
    return top + static_cast<double>(rows) * rowHeight;
}

// The residual field: per camera, each correspondence's residual as an arrow from where it was
// observed, over the sensor outline, with one magnification for every camera.

#include <algorithm>
#include <cmath>

#include "plot_sections.h"

namespace {

constexpr double kAxisRoom = 56.0;      // left of a frame: the tick labels and the axis title
constexpr double kBelowFrame = 44.0;    // below a frame: tick labels, axis title, caption
// In a frame 500 canvas units wide this is an arrow of 20 units.
constexpr double kTypicalArrow = 0.04;  // the typical residual's arrow, in frame widths
constexpr const char* kArrowColour = "#2a5d9f";
// Beyond this many residuals a panel is a blot: it shows every residual of the largest tenth and
// an even sample of the rest.
constexpr size_t kMaxArrows = 4000;
constexpr const char* kFlaggedColour = "#d62728";
constexpr const char* kRejectedColour = "#ff7f0e";  // an outlier the calibration left out

}  // namespace

// Works in two passes: the first goes over the residuals of every camera to settle the
// magnification and the legend, the second draws a panel per camera with them. The magnification
// must be known before the first panel is drawn, or panels could not be compared.
double cfDrawResidualFields(ccSvgCanvas& canvas, const ccPlotInput& input, const ccPanelGrid& grid,
                            double top) {
    const ccResidualSet& set = input.residuals;
    // A set without cameras still gets one panel, so the layout below has something to work with.
    const size_t cameras = std::max<size_t>(set.cameras, 1);
    const ccSensorPanels panels = cfSensorPanels(input, cameras, grid, kAxisRoom);
    const double frameWidth = panels.frameWidth;
    const double frameHeight = panels.frameHeight;

    // One magnification for all cameras: the 95th percentile of the magnitudes, drawn through
    // the smallest scale of any panel, is an arrow of kTypicalArrow frame widths.
    std::vector<double> magnitudes;
    for (const ccResidual& r : set.residuals) {
        // What can't be drawn must stay out of the list: a NaN length would break the ordering
        // that std::sort relies on.
        if (cfDrawable(r)) {
            magnitudes.push_back(r.error().length());
        }
    }
    std::sort(magnitudes.begin(), magnitudes.end());
    // With 200 magnitudes this is the one at index 190. A percentile is used instead of the
    // maximum because one gross outlier would otherwise shrink the other arrows to dots.
    const double typical =
        magnitudes.empty()
            ? 0.0
            : magnitudes[std::min(magnitudes.size() - 1, magnitudes.size() * 95 / 100)];
    const double canvasPerPixel = panels.canvasPerPixel;
    // A typical residual of 0.5 px at 0.25 canvas units per pixel is 0.125 units long; to reach 20
    // units it needs a factor of 160, which is then rounded down to a round number. With no
    // residuals, or a typical one of zero, the factor stays 1 and the division is avoided.
    const double magnification =
        typical > 0.0 ? cfNiceFloor(kTypicalArrow * frameWidth / (typical * canvasPerPixel)) : 1.0;

    canvas.text(grid.left, top + 14.0, "Residuals over the sensor", 14.0);
    // The legend: an arrow of a round residual length at the common scale.
    const double legendPx = typical > 0.0 ? cfNiceFloor(2.0 * typical) : 1.0;
    const double legendX = grid.left + 200.0;
    const double legendLength = legendPx * magnification * canvasPerPixel;
    canvas.arrow(legendX, top + 10.0, legendX + legendLength, top + 10.0, kArrowColour, 1.5);
    canvas.text(legendX + legendLength + 8.0, top + 14.0,
                cfFormat("= %g px residual (arrows magnified %gx, same scale in every panel); "
                         "red: views the report flags",
                         legendPx, magnification),
                11.0, "start", "#444");
    top += 30.0;

    // The captions stand 44, 58 and 72 units below the frame, which leaves 16 before the next row.
    const double rowHeight = frameHeight + kBelowFrame + 44.0;
    for (size_t i = 0; i < cameras; ++i) {
        const ccSensorBox& b = panels.boxes[i];
        const ccPlotFrame frame = panels.frame(grid, i, top, rowHeight);
        const double scale = frame.scaleX();
        // A view with no entry for this camera stays unflagged. The loop writes without a bounds
        // check, so the poses that cfViewResiduals returns must lie within poseNames.
        std::vector<bool> flagged(set.poseNames.size(), false);
        for (const ccViewResidual& v : cfViewResiduals(set, i)) {
            flagged[v.pose] = v.flagged;
        }
        canvas.raw(cfFormat("<g id=\"residuals-camera%zu\">\n", i));
        // Magnified arrows can run far past the frame, and the clip cuts them there instead of
        // letting them cross into a neighbouring panel. The camera number keeps the id unique in
        // the document, which the url reference depends on.
        canvas.raw(
            cfFormat("<clipPath id=\"clip-residuals%zu\"><rect x=\"%.2f\" y=\"%.2f\" "
                     "width=\"%.2f\" height=\"%.2f\"/></clipPath>\n",
                     i, frame.left, frame.top, frame.width, frame.height));
        canvas.rect(frame.left, frame.top, frame.width, frame.height, "#f7f7f7");
        canvas.raw(cfFormat("<g clip-path=\"url(#clip-residuals%zu)\">\n", i));
        // Pointers into set.residuals, valid because the set is const and does not change while
        // they are in use.
        std::vector<const ccResidual*> drawn;
        for (const ccResidual& r : set.residuals) {
            if (r.camera == i && cfDrawable(r)) {
                drawn.push_back(&r);
            }
        }
        // Kept from before the thinning, for the caption that tells how many were left out.
        const size_t drawable = drawn.size();
        if (drawn.size() > kMaxArrows) {
            // Longest first, which puts the largest tenth at the front. Squared lengths give the
            // same order without a root, and the stable sort keeps equal ones in input order, so
            // the same input gives the same picture.
            std::stable_sort(drawn.begin(), drawn.end(),
                             [](const ccResidual* a, const ccResidual* b) {
                                 return a->error().squaredLength() > b->error().squaredLength();
                             });
            const size_t largest = drawn.size() / 10;
            const size_t stride = (drawn.size() - largest + (kMaxArrows - largest) - 1) /
                                  std::max<size_t>(1, kMaxArrows - largest);
            std::vector<const ccResidual*> sample(drawn.begin(), drawn.begin() + largest);
            // Starts where the largest tenth ends, so no residual is taken twice. The tail is
            // sorted by length, so equal steps through it sample long and short residuals alike.
            for (size_t k = largest; k < drawn.size(); k += std::max<size_t>(1, stride)) {
                sample.push_back(drawn[k]);
            }
            drawn = sample;
        }
        for (const ccResidual* rp : drawn) {
            const ccResidual& r = *rp;
            const double x = frame.x(r.observed.x());
            const double y = frame.y(r.observed.y());
            // The frame runs downwards like the image rows, so the error is added in y without a
            // change of sign.
            const ccVector<2> e = r.error() * (magnification * scale);
            const char* colour =
                r.pose < flagged.size() && flagged[r.pose] ? kFlaggedColour : kArrowColour;
            // Comes after the choice by view, so a rejected point in a flagged view shows as
            // rejected; the ring sets it apart by shape as well as by colour.
            if (r.rejected) {
                canvas.raw(
                    cfFormat("<circle class=\"rejected\" cx=\"%.2f\" cy=\"%.2f\" r=\"3.5\" "
                             "fill=\"none\" stroke=\"%s\"/>\n",
                             x, y, kRejectedColour));
                colour = kRejectedColour;
            }
            canvas.circle(x, y, 1.2, colour);
            canvas.arrow(x, y, x + e.x(), y + e.y(), colour, 0.8, "residual");
        }
        canvas.raw("</g>\n");
        cfDrawAxes(canvas, frame, "u (px)", "v (px)");
        // Gathered anew from the whole set instead of from the drawn sample, so that thinning a
        // crowded panel does not change the RMS and maximum in its caption.
        const ccResidualStats stats = cfResidualStats([&] {
            std::vector<const ccResidual*> list;
            for (const ccResidual& r : set.residuals) {
                if (r.camera == i) {
                    list.push_back(&r);
                }
            }
            return list;
        }());
        canvas.text(grid.panelLeft(i) + 8.0, frame.top + frame.height + kBelowFrame,
                    cfFormat("camera %zu: RMS %.3g px, max %.3g px", i, stats.rms, stats.max),
                    11.0);
        if (drawn.size() < drawable) {
            canvas.text(grid.panelLeft(i) + 8.0, frame.top + frame.height + kBelowFrame + 28.0,
                        cfFormat("%zu of %zu drawn: all large ones", drawn.size(), drawable), 11.0,
                        "start", "#444");
        }
        canvas.text(grid.panelLeft(i) + 8.0, frame.top + frame.height + kBelowFrame + 14.0,
                    cfFormat("sensor %.0f x %.0f px%s", b.x1 - b.x0, b.y1 - b.y0,
                             b.estimated ? " (from the points)" : ""),
                    11.0, "start", "#444");
        canvas.raw("</g>\n");
    }
    // Rounds up: 5 cameras in 2 columns take 3 rows.
    const size_t rows = (cameras + grid.columns - 1) / grid.columns;
    return top + static_cast<double>(rows) * rowHeight + 10.0;
}

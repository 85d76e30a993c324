/*
 * Builds the residual plot as one SVG string, appending short printf-style fragments in document
 * order. A first pass splits the residuals into finite magnitudes and a count of the others. The
 * sorted magnitudes and the per-camera boxes then fix the panel sizes, one shared magnification
 * and the page layout, all of which must be known before the opening svg tag is written. After
 * that come the camera panels, the pose legend and the histogram. Panels and legend agree because
 * both derive a colour from the pose index alone.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Lengths here are in drawing units, the same units as the viewBox, not in image pixels.
constexpr double kPanelWidth = 520.0;
constexpr double kMargin = 30.0;
constexpr double kHistogramHeight = 180.0;
constexpr int kBins = 30;

// Formats one short fragment and returns at most 511 characters, since snprintf cuts at the buffer
// size. Title, caption and pose names go in as arguments behind a literal format, so a percent
// sign in them is printed as it stands.
std::string format(const char* fmt, auto... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

// Replaces the characters that have a meaning in XML. It works in a single pass over the input, so
// the ampersand of an inserted entity is not escaped again: "a<b" becomes "a&lt;b".
std::string escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Well-separated hues for any number of poses (golden-angle steps).
std::string colour(size_t pose) {
    // Pose 3 gives 412.5 degrees, which fmod brings back to 52.5. The doubled percent signs print
    // the literal ones that hsl needs.
    return format("hsl(%.1f,70%%,42%%)", std::fmod(static_cast<double>(pose) * 137.508, 360.0));
}

// Guards the geometry and the statistics: a NaN would break the ordering that std::sort relies on,
// and an infinity would blow up a panel's box.
bool finite(const ccResidual& r) {
    return std::isfinite(r.observed.x()) && std::isfinite(r.observed.y()) &&
           std::isfinite(r.error().x()) && std::isfinite(r.error().y());
}

// The largest of 1, 2, 5 times a power of ten not above x (x > 0).
double niceFloor(double x) {
    // For x = 37 the decade is 10; 50 is too large and 20 fits, so the result is 20.
    const double decade = std::pow(10.0, std::floor(std::log10(x)));
    for (const double step : {5.0, 2.0, 1.0}) {
        if (step * decade <= x) {
            return step * decade;
        }
    }
    // Reached when rounding in log10 or pow leaves the decade just above x, so that even step 1
    // fails the test.
    return decade;
}

// An image region in pixels. The default unit square has a non-zero extent, so the divisions by
// width and height stay valid for a camera without points.
struct Box {
    double x0 = 0.0, y0 = 0.0, x1 = 1.0, y1 = 1.0;
};

// Starts from an inverted box, so the first finite residual of the camera sets all four sides. If
// the box is still inverted afterwards, nothing matched and the unit square is returned.
Box imageBox(const ccResidualSet& set, size_t camera) {
    Box b{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const ccResidual& r : set.residuals) {
        if (r.camera == camera && finite(r)) {
            b.x0 = std::min(b.x0, r.observed.x());
            b.y0 = std::min(b.y0, r.observed.y());
            b.x1 = std::max(b.x1, r.observed.x());
            b.y1 = std::max(b.y1, r.observed.y());
        }
    }
    if (b.x0 > b.x1) {
        return Box{};
    }
    // A margin of 5% and at least one pixel, so that single points and lines have an extent.
    const double mx = std::max(1.0, 0.05 * (b.x1 - b.x0));
    // A range of 1000 pixels gets 50 on either side; a single point at 100 gets the range 99 to
    // 101.
    const double my = std::max(1.0, 0.05 * (b.y1 - b.y0));
    return Box{b.x0 - mx, b.y0 - my, b.x1 + mx, b.y1 + my};
}

}  // namespace

std::string cfResidualPlotSvg(const ccResidualSet& set, const std::string& title) {
    std::vector<double> magnitudes;
    size_t nonFinite = 0;
    for (const ccResidual& r : set.residuals) {
        if (finite(r)) {
            magnitudes.push_back(r.error().length());
        } else {
            ++nonFinite;
        }
    }
    std::sort(magnitudes.begin(), magnitudes.end());
    const double maxError = magnitudes.empty() ? 0.0 : magnitudes.back();
    // The 95th percentile sets the magnification, so a few outliers do not shrink every vector.
    const double typical =
        magnitudes.empty()
            ? 0.0
            : magnitudes[std::min(magnitudes.size() - 1, magnitudes.size() * 95 / 100)];

    // An empty set still gets one panel, which keeps the page width and the scale computation
    // below meaningful.
    const size_t cameras = std::max<size_t>(set.cameras, 1);
    std::vector<Box> boxes;
    std::vector<double> heights;
    double panelsHeight = 0.0;
    for (size_t i = 0; i < cameras; ++i) {
        boxes.push_back(imageBox(set, i));
        const Box& b = boxes.back();
        // A 640 x 480 box keeps its ratio of 0.75 and becomes 390 units high. Outside 0.3 to 1.5
        // the panel is no longer to scale: a 1000 x 100 box is drawn 156 high, with 0.52 units per
        // pixel across and 1.56 down.
        const double aspect = std::clamp((b.y1 - b.y0) / (b.x1 - b.x0), 0.3, 1.5);
        heights.push_back(kPanelWidth * aspect);
        panelsHeight = std::max(panelsHeight, heights.back());
    }
    // One magnification for all panels: the drawing scale of the widest image decides.
    double pixelsPerImagePixel = HUGE_VAL;
    for (size_t i = 0; i < cameras; ++i) {
        const Box& b = boxes[i];
        // Boxes 1000 and 500 pixels wide give 0.52 and 1.04 units per pixel; the minimum, 0.52, is
        // kept.
        pixelsPerImagePixel = std::min(
            {pixelsPerImagePixel, kPanelWidth / (b.x1 - b.x0), heights[i] / (b.y1 - b.y0)});
    }
    // Aims at a typical vector of about 5% of the panel width, 26 units, and rounds down to a
    // readable factor. With typical = 0.4 px and 0.52 units per pixel, 26 / 0.208 = 125 becomes
    // 100, and the vector is 20.8 units long. Without a positive typical error the division is
    // skipped.
    const double magnification =
        typical > 0.0 ? niceFloor(0.05 * kPanelWidth / (typical * pixelsPerImagePixel)) : 1.0;

    const double width = kMargin + cameras * (kPanelWidth + kMargin);
    // Rows hold eight poses, so nine poses need two rows and none need none. The row length and
    // the 18-unit pitch must match the legend loop below.
    const double legendRows = std::ceil(static_cast<double>(set.poseNames.size()) / 8.0);
    const double legendTop = 50.0 + panelsHeight + 28.0;  // below the panel captions
    const double histogramTop = legendTop + 18.0 * legendRows + 30.0;
    const double height = histogramTop + kHistogramHeight + 50.0;

    std::string svg = format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
        "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
        width, height, width, height);
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    // The point count includes the residuals that are not finite; the largest error comes from the
    // finite ones.
    std::string caption = format("residual vectors magnified %gx, %zu points, largest %.4g px",
                                 magnification, set.residuals.size(), maxError);
    if (nonFinite > 0) {
        caption += format(", %zu not finite (not drawn)", nonFinite);
    }
    svg += format("<text x=\"%.0f\" y=\"20\" font-size=\"15\">%s</text>\n", kMargin,
                  escape(title).c_str());
    svg += format("<text x=\"%.0f\" y=\"38\">%s</text>\n", kMargin, escape(caption).c_str());

    for (size_t i = 0; i < cameras; ++i) {
        const Box& b = boxes[i];
        const double left = kMargin + i * (kPanelWidth + kMargin);
        const double top = 50.0;
        const double sx = kPanelWidth / (b.x1 - b.x0);
        const double sy = heights[i] / (b.y1 - b.y0);
        svg += format("<g id=\"camera%zu\">\n", i);
        // Ids are shared by the whole SVG document, so the camera index keeps each clip path
        // distinct.
        svg += format(
            "<clipPath id=\"clip%zu\"><rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
            "height=\"%.2f\"/></clipPath>\n",
            i, left, top, kPanelWidth, heights[i]);
        svg += format(
            "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" "
            "stroke=\"#888\"/>\n",
            left, top, kPanelWidth, heights[i]);
        // The printed ranges are those of the padded box, that is, of the panel edges, not of the
        // outermost points.
        svg += format(
            "<text x=\"%.2f\" y=\"%.2f\">camera %zu: image x %.0f..%.0f, y %.0f..%.0f "
            "px</text>\n",
            left, top + heights[i] + 14.0, i, b.x0, b.x1, b.y0, b.y1);
        // Clips the magnified vectors of outliers, which can be longer than the panel, so they do
        // not run into the neighbouring panel or the text.
        svg += format("<g clip-path=\"url(#clip%zu)\" stroke-width=\"1\">\n", i);
        for (const ccResidual& r : set.residuals) {
            if (r.camera != i || !finite(r)) {
                continue;
            }
            // Image y is drawn downwards, because SVG y also grows downwards, so no flip is
            // needed.
            const double x = left + (r.observed.x() - b.x0) * sx;
            const double y = top + (r.observed.y() - b.y0) * sy;
            // Still in image pixels: sx and sy are applied when the line is written, so the vector
            // is stretched in the same way as the positions.
            const ccVector<2> e = r.error() * magnification;
            const std::string c = colour(r.pose);
            svg +=
                format("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"1.3\" fill=\"%s\"/>", x, y, c.c_str());
            svg += format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\"/>\n",
                          x, y, x + e.x() * sx, y + e.y() * sy, c.c_str());
        }
        svg += "</g>\n</g>\n";
    }

    svg += "<g id=\"legend\">\n";
    // Pose 9 lands in column 1 of row 1. The index k must be the same one that residuals carry as
    // their pose, or the colours would not match.
    for (size_t k = 0; k < set.poseNames.size(); ++k) {
        const double x = kMargin + static_cast<double>(k % 8) * 80.0;
        const double y = legendTop + 18.0 * static_cast<double>(k / 8);
        svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"10\" height=\"10\" fill=\"%s\"/>", x, y,
                      colour(k).c_str());
        svg += format("<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", x + 14.0, y + 9.5,
                      escape(set.poseNames[k]).c_str());
    }
    svg += "</g>\n";

    // Histogram of |r| over all cameras.
    const double histogramWidth = std::min(width - 2.0 * kMargin, 2.0 * kPanelWidth);
    // A largest error of 3 px gives bins of 0.1 px. If it is zero, a width of 1 avoids dividing by
    // zero and puts every magnitude in the first bin.
    const double binWidth = maxError > 0.0 ? maxError / kBins : 1.0;
    std::vector<size_t> counts(kBins, 0);
    for (const double m : magnitudes) {
        // The largest magnitude divides to about 30, one past the last bin, so the index is capped
        // at 29.
        counts[std::min<size_t>(kBins - 1, static_cast<size_t>(m / binWidth))]++;
    }
    // At least 1, so that a histogram without data gives bars of height zero instead of 0 / 0.
    const size_t peak = std::max<size_t>(1, *std::max_element(counts.begin(), counts.end()));
    // The 40 units on the left make room for the count labels, and the plot width gives them up
    // again.
    const double left = kMargin + 40.0;
    const double plotWidth = histogramWidth - 40.0;
    const double bottom = histogramTop + kHistogramHeight;
    svg += "<g id=\"histogram\">\n";
    svg += format("<text x=\"%.1f\" y=\"%.1f\">residual magnitude |r| (px), all cameras</text>\n",
                  left, histogramTop - 8.0);
    for (int k = 0; k < kBins; ++k) {
        // The fullest bin reaches the full height. Bars start at bottom - h because y grows
        // downwards.
        const double h = kHistogramHeight * static_cast<double>(counts[k]) / peak;
        svg += format(
            "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
            "fill=\"#4a7ab5\"/>\n",
            left + k * plotWidth / kBins, bottom - h, plotWidth / kBins - 1.0, h);
    }
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n",
                  left, bottom, left + plotWidth, bottom);
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n",
                  left, histogramTop, left, bottom);
    // Six labels at fifths of the axis, one every sixth bin edge; a largest error of 3 px gives 0,
    // 0.6, 1.2 and so on up to 3.
    for (int t = 0; t <= 5; ++t) {
        const double x = left + plotWidth * t / 5.0;
        svg += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.3g</text>\n", x,
                      bottom + 15.0, binWidth * kBins * t / 5.0);
    }
    svg += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%zu</text>\n", left - 4.0,
                  histogramTop + 10.0, peak);
    svg += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">0</text>\n", left - 4.0, bottom);
    svg += "</g>\n</svg>\n";
    return svg;
}

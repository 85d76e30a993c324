/*
 * Builds an SVG drawing as one growing string. Each drawing method of the canvas formats an
 * element and appends it to body_, so call order is stacking order, with later elements on top,
 * and document() finally wraps the string in the header and closing tag. The tick functions choose
 * round positions for a data range, and cfDrawAxes combines them with a ccPlotFrame, which
 * converts data values to canvas pixels. Formatting goes through cfFormat, which has a fixed
 * buffer, and displayed text through escape.
 */
#include "svg_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

// Works on the input one character at a time, so the ampersands it writes itself are not escaped
// again. Bytes of multi-byte UTF-8 characters pass through unchanged.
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

// Tick labels without trailing noise: "0.5", "1200", "-20".
std::string tickLabel(double value, double step) {
    // The number of decimals follows from the step: 0.5 has a logarithm of about -0.3, floored to
    // -1, hence one decimal, while 200 would give -2 and is raised to 0. The small addend stops a
    // logarithm that lands just under a whole number from adding a decimal.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    // A tick meant to be zero can carry a tiny rounding remainder; it is set to zero so that the
    // label has no minus sign.
    return cfFormat("%.*f", decimals, std::abs(value) < 0.5 * step * 1e-6 ? 0.0 : value);
}

}  // namespace

std::string cfFormat(const char* fmt, ...) {
    // Results longer than 1023 characters are cut off. This is why text() joins its content on
    // outside the format call.
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// x is the point the anchor refers to and y is the baseline of the text, not its top. Only the
// content is escaped; anchor and colour go into the attributes as given.
void ccSvgCanvas::text(double x, double y, const std::string& content, double size,
                       const char* anchor, const char* colour) {
    body_ += cfFormat(
                 "<text x=\"%.1f\" y=\"%.1f\" font-size=\"%.0f\" text-anchor=\"%s\" "
                 "fill=\"%s\">",
                 x, y, size, anchor, colour) +
             escape(content) + "</text>\n";
}

void ccSvgCanvas::line(double x0, double y0, double x1, double y1, const std::string& colour,
                       double width, const char* dash) {
    body_ += cfFormat(
        "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" "
        "stroke-width=\"%.2g\"",
        x0, y0, x1, y1, colour.c_str(), width);
    if (dash) {
        body_ += cfFormat(" stroke-dasharray=\"%s\"", dash);
    }
    body_ += "/>\n";
}

void ccSvgCanvas::arrow(double x0, double y0, double x1, double y1, const std::string& colour,
                        double width, const char* className) {
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double length = std::hypot(dx, dy);
    // A path: the shaft, then a head a third of the length, at most 6 px, when it is visible.
    std::string d = cfFormat("M%.1f %.1fL%.1f %.1f", x0, y0, x1, y1);
    // Besides dropping heads too small to see, this keeps a zero-length arrow away from the
    // division by length.
    if (length > 2.0) {
        const double head = std::min(6.0, length / 3.0);
        const double ux = dx / length;
        const double uy = dy / length;
        // The two barbs start one head length back from the tip and half a head length to either
        // side. From (0, 0) to (30, 0) the head is 6, so the stroke runs (24, -3), (30, 0), (24,
        // 3).
        d += cfFormat("M%.1f %.1fL%.1f %.1fL%.1f %.1f", x1 - head * (ux - 0.5 * uy),
                      y1 - head * (uy + 0.5 * ux), x1, y1, x1 - head * (ux + 0.5 * uy),
                      y1 - head * (uy - 0.5 * ux));
    }
    const std::string classAttribute =
        className ? cfFormat(" class=\"%s\"", className) : std::string();
    body_ += cfFormat("<path%s d=\"%s\" stroke=\"%s\" stroke-width=\"%.2g\" fill=\"none\"/>\n",
                      classAttribute.c_str(), d.c_str(), colour.c_str(), width);
}

void ccSvgCanvas::rect(double x, double y, double w, double h, const std::string& fill,
                       const std::string& stroke, double strokeWidth) {
    // SVG does not allow a negative width or height, so these are raised to zero.
    body_ += cfFormat(
        "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\" "
        "stroke=\"%s\" stroke-width=\"%.2g\"/>\n",
        x, y, std::max(0.0, w), std::max(0.0, h), fill.c_str(), stroke.c_str(), strokeWidth);
}

void ccSvgCanvas::circle(double x, double y, double r, const std::string& fill) {
    body_ += cfFormat("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.2g\" fill=\"%s\"/>\n", x, y, r,
                      fill.c_str());
}

void ccSvgCanvas::polygon(const std::vector<ccVector<2>>& points, const std::string& fill,
                          const std::string& stroke) {
    std::string list;
    for (const ccVector<2>& p : points) {
        list += cfFormat("%.2f,%.2f ", p.x(), p.y());
    }
    body_ += cfFormat("<polygon points=\"%s\" fill=\"%s\" stroke=\"%s\"/>\n", list.c_str(),
                      fill.c_str(), stroke.c_str());
}

// Nothing is escaped or checked: the caller must escape any text in the markup and close each
// group it opens.
void ccSvgCanvas::raw(const std::string& markup) {
    body_ += markup;
}

// The white rectangle comes before the body so that it lies beneath everything drawn. The size is
// the one passed in, since the canvas keeps no extent of its own; callers must pass one that
// covers their drawing.
std::string ccSvgCanvas::document(double width, double height) const {
    return cfFormat(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
               "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
               width, height, width, height) +
           "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n" + body_ + "</svg>\n";
}

// Tries the multiples from large to small: 70 has decade 10 and gives 50; 0.3 has decade 0.1 and
// gives 0.2. The last return covers a decade that rounding has put slightly above x. x must be
// positive for the logarithm.
double cfNiceFloor(double x) {
    const double decade = std::pow(10.0, std::floor(std::log10(x)));
    for (const double step : {5.0, 2.0, 1.0}) {
        if (step * decade <= x) {
            return step * decade;
        }
    }
    return decade;
}

std::vector<double> cfNiceTicks(double lo, double hi, int n) {
    std::vector<double> ticks;
    // Written as a negated comparison so that NaN limits are refused along with empty and reversed
    // ranges.
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || n < 1) {
        return ticks;
    }
    const double raw = (hi - lo) / n;
    double step = cfNiceFloor(raw);
    // The floor can give up to 2.5 times too many ticks: take the next round step then.
    if ((hi - lo) / step > 1.5 * n) {
        // For 0 to 480 with n = 5 the raw step 96 is floored to 50, which makes 9.6 intervals,
        // above the limit of 7.5; mantissa 5 then moves on to 100 and the ticks are 0 to 400. The
        // thresholds lie between 1, 2 and 5, so rounding in the mantissa cannot pick the wrong
        // case.
        const double decade = std::pow(10.0, std::floor(std::log10(step)));
        const double mantissa = step / decade;
        step = (mantissa < 1.5 ? 2.0 : mantissa < 3.0 ? 5.0 : 10.0) * decade;
    }
    // Starts at the first multiple of the step not below lo. The tolerance keeps a tick that
    // belongs exactly on hi when repeated addition has overshot it slightly.
    for (double t = std::ceil(lo / step) * step; t <= hi + 1e-9 * step; t += step) {
        ticks.push_back(t);
    }
    return ticks;
}

std::string cfSeriesColour(size_t index) {
    // Successive hues are 0, 137.5, 275.0 and 52.5 degrees, so neighbouring indices look clearly
    // different without knowing how many series there are.
    return cfFormat("hsl(%.1f,70%%,42%%)", std::fmod(static_cast<double>(index) * 137.508, 360.0));
}

// Labels and titles lie outside the frame, so the caller must leave room: the x title has its
// baseline 29 pixels below the box, and the y title is centred 40 pixels to its left.
void cfDrawAxes(ccSvgCanvas& canvas, const ccPlotFrame& frame, const std::string& xTitle,
                const std::string& yTitle, int ticks) {
    canvas.rect(frame.left, frame.top, frame.width, frame.height, "none", "#666");
    const double bottom = frame.top + frame.height;
    const std::vector<double> xs =
        cfNiceTicks(std::min(frame.x0, frame.x1), std::max(frame.x0, frame.x1), ticks);
    for (const double t : xs) {
        const double x = frame.x(t);
        canvas.line(x, bottom, x, bottom + 4.0, "#666");
        // The step is recovered from the first two ticks to set the decimals. A lone tick has no
        // spacing to measure and is labelled as a whole number.
        canvas.text(x, bottom + 15.0, tickLabel(t, xs.size() > 1 ? xs[1] - xs[0] : 1.0), 10.0,
                    "middle", "#444");
    }
    const std::vector<double> ys =
        cfNiceTicks(std::min(frame.y0, frame.y1), std::max(frame.y0, frame.y1), ticks);
    for (const double t : ys) {
        const double y = frame.y(t);
        canvas.line(frame.left - 4.0, y, frame.left, y, "#666");
        // The extra 3.5 pixels lower the baseline so that the digits are centred on the tick mark.
        canvas.text(frame.left - 6.0, y + 3.5, tickLabel(t, ys.size() > 1 ? ys[1] - ys[0] : 1.0),
                    10.0, "end", "#444");
    }
    if (!xTitle.empty()) {
        canvas.text(frame.left + 0.5 * frame.width, bottom + 29.0, xTitle, 11.0, "middle");
    }
    if (!yTitle.empty()) {
        const double x = frame.left - 40.0;
        const double y = frame.top + 0.5 * frame.height;
        // Rotated about its own anchor point, so the title stays centred on the frame's height and
        // reads upwards. It needs a transform that text() does not offer, hence the raw markup and
        // the explicit escape.
        canvas.raw(cfFormat("<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"middle\" "
                            "transform=\"rotate(-90 %.1f %.1f)\">",
                            x, y, x, y) +
                   escape(yTitle) + "</text>\n");
    }
}

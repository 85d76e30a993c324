// The projection-uncertainty map: over the image of each camera, how far (1 sigma, the semi-major
// axis of the ellipse) the image of a world point at the camera's working distance is uncertain,
// as shaded cells and contour lines at round values.

#include <algorithm>
#include <array>
#include <cmath>

#include "plot_sections.h"

namespace {

constexpr double kAxisRoom = 56.0;
constexpr double kBelowFrame = 44.0;
constexpr int kContours = 5;
constexpr const char* kContourColour = "#08306b";

// Light for the smallest uncertainty of a camera, dark for its largest.
std::string shade(double t) {
    t = std::clamp(t, 0.0, 1.0);
    const std::array<double, 3> light{255.0, 247.0, 188.0};
    const std::array<double, 3> dark{217.0, 72.0, 1.0};
    std::array<int, 3> c{};
    for (size_t k = 0; k < 3; ++k) {
        c[k] = static_cast<int>(std::lround(light[k] + t * (dark[k] - light[k])));
    }
    return cfFormat("#%02x%02x%02x", c[0], c[1], c[2]);
}

// The segments where the semi-major axis crosses `level`, by marching squares over the cells
// between grid points, in pixels.
std::vector<std::array<ccVector<2>, 2>> contour(const ccProjectionUncertainty& map, double level) {
    std::vector<std::array<ccVector<2>, 2>> segments;
    // The ellipses are stored row by row, so with 16 columns the point in row 2, column 3 is
    // number 35. The map must hold gridRows times columns of them; nothing here checks it.
    const auto at = [&](size_t r, size_t c) -> const ccUncertaintyEllipse& {
        return map.ellipses[r * map.columns + c];
    };
    // Where the level crosses the edge from a to b, if it does.
    const auto crossing = [&](const ccUncertaintyEllipse& a, const ccUncertaintyEllipse& b,
                              std::vector<ccVector<2>>& points) {
        const double va = a.semiMajor - level;
        const double vb = b.semiMajor - level;
        // A value exactly on the level counts as above it, in every cell that shares the point, so
        // neighbouring cells agree on their common edge. Differing signs also mean that va and vb
        // differ, so the division below can't be by zero.
        if ((va < 0.0) != (vb < 0.0)) {
            // Linear interpolation: for values 0.2 and 0.6 and a level of 0.3, va is -0.1 and vb
            // is 0.3, so the crossing lies a quarter of the way from a to b.
            const double t = va / (va - vb);
            points.push_back(a.pixel + (b.pixel - a.pixel) * t);
        }
    };
    // Adding 1 on the left, instead of subtracting it on the right, makes a grid with no rows
    // yield no cells rather than wrap around.
    for (size_t r = 0; r + 1 < map.gridRows; ++r) {
        for (size_t c = 0; c + 1 < map.columns; ++c) {
            // The four edges are walked as a closed loop, so the level is crossed 0, 2 or 4 times
            // and the points pair up. Four occur at a saddle, where opposite corners lie on the
            // same side; the walk's order then joins the first two edges and the last two.
            std::vector<ccVector<2>> points;
            crossing(at(r, c), at(r, c + 1), points);
            crossing(at(r, c + 1), at(r + 1, c + 1), points);
            crossing(at(r + 1, c + 1), at(r + 1, c), points);
            crossing(at(r + 1, c), at(r, c), points);
            for (size_t k = 0; k + 1 < points.size(); k += 2) {
                segments.push_back({points[k], points[k + 1]});
            }
        }
    }
    return segments;
}

}  // namespace

// Each map goes to the panel of its own camera number, whatever its place in the list. Shaded
// cells are drawn first and contours over them; both work in sensor pixels and are converted by
// the frame at the moment of drawing.
double cfDrawUncertaintyMaps(ccSvgCanvas& canvas, const ccPlotInput& input, const ccPanelGrid& grid,
                             double top) {
    size_t cameras = input.residuals.cameras;
    for (const ccProjectionUncertainty& map : input.uncertaintyMaps) {
        // A map may belong to a camera beyond those of the residual set; its number is used as a
        // panel index, so the panels must reach that far.
        cameras = std::max(cameras, map.camera + 1);
    }
    const ccSensorPanels panels = cfSensorPanels(input, cameras, grid, kAxisRoom);
    canvas.text(grid.left, top + 14.0,
                "Projection uncertainty: 1 sigma semi-major axis of where a world point at the "
                "working distance images (px)",
                14.0);
    top += 30.0;
    const double rowHeight = panels.frameHeight + kBelowFrame + 30.0;
    for (const ccProjectionUncertainty& map : input.uncertaintyMaps) {
        // The code below reads the first ellipse, so an empty map has to be passed over. Its place
        // in the grid stays blank.
        if (map.ellipses.empty() || map.columns == 0) {
            continue;
        }
        const ccPlotFrame frame = panels.frame(grid, map.camera, top, rowHeight);
        canvas.raw(cfFormat("<g id=\"uncertainty-camera%zu\">\n", map.camera));
        double smallest = HUGE_VAL;
        for (const ccUncertaintyEllipse& e : map.ellipses) {
            smallest = std::min(smallest, e.semiMajor);
        }
        const double largest = map.maxSemiMajor;
        // This range spreads the colours per camera, so the same shade in two panels can stand for
        // different uncertainties; the caption gives the values at both ends.
        const double range = largest - smallest;
        // A cell per grid point, the grid step wide and high.
        const double step = 2.0 * map.ellipses.front().pixel.x();
        for (const ccUncertaintyEllipse& e : map.ellipses) {
            // A uniform map has no range to divide by and is drawn light throughout.
            const double t = range > 0.0 ? (e.semiMajor - smallest) / range : 0.0;
            // Cells at the border are cut to the frame: with a step of 40, a point at 620 on a
            // sensor 630 px wide fills 600 to 630. A cell with nothing left inside is dropped
            // below.
            const double x0 = std::max(frame.x0, e.pixel.x() - 0.5 * step);
            const double y0 = std::max(frame.y0, e.pixel.y() - 0.5 * step);
            const double x1 = std::min(frame.x1, e.pixel.x() + 0.5 * step);
            const double y1 = std::min(frame.y1, e.pixel.y() + 0.5 * step);
            if (x1 > x0 && y1 > y0) {
                canvas.rect(frame.x(x0), frame.y(y0), frame.x(x1) - frame.x(x0),
                            frame.y(y1) - frame.y(y0), shade(t));
            }
        }
        std::vector<double> levels;
        if (range > 0.0) {
            for (const double level : cfNiceTicks(smallest, largest, kContours)) {
                // Strictly inside the range, because a level at either extreme would at best touch
                // single points instead of separating two regions.
                if (level > smallest && level < largest) {
                    levels.push_back(level);
                }
            }
        }
        for (const double level : levels) {
            // The segments are drawn one by one and not joined into curves; neighbouring cells
            // interpolate the same edge, so their ends meet.
            for (const auto& segment : contour(map, level)) {
                canvas.raw(
                    cfFormat("<line class=\"uncertainty-contour\" x1=\"%.2f\" y1=\"%.2f\" "
                             "x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" stroke-width=\"1\"/>\n",
                             frame.x(segment[0].x()), frame.y(segment[0].y()),
                             frame.x(segment[1].x()), frame.y(segment[1].y()), kContourColour));
            }
        }
        cfDrawAxes(canvas, frame, "u (px)", "v (px)");
        canvas.text(grid.panelLeft(map.camera) + 8.0, frame.top + frame.height + kBelowFrame,
                    cfFormat("camera %zu: at depth %.4g, from %.3g px (light) to %.3g px (dark)",
                             map.camera, map.distance, smallest, largest),
                    11.0);
        // Lists the same levels that were drawn, so the caption and the lines can't disagree.
        std::string contours = "contours at";
        for (const double level : levels) {
            contours += cfFormat(" %g", level);
        }
        canvas.text(grid.panelLeft(map.camera) + 8.0, frame.top + frame.height + kBelowFrame + 14.0,
                    levels.empty() ? std::string("no contour: the uncertainty is uniform")
                                   : contours + " px",
                    11.0, "start", "#444");
        canvas.raw("</g>\n");
    }
    // Counts the cameras without a map too, since their places are kept: 4 cameras in 3 columns
    // take 2 rows.
    const size_t rows = (cameras + grid.columns - 1) / grid.columns;
    return top + static_cast<double>(rows) * rowHeight;
}

// The rig's geometry: the cameras (centre, viewing direction) and the plate poses (outline),
// seen from above along the world Z axis and from the side along the world Y axis, to scale.

#include <algorithm>
#include <cmath>

#include "plot_sections.h"

namespace {

constexpr double kAxisRoom = 56.0;
constexpr double kBelowFrame = 40.0;
constexpr double kMaxFrameHeight = 420.0;
// Up to and including this many plates the names are written; beyond it they are left out and the
// outlines turn translucent.
constexpr size_t kMaxPlateLabels = 24;
constexpr const char* kCameraColour = "#d62728";
constexpr const char* kPlateColour = "#7f7f7f";

// One view of the rig: the world coordinates that become the frame's horizontal and vertical.
struct Projection {
    // Indices into a world point: 0 is X, 1 is Y and 2 is Z.
    int horizontal;
    int vertical;
    const char* name;
    const char* xTitle;
    const char* yTitle;
};

}  // namespace

// First collects the extent of cameras and plates, then draws two views side by side from the same
// top edge. The extent must be complete before either view, since padding, arrow length and scale
// derive from it.
double cfDrawRigGeometry(ccSvgCanvas& canvas, const ccRigGeometry& rig, const ccPanelGrid& grid,
                         double top) {
    canvas.text(grid.left, top + 14.0,
                "Rig geometry (plate units): cameras in red with their viewing directions, plate "
                "poses in grey",
                14.0);
    top += 30.0;
    // The extent of everything, the same on every axis so that both views are to scale.
    ccVector<3> lo(HUGE_VAL, HUGE_VAL, HUGE_VAL);
    // The bounds start inverted, so the first finite value on an axis sets both. An axis that
    // never gets one keeps lo above hi, which is how it is recognised below.
    ccVector<3> hi(-HUGE_VAL, -HUGE_VAL, -HUGE_VAL);
    const auto include = [&](const ccVector<3>& p) {
        for (int k = 0; k < 3; ++k) {
            // Tested per coordinate, so a point with one bad coordinate still counts on the other
            // axes.
            if (std::isfinite(p[k])) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
    };
    for (const ccRigCameraPlacement& c : rig.cameras) {
        include(c.centre);
    }
    for (const ccPlatePlacement& p : rig.plates) {
        include(p.origin);
        for (const ccVector<3>& corner : p.outline) {
            include(corner);
        }
    }
    // Starts at 1 so that a rig gathered in one point still has padding: at least 0.08 on each
    // side, which keeps w and h above zero for the divisions below.
    double span = 1.0;
    for (int k = 0; k < 3; ++k) {
        // An axis without finite values gets the range -1 to 1.
        if (!(lo[k] <= hi[k])) {
            lo[k] = -1.0;
            hi[k] = 1.0;
        }
        span = std::max(span, hi[k] - lo[k]);
    }
    // For a rig 1000 plate units across, 80 units are left free on each side.
    const double pad = 0.08 * span;
    const double directionLength = 0.15 * span;

    const Projection projections[] = {{0, 1, "from above (along world Z)", "X", "Y"},
                                      {0, 2, "from the side (along world Y)", "X", "Z"}};
    // Half the width less the tick labels and a gap on the right: of 1000 canvas units, each view
    // may use 432.
    const double frameWidthLimit = 0.5 * grid.width - kAxisRoom - 12.0;
    double height = 0.0;
    for (size_t v = 0; v < 2; ++v) {
        const Projection& P = projections[v];
        const double w = hi[P.horizontal] - lo[P.horizontal] + 2.0 * pad;
        const double h = hi[P.vertical] - lo[P.vertical] + 2.0 * pad;
        // The tighter of the two limits serves both directions, which keeps angles and proportions
        // true. With w = 1000, h = 2000 and a width limit of 432, the height decides: 420 / 2000 =
        // 0.21, so the frame is 210 by 420. Each view finds its own scale.
        const double scale = std::min(frameWidthLimit / w, kMaxFrameHeight / h);
        ccPlotFrame frame;
        frame.left = grid.left + static_cast<double>(v) * 0.5 * grid.width + kAxisRoom;
        frame.top = top;
        frame.width = w * scale;
        frame.height = h * scale;
        frame.x0 = lo[P.horizontal] - pad;
        frame.x1 = hi[P.horizontal] + pad;
        frame.y0 = lo[P.vertical] - pad;
        frame.y1 = hi[P.vertical] + pad;
        // The views can differ in height; the taller one sets where the next section may start.
        height = std::max(height, frame.height);
        const auto at = [&](const ccVector<3>& p) {
            return ccVector<2>(frame.x(p[P.horizontal]), frame.y(p[P.vertical]));
        };
        canvas.raw(cfFormat("<g id=\"rig-view%zu\">\n", v));
        for (size_t k = 0; k < rig.plates.size(); ++k) {
            const ccPlatePlacement& plate = rig.plates[k];
            // Fewer than three corners make no outline; such a plate still shows by the dot at its
            // origin.
            if (plate.outline.size() >= 3) {
                std::vector<ccVector<2>> corners;
                for (const ccVector<3>& c : plate.outline) {
                    corners.push_back(at(c));
                }
                // Many plates overlap: each is fainter the more there are.
                canvas.polygon(
                    corners, "none",
                    rig.plates.size() > kMaxPlateLabels ? "rgba(127,127,127,0.35)" : kPlateColour);
            }
            const ccVector<2> o = at(plate.origin);
            canvas.circle(o.x(), o.y(), 1.5, kPlateColour);
            if (rig.plates.size() <= kMaxPlateLabels) {
                canvas.text(o.x() + 3.0, o.y() - 3.0, plate.name, 9.0, "start", "#666");
            }
        }
        // Cameras come after the plates because later SVG elements cover earlier ones.
        for (size_t i = 0; i < rig.cameras.size(); ++i) {
            const ccRigCameraPlacement& c = rig.cameras[i];
            const ccVector<2> centre = at(c.centre);
            // The point ahead is found in the world and then projected, so a camera that looks
            // along the line of sight of this view shows a short arrow or none.
            const ccVector<2> ahead = at(c.centre + c.viewing * directionLength);
            canvas.arrow(centre.x(), centre.y(), ahead.x(), ahead.y(), kCameraColour, 1.5);
            canvas.circle(centre.x(), centre.y(), 4.0, kCameraColour);
            canvas.text(centre.x() + 6.0, centre.y() + 14.0, cfFormat("camera %zu", i), 11.0,
                        "start", kCameraColour);
        }
        cfDrawAxes(canvas, frame, P.xTitle, P.yTitle);
        canvas.text(frame.left, frame.top + frame.height + kBelowFrame, P.name, 11.0);
        canvas.raw("</g>\n");
    }
    return top + height + kBelowFrame + 16.0;
}

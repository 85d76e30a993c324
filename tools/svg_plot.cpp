/*
 * Lays out the plot of a calibration as sections stacked from top to bottom on one canvas.
 * cfCalibrationPlotSvg fixes the width and the panel grid, then hands a running top position
 * through the section functions, each returning where the next may start. For sections with a
 * panel per camera, cfSensorBox finds the image area of a camera, cfSensorPanels sizes a frame
 * that suits all cameras, and ccSensorPanels::frame places one camera in it.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cmath>

#include "plot_sections.h"

namespace {

constexpr double kMargin = 24.0;
constexpr double kMinWidth = 1000.0;
constexpr double kTitleSize = 16.0;
// An upper bound of the advance of one character of the sans-serif title, in units of its size:
// the canvas grows with the title so that it is never cut.
constexpr double kCharWidth = 0.62;
// An upper limit: with fewer cameras the grid has fewer columns.
constexpr size_t kMaxColumns = 3;

}  // namespace

// A single non-finite value would spread into box limits and drawn coordinates, so such residuals
// are skipped, and counted for the caption.
bool cfDrawable(const ccResidual& r) {
    return std::isfinite(r.observed.x()) && std::isfinite(r.observed.y()) &&
           std::isfinite(r.error().x()) && std::isfinite(r.error().y());
}

ccSensorBox cfSensorBox(const ccPlotInput& input, size_t camera) {
    // A given image size is used as it stands. The last field of the box tells the cases apart:
    // false here, true when the extent is estimated from the points.
    if (camera < input.imageSizes.size() && input.imageSizes[camera]) {
        const ccVector<2>& size = *input.imageSizes[camera];
        return {0.0, 0.0, size.x(), size.y(), false};
    }
    ccSensorBox box{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, true};
    for (const ccResidual& r : input.residuals.residuals) {
        if (r.camera == camera && cfDrawable(r)) {
            box.x0 = std::min(box.x0, r.observed.x());
            box.y0 = std::min(box.y0, r.observed.y());
            box.x1 = std::max(box.x1, r.observed.x());
            box.y1 = std::max(box.y1, r.observed.y());
        }
    }
    // Still inside out means that no drawable point belongs to this camera.
    if (box.x0 > box.x1) {
        return ccSensorBox{};
    }
    // Image points start at the origin: a sensor holds it. Beyond the points, a margin of 5%
    // (at least one pixel, so that one point or one line still has an extent).
    const double mx = std::max(1.0, 0.05 * (box.x1 - box.x0));
    const double my = std::max(1.0, 0.05 * (box.y1 - box.y0));
    // The margins were taken from the bare extent, before the origin is pulled in. Points from x =
    // 100 to 900 give a margin of 40 and a box from 0 to 940; points from -20 to 180 give 10 and a
    // box from -30 to 190.
    box.x0 = box.x0 >= 0.0 ? 0.0 : box.x0 - mx;
    box.y0 = box.y0 >= 0.0 ? 0.0 : box.y0 - my;
    box.x1 += mx;
    box.y1 += my;
    return box;
}

ccSensorPanels cfSensorPanels(const ccPlotInput& input, size_t cameras, const ccPanelGrid& grid,
                              double axisRoom) {
    ccSensorPanels panels;
    double aspect = 0.3;  // the flattest panel drawn; 1.5 the tallest
    for (size_t i = 0; i < cameras; ++i) {
        const ccSensorBox box = cfSensorBox(input, i);
        panels.boxes.push_back(box);
        aspect = std::max(aspect, (box.y1 - box.y0) / (box.x1 - box.x0));
    }
    // axisRoom is kept free on the left for labels and 12 pixels on the right; frame() uses the
    // same 12 to find the left edge again, so the two must change together.
    panels.frameWidth = grid.panelWidth() - axisRoom - 12.0;
    panels.frameHeight = panels.frameWidth * std::min(aspect, 1.5);
    panels.canvasPerPixel = HUGE_VAL;
    for (const ccSensorBox& b : panels.boxes) {
        // Keeps the smallest scale of all cameras, one factor that fits each of them. In a 400 x
        // 400 frame, a 1600 x 1200 image allows 0.25 and a 1000 x 1000 image 0.4, so the result is
        // 0.25.
        panels.canvasPerPixel = std::min({panels.canvasPerPixel, panels.frameWidth / (b.x1 - b.x0),
                                          panels.frameHeight / (b.y1 - b.y0)});
    }
    return panels;
}

ccPlotFrame ccSensorPanels::frame(const ccPanelGrid& grid, size_t camera, double top,
                                  double rowHeight) const {
    // Needs boxes as filled by cfSensorPanels; the camera index is not checked.
    const ccSensorBox& b = boxes[camera];
    // One scale for both axes keeps image pixels square. It is the camera's own, so a small sensor
    // still fills its panel, and the frame may end up narrower or lower than the room reserved for
    // it.
    const double scale = std::min(frameWidth / (b.x1 - b.x0), frameHeight / (b.y1 - b.y0));
    ccPlotFrame f;
    f.left = grid.panelLeft(camera) + (grid.panelWidth() - frameWidth - 12.0);
    f.top = top + static_cast<double>(grid.row(camera)) * rowHeight;
    f.width = (b.x1 - b.x0) * scale;
    f.height = (b.y1 - b.y0) * scale;
    f.x0 = b.x0;
    f.x1 = b.x1;
    f.y0 = b.y0;
    f.y1 = b.y1;
    f.yDown = true;
    return f;
}

std::string cfCalibrationPlotSvg(const ccPlotInput& input) {
    // At least one, so that the grid has a column; the caption still prints the real count.
    const size_t cameras = std::max<size_t>(input.residuals.cameras, 1);
    // The title takes 9.92 pixels per byte, so the minimum width holds up to 95 bytes, while 120
    // bytes widen the canvas to about 1238.
    const double width =
        std::max(kMinWidth,
                 2.0 * kMargin + kCharWidth * kTitleSize * static_cast<double>(input.title.size()));
    const ccPanelGrid grid{kMargin, width - 2.0 * kMargin, std::min(cameras, kMaxColumns)};

    ccSvgCanvas canvas;
    canvas.text(kMargin, 26.0, input.title, kTitleSize);
    size_t nonFinite = 0;
    for (const ccResidual& r : input.residuals.residuals) {
        nonFinite += cfDrawable(r) ? 0 : 1;
    }
    std::string caption =
        cfFormat("%zu camera(s), %zu correspondences in %zu plate pose(s)", input.residuals.cameras,
                 input.residuals.residuals.size(), input.residuals.poseNames.size());
    if (nonFinite > 0) {
        caption += cfFormat("; %zu residual(s) not finite (not drawn)", nonFinite);
    }
    canvas.text(kMargin, 44.0, caption, 12.0, "start", "#444");

    double top = 64.0;
    // Each call must receive the top returned by the one before, or sections would overlap.
    // Sections without input are skipped and leave no gap.
    top = cfDrawResidualFields(canvas, input, grid, top);
    top = cfDrawViewRms(canvas, input, grid, top);
    if (!input.intrinsics.empty()) {
        top = cfDrawDistortionMaps(canvas, input, grid, top);
    }
    if (input.rig && !input.rig->cameras.empty()) {
        top = cfDrawRigGeometry(canvas, *input.rig, grid, top);
    }
    if (!input.uncertaintyMaps.empty()) {
        top = cfDrawUncertaintyMaps(canvas, input, grid, top);
    }
    // top is now the end of the last section drawn, which makes the height follow the content.
    return canvas.document(width, top + kMargin);
}

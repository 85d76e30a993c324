// The distortion map: on a grid over the sensor, an arrow from where the model without its
// distortion (the same linear part, a pinhole) images a point to where the model images it.

#include <algorithm>
#include <cmath>

#include "camera_summary.h"
#include "model_names.h"
#include "plot_sections.h"

namespace {

constexpr double kAxisRoom = 56.0;
constexpr double kBelowFrame = 44.0;
constexpr int kGridColumns = 16;
constexpr int kGridRows = 12;
constexpr const char* kColour = "#6a3d9a";

struct Displacement {
    ccVector<2> pinhole;  // where the model without distortion images the point
    ccVector<2> image;    // where the model images it
};

// For each grid pixel p: its undistorted Z = 1 point z (the model's own inverse), and the
// pinhole image K z of the model's linear part; the arrow goes from K z to p.
std::vector<Displacement> displacements(const ccPhysicalAtZEquals1FromImageParams& model,
                                        const ccSensorBox& box) {
    const ccCalib2ParamsIntrinsic K = model.computeParamsIntrinsic();
    std::vector<Displacement> out;
    for (int row = 0; row <= kGridRows; ++row) {
        for (int column = 0; column <= kGridColumns; ++column) {
            const ccVector<2> p(box.x0 + (box.x1 - box.x0) * column / kGridColumns,
                                box.y0 + (box.y1 - box.y0) * row / kGridRows);
            const ccVector<2> z = model.warpPoint(p);
            const ccVector<2> pinhole(
                K.scale().x() * z.x() + K.skew() * z.y() + K.translation().x(),
                K.scale().y() * z.y() + K.translation().y());
            if (std::isfinite(pinhole.x()) && std::isfinite(pinhole.y())) {
                out.push_back({pinhole, p});
            }
        }
    }
    return out;
}

}  // namespace

double cfDrawDistortionMaps(ccSvgCanvas& canvas, const ccPlotInput& input, const ccPanelGrid& grid,
                            double top) {
    const size_t cameras = input.intrinsics.size();
    const ccSensorPanels panels = cfSensorPanels(input, cameras, grid, kAxisRoom);
    std::vector<std::vector<Displacement>> fields;
    double largest = 0.0;
    for (size_t i = 0; i < cameras; ++i) {
        fields.push_back(displacements(input.intrinsics[i], panels.boxes[i]));
        for (const Displacement& d : fields.back()) {
            largest = std::max(largest, (d.image - d.pinhole).length());
        }
    }
    const double frameWidth = panels.frameWidth;
    const double frameHeight = panels.frameHeight;
    const double canvasPerPixel = panels.canvasPerPixel;
    // True to scale when the displacements are visible so; a small distortion is magnified to a
    // round factor, said in the heading.
    const double gridStep = frameWidth / kGridColumns;
    const double magnification = largest * canvasPerPixel >= 0.3 * gridStep || largest == 0.0
                                     ? 1.0
                                     : cfNiceFloor(0.6 * gridStep / (largest * canvasPerPixel));

    canvas.text(grid.left, top + 14.0,
                magnification == 1.0
                    ? "Lens distortion: from the pinhole image to the model's image, to scale"
                    : cfFormat("Lens distortion: from the pinhole image to the model's image, "
                               "magnified %gx",
                               magnification),
                14.0);
    top += 30.0;
    const double rowHeight = frameHeight + kBelowFrame + 30.0;
    for (size_t i = 0; i < cameras; ++i) {
        const ccPlotFrame frame = panels.frame(grid, i, top, rowHeight);
        canvas.raw(cfFormat("<g id=\"distortion-camera%zu\">\n", i));
        canvas.rect(frame.left, frame.top, frame.width, frame.height, "#f7f7f7");
        double cameraLargest = 0.0;
        for (const Displacement& d : fields[i]) {
            const ccVector<2> shift = (d.image - d.pinhole) * magnification;
            cameraLargest = std::max(cameraLargest, (d.image - d.pinhole).length());
            const double x = frame.x(d.image.x() - shift.x());
            const double y = frame.y(d.image.y() - shift.y());
            canvas.arrow(x, y, frame.x(d.image.x()), frame.y(d.image.y()), kColour, 0.9);
        }
        const ccPhysicalAtZEquals1FromImageParams& model = input.intrinsics[i];
        if (cc2XformCalib2Defs::hasCentreOfExpansion(model.distModel())) {
            const ccVector<2> c = cfCentreOfExpansionPixels(model);
            canvas.circle(frame.x(c.x()), frame.y(c.y()), 3.0, "#d62728");
        }
        cfDrawAxes(canvas, frame, "u (px)", "v (px)");
        canvas.text(grid.panelLeft(i) + 8.0, frame.top + frame.height + kBelowFrame,
                    cfFormat("camera %zu: %s, displacement up to %.3g px", i,
                             cfModelName(model.distModel()).c_str(), cameraLargest),
                    11.0);
        if (cc2XformCalib2Defs::hasCentreOfExpansion(model.distModel())) {
            canvas.text(grid.panelLeft(i) + 8.0, frame.top + frame.height + kBelowFrame + 14.0,
                        "red dot: the centre of expansion", 11.0, "start", "#444");
        }
        canvas.raw("</g>\n");
    }
    const size_t rows = (cameras + grid.columns - 1) / grid.columns;
    return top + static_cast<double>(rows) * rowHeight;
}

#pragma once

#include <string>
#include <vector>

#include "svg_canvas.h"
#include "svg_plot.h"

// The sections of the calibration plot, each drawn from a top edge down across a grid of
// panels; each returns the y below what it drew. The composition is in svg_plot.cpp.

// Panels in columns: the horizontal extent of the canvas's drawing area and the column count.
struct ccPanelGrid {
    double left = 0.0;
    double width = 0.0;
    size_t columns = 1;

    double panelWidth() const { return width / static_cast<double>(columns); }
    double panelLeft(size_t index) const {
        return left + static_cast<double>(index % columns) * panelWidth();
    }
    size_t row(size_t index) const { return index / columns; }
};

// The sensor of a camera in pixels: [0, width] x [0, height] when the image size is known,
// otherwise the extent of the observed points, widened to include the origin when the points lie
// in the positive quadrant (as image points do). estimated tells which.
struct ccSensorBox {
    double x0 = 0.0, y0 = 0.0, x1 = 1.0, y1 = 1.0;
    bool estimated = true;
};
ccSensorBox cfSensorBox(const ccPlotInput& input, size_t camera);

// Panels of the same size, one per camera, each an aspect-true frame of its camera's sensor
// (image rows downwards): the tallest sensor sets the height of all, and canvasPerPixel is the
// smallest scale of any panel, for a length drawn alike in every panel.
struct ccSensorPanels {
    std::vector<ccSensorBox> boxes;
    double frameWidth = 0.0;
    double frameHeight = 0.0;
    double canvasPerPixel = 0.0;

    // Camera i's frame in a grid whose rows start at top and are rowHeight apart.
    ccPlotFrame frame(const ccPanelGrid& grid, size_t camera, double top, double rowHeight) const;
};
// The panels of the first `cameras` cameras; axisRoom is kept left of each frame for its ticks.
ccSensorPanels cfSensorPanels(const ccPlotInput& input, size_t cameras, const ccPanelGrid& grid,
                              double axisRoom);

// True for a residual whose position and error can be drawn.
bool cfDrawable(const ccResidual& r);

double cfDrawResidualFields(ccSvgCanvas& canvas, const ccPlotInput& input, const ccPanelGrid& grid,
                            double top);
double cfDrawViewRms(ccSvgCanvas& canvas, const ccPlotInput& input, const ccPanelGrid& grid,
                     double top);
double cfDrawDistortionMaps(ccSvgCanvas& canvas, const ccPlotInput& input, const ccPanelGrid& grid,
                            double top);
double cfDrawUncertaintyMaps(ccSvgCanvas& canvas, const ccPlotInput& input, const ccPanelGrid& grid,
                             double top);
double cfDrawRigGeometry(ccSvgCanvas& canvas, const ccRigGeometry& rig, const ccPanelGrid& grid,
                         double top);

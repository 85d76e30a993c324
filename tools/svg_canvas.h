#pragma once

#include <string>
#include <vector>

#include "ccal/ccal.h"

// An SVG document built element by element, and the pieces every plot of the tool shares: text
// (escaped), lines, arrows, boxes, and framed axes with round-numbered ticks. Coordinates are
// canvas pixels, y down.
class ccSvgCanvas {
  public:
    // Text; anchor "start", "middle" or "end".
    void text(double x, double y, const std::string& content, double size = 12.0,
              const char* anchor = "start", const char* colour = "#222");
    void line(double x0, double y0, double x1, double y1, const std::string& colour,
              double width = 1.0, const char* dash = nullptr);
    // A line from (x0, y0) to (x1, y1) with a head at the end scaled to the arrow's length;
    // with a class name, the element carries it (for styling, and for counting in tests).
    void arrow(double x0, double y0, double x1, double y1, const std::string& colour,
               double width = 1.0, const char* className = nullptr);
    void rect(double x, double y, double w, double h, const std::string& fill,
              const std::string& stroke = "none", double strokeWidth = 1.0);
    void circle(double x, double y, double r, const std::string& fill);
    void polygon(const std::vector<ccVector<2>>& points, const std::string& fill,
                 const std::string& stroke);
    // Raw markup: a group's opening and closing tags.
    void raw(const std::string& markup);

    // The whole document, its size grown to hold everything drawn (at least width x height).
    std::string document(double width, double height) const;

  private:
    std::string body_;
};

// An axis-aligned mapping from data coordinates to a canvas box, and its framed axes.
struct ccPlotFrame {
    double left = 0.0, top = 0.0, width = 1.0, height = 1.0;  // canvas box
    double x0 = 0.0, x1 = 1.0, y0 = 0.0, y1 = 1.0;            // data range
    bool yDown = false;  // image rows: y grows downwards on the canvas too

    double x(double dataX) const { return left + (dataX - x0) / (x1 - x0) * width; }
    double y(double dataY) const {
        const double t = (dataY - y0) / (y1 - y0);
        return yDown ? top + t * height : top + height - t * height;
    }
    // Canvas pixels per data unit along x and y (equal for an aspect-true frame).
    double scaleX() const { return width / (x1 - x0); }
    double scaleY() const { return height / (y1 - y0); }
};

// The frame, ticks at round numbers (1, 2, 5 times a power of ten, about `ticks` of them per
// axis) with their labels outside the box, and the axis titles.
void cfDrawAxes(ccSvgCanvas& canvas, const ccPlotFrame& frame, const std::string& xTitle,
                const std::string& yTitle, int ticks = 5);

// Round tick positions covering [lo, hi], about n of them.
std::vector<double> cfNiceTicks(double lo, double hi, int n);
// The largest of 1, 2, 5 times a power of ten not above x (x > 0).
double cfNiceFloor(double x);
// Well-separated hues for any number of items (golden-angle steps).
std::string cfSeriesColour(size_t index);
// printf into a string.
std::string cfFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#pragma once

#include <string>

#include "report.h"

// The residual plot: an SVG document (no dependency, readable in any browser) with, per camera,
// the image-space residual vector of every correspondence drawn from its observed position,
// magnified so that the larger residuals are visible and coloured by plate pose, a legend of the
// poses, and a histogram of the residual magnitudes of all cameras. Non-finite residuals are
// left out of the drawing and counted in the caption.
std::string cfResidualPlotSvg(const ccResidualSet& set, const std::string& title);

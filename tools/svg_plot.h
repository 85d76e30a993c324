#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ccal/calibration_uncertainty.h"
#include "ccal/ccal.h"
#include "report.h"
#include "rig_report.h"

// The calibration plot: one SVG document (no dependency, readable in any browser, convertible
// with any SVG renderer) that answers at a glance whether a calibration can be trusted. In
// order, each section a grid of panels that wraps for large rigs:
//   - per camera, the residual field over the sensor outline: every correspondence's residual
//     as an arrow from its observed position, with one magnification for all cameras (the
//     legend's arrow gives it in pixels), the views the report flags in red, axes in pixels;
//   - per camera, the RMS of each view as bars, with the median and the flagging threshold;
//   - per perspective camera, the distortion map: on a grid over the sensor, the displacement
//     from where the model without distortion images a point to where the model does;
//   - for a rig, its geometry: cameras and plate poses seen from above and from the side.
//   - per camera with a covariance, the projection-uncertainty map: contours of the 1 sigma
//     semi-major axis of where a world point at the camera's working distance images.
// Non-finite residuals are left out and counted in the caption.
struct ccPlotInput {
    std::string title;
    ccResidualSet residuals;
    // Per camera, when known: the intrinsic model (perspective cameras) and the image size in
    // pixels (otherwise the sensor outline is estimated from the points' extent).
    std::vector<ccPhysicalAtZEquals1FromImageParams> intrinsics;
    std::vector<std::optional<ccVector<2>>> imageSizes;
    std::optional<ccRigGeometry> rig;
    // Per perspective camera with a covariance, its projection-uncertainty map.
    std::vector<ccProjectionUncertainty> uncertaintyMaps;
};

std::string cfCalibrationPlotSvg(const ccPlotInput& input);

#pragma once

#include <cstddef>
#include <vector>

#include "ccal/calibration_options.h"
#include "ccal/robust/observation_residuals.h"

// The robust scale of one camera's residuals: 1.4826 times the median of |e_x| and |e_y| over
// its observations (both axes pooled; the standard deviation per axis of Gaussian noise), not
// below floorPx; floorPx when the camera has none. Non-finite coordinates are not read.
double cfRobustResidualScale(const std::vector<ccObservationResidual>& residuals, size_t camera,
                             double floorPx);

// The rejection of one round: rejected[o] is true when |e| of observation o exceeds k times its
// camera's robust scale (not below minScalePx) or is not finite; scalePx gets every camera's
// scale (nCameras of them). A view (camera, plate pose) that loses points and keeps fewer than
// minViewPoints loses them all.
struct ccOutlierSelection {
    std::vector<bool> rejected;
    std::vector<double> scalePx;
};
ccOutlierSelection cfSelectOutliers(const std::vector<ccObservationResidual>& residuals,
                                    size_t nCameras, double k, double minScalePx,
                                    size_t minViewPoints);

// The views whose kept residuals are far above the rest, or most of whose observations were
// rejected (the settings' two thresholds), in the order of the residual list's views.
std::vector<ccSuspectView> cfSuspectViews(const std::vector<ccObservationResidual>& residuals,
                                          const std::vector<bool>& rejected,
                                          const ccOutlierRejectionSettings& settings);

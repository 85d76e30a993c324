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

// The first candidates, before any calibration: per view (one camera's list of one plate pose),
// the points that the least-median consensus of its projective map leaves out (the homography
// of a flat plate, the 3x4 projection of a stepped one; the planar calibration's own start).
// One flag per correspondence of positive weight, in the order of
// cfMulticameraObservationResiduals; a view whose map cannot be fitted flags nothing. A lens's
// distortion does not flag a clean view: the consensus runs only where the plain fit's residuals
// are far above their own scale.
std::vector<bool> cfViewConsensusOutliers(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates);

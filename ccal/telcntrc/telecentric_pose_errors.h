#pragma once

#include <vector>

#include "platform/base/xform.h"
#include "platform/core/calib2.h"
#include "platform/core/crsp_pair.h"

// The per-pose error report of a telecentric calibration, in pixels: for every correspondence j
// of pose i, predicted = intrinsic.mapPoint(((worldToCamera . poses[i]) . physical3D).xy) and
// d = |image - predicted|. first[i] = sqrt(sum w d^2 / sum w), 0 when sum w is 0 (no
// correspondences, or all weights zero); second[i] = the largest d, 0 for an empty pose. Both
// vectors are replaced, and only when the whole report is computed. Polls the stop request
// before each pose and at correspondences 0, 128, ... of each pose. The platform computes it
// (cfTelecentricImageErrors), for the kernel calibration too.
void cfTelecentricPoseErrors(const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
                             const std::vector<ccXform<3>>& poses,
                             const ccCalib2ParamsIntrinsic& intrinsic,
                             const ccXform<3>& worldToCamera, std::vector<double>& first,
                             std::vector<double>& second);

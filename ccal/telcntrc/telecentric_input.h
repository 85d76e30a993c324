#pragma once

#include <string>
#include <vector>

#include "platform/base/xform.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/telecentric_fit.h"

// The input checks of the weighted telecentric calibrations, in the order a caller meets them:
//   fewer than 2 poses              cc_TelecentricCalibrationDefs::BadParams "poses.size() < 2"
//   list count != pose count        ... "poses.size() != correspondences.size()"
//   then, pose by pose, the first fault cfTelecentricCheckInput finds, with a message naming it
//   ("poses[2].matrix() is singular", "correspondences[1][7] is not finite", ...).
void cfCheckTelecentricCalibrationInput(
    const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
    const std::vector<ccXform<3>>& poses);

// The message for a fault of cfTelecentricCheckInput, naming the caller's argument: listName is
// the name of the correspondence lists ("correspondences"), the poses are "poses". Empty for
// ccTelecentricInputFault::eNone.
std::wstring cfTelecentricInputFaultMessage(const ccTelecentricInputFault& fault,
                                            const std::wstring& listName);

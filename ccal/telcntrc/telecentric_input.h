#pragma once

#include <string>
#include <vector>

#include "ccal/telecentric.h"
#include "platform/base/xform.h"
#include "platform/core/calib2.h"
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

// The largest camera height (in units of the world points' extent) the calibrations accept. A
// telecentric image does not see depth, so the height is only carried through the camera's
// transform; a height this many times the scene's size costs its coordinates about 20 bits of
// their 53 (at 1e12 times the error report already drifts by a millipixel, at 1e15 by more than a
// pixel, and at 1e200 it is infinite).
inline constexpr double kTelecentricMaxHeightOverExtent = 1e6;

// Empty when the camera height may be used with these world points (poses[i] * physical3D of
// every correspondence); otherwise the condition it violates, for the caller's BadParams:
// "|cameraHeight| > 1e6 * extent of the world points" where the extent is the largest side of
// the points' bounding box. An unused height, or points without extent (which the affine fit
// rejects as singular), pass.
std::wstring cfTelecentricCameraHeightFault(
    const ccCalibrateTelecentricCameraParams& params,
    const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
    const std::vector<ccXform<3>>& poses);

// Raises ccMathError::Singular "the calibration is not finite" when any parameter of the result
// or any error it reports is infinite or not a number: a calibration never succeeds with such an
// output.
void cfRequireFiniteTelecentricResult(const ccCalib2ParamsIntrinsic& intrinsic,
                                      const ccCalib2ParamsExtrinsic& extrinsic,
                                      const std::vector<double>& rmsErrors,
                                      const std::vector<double>& maxErrors);

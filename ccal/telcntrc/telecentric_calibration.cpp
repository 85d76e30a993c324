// The calibration from weighted correspondences: affine fit, camera height, decomposition into a
// rotation and upper-triangular intrinsics, error report.

#include "ccal/telcntrc/telecentric_affine_fit.h"
#include "ccal/telcntrc/telecentric_input.h"
#include "ccal/telcntrc/telecentric_pose_errors.h"
#include "ccal/telecentric.h"
#include "platform/core/telecentric_fit.h"

void cfCalibrateTelecentricCamera(
    const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
    const std::vector<ccXform<3>>& poses, const ccCalibrateTelecentricCameraParams& params,
    std::vector<double>& rmsErrors, std::vector<double>& maxErrors, cc2XformCalib2& result) {
    cfCheckTelecentricCalibrationInput(correspondences, poses);
    const std::wstring heightFault = cfTelecentricCameraHeightFault(params, correspondences, poses);
    if (!heightFault.empty()) {
        throw cc_TelecentricCalibrationDefs::BadParams(heightFault);
    }
    ccXform<3> T;
    cfTelecentricAffineFit(correspondences, poses, T);
    // The height override and the decomposition are the platform's, shared with the kernel
    // calibration so that both give the same camera for the same data.
    const ccTelecentricCalibration calibration =
        cfTelecentricCalibrationFromAffine(T, params.useCameraHeight(), params.cameraHeight());
    std::vector<double> first;
    std::vector<double> second;
    cfTelecentricPoseErrors(correspondences, poses, calibration.intrinsic,
                            calibration.worldToCamera, first, second);
    cfRequireFiniteTelecentricResult(calibration.intrinsic, calibration.extrinsic, first, second);
    result.init(calibration.intrinsic, calibration.extrinsic);
    rmsErrors.swap(first);
    maxErrors.swap(second);
}

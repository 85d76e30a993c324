#include <cmath>

#include "ccal/telecentric.h"
#include "ccal/telecentric_camera_errors.h"

namespace {

// The setter's rule, also applied to a loaded height: a NaN fails the comparison and is
// rejected with the infinities.
void checkCameraHeight(double value) {
    if (!std::isfinite(value)) {
        throw ccCalibrateTelecentricCameraDefs::BadParams(
            L"cameraHeight == -HUGE_VAL || cameraHeight == HUGE_VAL");
    }
}

}  // namespace

void ccCalibrateTelecentricCameraParams::cameraHeight(double value) {
    checkCameraHeight(value);
    cameraHeight_ = value;
}

ccArchive& operator||(ccArchive& ar, ccCalibrateTelecentricCameraParams& params) {
    unsigned char version = 0;
    ar || version;
    if (version != 0) {
        throw ccArchive::UnknownVersion("ccal/telcntrc/ccalibtl", 49);
    }
    bool useCameraHeight = params.useCameraHeight();
    double cameraHeight = params.cameraHeight();
    ar || useCameraHeight || cameraHeight;
    if (ar.isLoading()) {
        // Validated before anything is assigned, so that a failed load changes nothing.
        checkCameraHeight(cameraHeight);
        params.cameraHeight(cameraHeight);
        params.useCameraHeight(useCameraHeight);
    }
    return ar;
}

#include <cmath>

#include "ccal/telecentric.h"
#include "ccal/telecentric_camera_errors.h"

void ccCalibrateTelecentricCameraParams::cameraHeight(double value) {
    // A NaN is rejected with the infinities.
    if (!std::isfinite(value)) {
        throw ccCalibrateTelecentricCameraDefs::BadParams(
            L"cameraHeight == -HUGE_VAL || cameraHeight == HUGE_VAL");
    }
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
        // The setter validates the height before anything is assigned, so that a stored
        // infinity or NaN fails the load and changes nothing.
        params.cameraHeight(cameraHeight);
        params.useCameraHeight(useCameraHeight);
    }
    return ar;
}

// Line-scan camera calibration: the camera fit, returned as a calibration record holding the
// fitted line-scan transform.
#include <cstddef>

#include "platform/base/status.h"
#include "platform/kernel/line_scan.h"
#include "platform/kernel/line_scan_fit.h"
#include "platform/kernel/xform_calib2.h"

extern "C" {

// Fits a line-scan camera to paired image and physical points and hands it back as a calibration
// with two error figures. The points pass from their vectors to cfFitLineScanCamera, the fitted
// camera goes into a temporary line-scan transform, and that transform is converted into the
// result's calibration. The construct and destruct functions manage the parameter and result
// records around that call; failures come back as negative statuses.
int32_t clnsc_calibrateLineScanCameraParams_construct(clnsc_calibrateLineScanCameraParams* params) {
    if (params == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *params = clnsc_calibrateLineScanCameraParams{0, 0.0, 0};
    return CSYS_STATUS_OK;
}

int32_t clnsc_calibrateLineScanCameraParams_destruct(clnsc_calibrateLineScanCameraParams* params) {
    return params == nullptr ? CSYS_STATUS_INVALID_ARGUMENT : CSYS_STATUS_OK;
}

int32_t clnsc_calibrateLineScanCameraResult_construct(clnsc_calibrateLineScanCameraResult* result) {
    if (result == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *result = clnsc_calibrateLineScanCameraResult{};
    // The nested calibration has its own constructor, so zeroing the record is not enough; its
    // status becomes this function's.
    return ccal_xformCalib2_construct(&result->calib);
}

int32_t clnsc_calibrateLineScanCameraResult_destruct(clnsc_calibrateLineScanCameraResult* result) {
    if (result == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    result->first = 0.0;
    result->second = 0.0;
    return ccal_xformCalib2_destruct(&result->calib);
}

int32_t clnsc_calibrateLineScanCamera(const cstd_vector_cmath_vect* image,
                                      const cstd_vector_cmath_vect* physical,
                                      const clnsc_calibrateLineScanCameraParams* params,
                                      clnsc_calibrateLineScanCameraResult* result) {
    // The flags are integers that must be exactly 0 or 1, so 2 is rejected. The distance is not
    // checked here: the fit validates it, and only when useDistance is 1.
    if (image == nullptr || physical == nullptr || params == nullptr || result == nullptr ||
        (params->useDistance != 0 && params->useDistance != 1) ||
        (params->adjustYAxis != 0 && params->adjustYAxis != 1)) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    const cmath_vect* imagePoints = nullptr;
    const cmath_vect* physicalPoints = nullptr;
    std::size_t nImage = 0;
    std::size_t nPhysical = 0;
    int32_t status = cstd_vector_cmath_vect_getBeginSizeConst(image, &imagePoints, &nImage);
    if (status < 0) {
        return status;
    }
    status = cstd_vector_cmath_vect_getBeginSizeConst(physical, &physicalPoints, &nPhysical);
    if (status < 0) {
        return status;
    }
    // Points correspond by index, so unequal counts leave some without a partner.
    if (nImage != nPhysical) {
        return CLNSC_STATUS_SIZE_MISMATCH;
    }
    ccLineScanFitResult fitted{};
    status = cfFitLineScanCamera(imagePoints, physicalPoints, nImage, params->useDistance == 1,
                                 params->distance, &fitted);
    if (status < 0) {
        return status;
    }
    clnsc_xformLineScan transform{};
    clnsc_xformLineScan_construct(&transform);
    transform.cameraParams = fitted.camera;
    if (params->adjustYAxis == 1) {
        // The camera is both input and output, so the alignment replaces the fitted one.
        status = clnsc_lineScanCameraSyntheticallyAlignToScannerMotion(&transform.cameraParams,
                                                                       &transform.cameraParams);
        if (status < 0) {
            return status;
        }
    }
    status = ccal_setFromLineScanTransform(&result->calib, &transform);
    clnsc_xformLineScan_destruct(&transform);
    if (status < 0) {
        return status;
    }
    // Both errors come from the fit and are not recomputed after the Y-axis adjustment. Point
    // errors of 0, 0, 3 and 4 give an RMS of sqrt(25 / 4) = 2.5 and a maximum of 4.
    result->first = fitted.rms;
    result->second = fitted.maxError;
    return CSYS_STATUS_OK;
}
}

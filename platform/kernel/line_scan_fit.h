#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/line_scan.h"

// The line-scan camera fit shared by clnsc_xformLineScan_initPoints and
// clnsc_calibrateLineScanCamera (the method and the conventions that fix the camera are in
// platform/kernel/line_scan.h). Internal to the kernel; never throws.

struct ccLineScanFitResult {
    clnsc_lineScanCameraUnconstrainedCalibrationParams camera;
    double rms;       // RMS image residual, pixels
    double maxError;  // largest image residual, pixels
};

// image[i] <-> client[i], n pairs. useDistance: distance is the known distance from the camera
// to the target. Returns the statuses of clnsc_xformLineScan_initPoints (except the size
// mismatch, which the callers check); *result is written only on success.
int32_t cfFitLineScanCamera(const cmath_vect* image, const cmath_vect* client, std::size_t n,
                            bool useDistance, double distance, ccLineScanFitResult* result);

/*
 * Maps three status codes of the line-scan calibration to typed exceptions and returns normally
 * for any other value, success included.
 */
#include "ccal/errors/line_scan_status_converter.h"

#include "ccal/line_scan_camera_errors.h"
#include "platform/base/exception.h"

void cfConvertLineScanCalibrationStatus(std::int32_t status) {
    // These codes have the top bit set, so they arrive as negative numbers: -2147479552 becomes
    // 0x80001000.
    switch (static_cast<std::uint32_t>(status)) {
        case 0x80001000u:
            throw ccCalibrateLineScanCameraDefs::BadParams(
                L"imagePoints.size() != physicalPoints.size()");
        case 0x80001001u:
            throw ccCalibrateLineScanCameraDefs::InsufficientPoints(L"imagePoints.size() < 4");
        case 0x80001002u:
            throw ccMathError::Singular(
                L"singular matrix: the points do not determine the line-scan camera");
        default:
            return;
    }
}

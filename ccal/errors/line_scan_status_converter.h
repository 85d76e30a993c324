#pragma once

#include <cstdint>

// Turns the line-scan calibration kernel's failure statuses into the library's exceptions; it is
// registered for status range 128 (0x80001000-0x8000101F) when the library loads. Statuses are
// compared as 32-bit values:
//  - 0x80001000: ccCalibrateLineScanCameraDefs::BadParams
//    "imagePoints.size() != physicalPoints.size()";
//  - 0x80001001: ccCalibrateLineScanCameraDefs::InsufficientPoints "imagePoints.size() < 4";
//  - 0x80001002: ccMathError::Singular
//    "singular matrix: the points do not determine the line-scan camera".
// Any other status returns, leaving it to the platform's own handling.
void cfConvertLineScanCalibrationStatus(std::int32_t status);

// The range the converter is registered for.
inline constexpr long ccLineScanCalibrationStatusRange = 128;

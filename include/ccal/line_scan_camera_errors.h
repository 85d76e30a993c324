#pragma once

#include <cstdint>

#include "ccal/error_family.h"

// Errors and options of the line-scan camera calibration.
//   BadParams           0x1000B400  invalid options, or image and physical lists of different
//                                   length (kernel status 0x80001000)
//   InsufficientPoints  0x1000B401  fewer than 4 correspondences (kernel status 0x80001001)
class CCAL_API ccCalibrateLineScanCameraDefs {
  public:
    CCAL_ERROR_FAMILY_SCOPE(ccCalibrateLineScanCameraDefs)

    // How the calibration treats the client Y axis. Only 0 and 1 are meaningful; the underlying
    // type is a fixed 32 bits so that any stored value loads unchanged.
    enum CalibrationYAxisAdjustmentMode : std::uint32_t {
        // The client frame keeps the target's axes.
        eCalibrationYAxisAdjustmentNone = 0,
        // The client Y axis is re-expressed along the scanner motion.
        eCalibrationYAxisAdjustmentAlignToScannerMotion = 1,
    };

    CCAL_ERRORS_BASE_CLASS
    CCAL_ERROR_LEAF(BadParams)
    CCAL_ERROR_LEAF(InsufficientPoints)
};

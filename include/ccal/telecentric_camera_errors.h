#pragma once

#include "ccal/error_family.h"

// Errors of the telecentric camera calibration.
//   BadParams          0x1000B600  invalid options or data
//   InsufficientPoses  0x1000B601  fewer poses than the calibration needs
class CCAL_API ccCalibrateTelecentricCameraDefs {
  public:
    CCAL_ERROR_FAMILY_SCOPE(ccCalibrateTelecentricCameraDefs)
    CCAL_ERRORS_BASE_CLASS
    CCAL_ERROR_LEAF(BadParams)
    CCAL_ERROR_LEAF(InsufficientPoses)
};

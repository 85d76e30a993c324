#pragma once

#include "ccal/error_family.h"

// Errors of the telecentric calibration's inputs.
//   BadParams              0x1000AE40  invalid correspondences, poses or options
//   TooFewCorrespondences  0x1000AE41  (raised by no operation of this library)
class CCAL_API cc_TelecentricCalibrationDefs {
  public:
    CCAL_ERROR_FAMILY_SCOPE(cc_TelecentricCalibrationDefs)
    CCAL_ERRORS_BASE_CLASS
    CCAL_ERROR_LEAF(BadParams)
    CCAL_ERROR_LEAF(TooFewCorrespondences)
};

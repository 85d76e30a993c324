#pragma once

#include "ccal/error_family.h"

// Errors of the multi-camera calibration and the rig pose estimation.
//   BadParams              0x1000AE80  invalid input to the rig pose estimation
//   NotImplemented         0x1000AE81  (raised by no operation of this library)
//   TooFewCorrespondences  0x1000AE82  (raised by no operation of this library)
class CCAL_API cc_MulticameraCalibrationDefs {
  public:
    CCAL_ERROR_FAMILY_SCOPE(cc_MulticameraCalibrationDefs)
    CCAL_ERRORS_BASE_CLASS
    CCAL_ERROR_LEAF(BadParams)
    CCAL_ERROR_LEAF(NotImplemented)
    CCAL_ERROR_LEAF(TooFewCorrespondences)
};

/*
 * Generates the line-scan camera calibration exceptions, BadParams as 0x1000B400 and
 * InsufficientPoints as 0x1000B401.
 */
#include "ccal/line_scan_camera_errors.h"

#include "ccal/errors/error_family_definitions.h"

CCAL_DEFINE_ERRORS_BASE(ccCalibrateLineScanCameraDefs)
CCAL_DEFINE_ERROR_LEAF(ccCalibrateLineScanCameraDefs, BadParams, 0x1000B400)
CCAL_DEFINE_ERROR_LEAF(ccCalibrateLineScanCameraDefs, InsufficientPoints, 0x1000B401)

/*
 * Generates the telecentric camera calibration exceptions, BadParams as 0x1000B600 and
 * InsufficientPoses as 0x1000B601.
 */
#include "ccal/telecentric_camera_errors.h"

#include "ccal/errors/error_family_definitions.h"

CCAL_DEFINE_ERRORS_BASE(ccCalibrateTelecentricCameraDefs)
CCAL_DEFINE_ERROR_LEAF(ccCalibrateTelecentricCameraDefs, BadParams, 0x1000B600)
CCAL_DEFINE_ERROR_LEAF(ccCalibrateTelecentricCameraDefs, InsufficientPoses, 0x1000B601)

/*
 * Generates the telecentric calibration exceptions, BadParams as 0x1000AE40 and
 * TooFewCorrespondences as 0x1000AE41.
 */
#include "ccal/telecentric_errors.h"

#include "ccal/errors/error_family_definitions.h"

CCAL_DEFINE_ERRORS_BASE(cc_TelecentricCalibrationDefs)
CCAL_DEFINE_ERROR_LEAF(cc_TelecentricCalibrationDefs, BadParams, 0x1000AE40)
CCAL_DEFINE_ERROR_LEAF(cc_TelecentricCalibrationDefs, TooFewCorrespondences, 0x1000AE41)

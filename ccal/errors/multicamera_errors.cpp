/*
 * Generates the multicamera calibration exceptions, a base and three leaves numbered from
 * 0x1000AE80 to 0x1000AE82.
 */
#include "ccal/multicamera_errors.h"

#include "ccal/errors/error_family_definitions.h"

CCAL_DEFINE_ERRORS_BASE(cc_MulticameraCalibrationDefs)
CCAL_DEFINE_ERROR_LEAF(cc_MulticameraCalibrationDefs, BadParams, 0x1000AE80)
CCAL_DEFINE_ERROR_LEAF(cc_MulticameraCalibrationDefs, NotImplemented, 0x1000AE81)
CCAL_DEFINE_ERROR_LEAF(cc_MulticameraCalibrationDefs, TooFewCorrespondences, 0x1000AE82)

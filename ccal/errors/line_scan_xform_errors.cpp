/*
 * Generates the line-scan transform's exceptions; here InsufficientPoints has the lower number,
 * 0x1000AA00.
 */
#include "ccal/line_scan_xform_errors.h"

#include "ccal/errors/error_family_definitions.h"

CCAL_DEFINE_ERRORS_BASE(cc2XformLineScanDefs)
CCAL_DEFINE_ERROR_LEAF(cc2XformLineScanDefs, InsufficientPoints, 0x1000AA00)
CCAL_DEFINE_ERROR_LEAF(cc2XformLineScanDefs, BadParams, 0x1000AA01)

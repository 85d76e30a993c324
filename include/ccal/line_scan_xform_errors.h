#pragma once

#include "ccal/error_family.h"

// Errors of the line-scan 2D transform. Here InsufficientPoints has the lower number.
//   InsufficientPoints  0x1000AA00  a fit from fewer than 4 point pairs
//   BadParams           0x1000AA01  invalid input, such as point lists of different length
class CCAL_API cc2XformLineScanDefs {
  public:
    CCAL_ERROR_FAMILY_SCOPE(cc2XformLineScanDefs)
    CCAL_ERRORS_BASE_CLASS
    CCAL_ERROR_LEAF(BadParams)
    CCAL_ERROR_LEAF(InsufficientPoints)
};

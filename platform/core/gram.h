#pragma once

#include "platform/base/export.h"

// Sums of outer products, the Gauss-Newton normal matrices of one parameter block.
//
// cfAddGram adds G^T G = sum_k g_k g_k^T to the upper triangle (row-major, m x m) of sum, where
// the rows g_k of G are count vectors of m values, row-major. The lower triangle of sum is left
// as it is. Blocked and vectorised: the cost is about count m^2 / 2 multiply-adds at the speed
// of a matrix product, not of a loop per row. count 0 adds nothing; m must be positive and
// values finite (the callers' data is validated).
CC_PLATFORM_API void cfAddGram(const double* rows, long count, long m, double* sum);

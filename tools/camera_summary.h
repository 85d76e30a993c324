#pragma once

#include <string>

#include "ccal/ccal.h"

// One line per camera for the report, every number with its unit: focal lengths, principal
// point and skew in pixels; the distortion parameters by name (they act on Z = 1 coordinates,
// so have no unit); the centre of expansion in pixels, with its Z = 1 value beside it.
std::string cfDescribeIntrinsics(const ccPhysicalAtZEquals1FromImageParams& model);

// The centre of expansion of a model in pixels: the Z = 1 point through the linear part of the
// model ([[fx, skew], [0, fy]] c + principal point).
ccVector<2> cfCentreOfExpansionPixels(const ccPhysicalAtZEquals1FromImageParams& model);

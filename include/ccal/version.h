#pragma once

#include "ccal/export.h"

// The library's version as "major.minor.patch".
CCAL_API const char* cfCcalVersion();

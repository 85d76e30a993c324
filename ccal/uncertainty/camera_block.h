#pragma once

#include <string>
#include <vector>

#include "ccal/calibration_uncertainty.h"

// A block of camera 0's parameters starting at column `start`.
inline ccParameterBlock cfCameraBlock(ccParameterBlockKind kind, size_t start,
                                      std::vector<std::string> names) {
    ccParameterBlock block;
    block.kind = kind;
    block.camera = 0;
    block.start = start;
    block.names = std::move(names);
    return block;
}

#pragma once

#include <vector>

#include "platform/base/vector.h"
#include "platform/base/xform.h"

// How the image-normalising transform scales the two axes.
enum class ccImageNormalizationMode {
    ePerAxis,   // each axis by three of its own standard deviations
    eAveraged,  // both axes by three times the mean of the two standard deviations
};

// The transform from image coordinates to normalised coordinates that centres the points on
// their mean (mx, my) and divides by three standard deviations (population, ccStatistics):
// p -> ((px - mx) / scaleX, (py - my) / scaleY). Solvers work in these coordinates so that
// their unknowns are of order one whatever the image size.
// The identity when the scales give no invertible map: an empty list, a zero spread (one point;
// in per-axis mode also points on a line parallel to an axis), or a non-finite determinant. A
// non-finite coordinate raises ccStatistics' ccInvariantFailure.
ccXform<2> cfImageNormalizingXform(const std::vector<ccVector<2>>& points,
                                   ccImageNormalizationMode mode);

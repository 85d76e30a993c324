#pragma once

#include <vector>

#include "ccal/single_camera.h"
#include "platform/base/xform.h"
#include "platform/core/crsp_pair.h"

// The checks of the exported single-camera entry points. Each throws ccInvariantFailure with the
// violated condition as its message and returns normally otherwise.

// Every image coordinate, world coordinate and weight of V is finite ("correspondences contain a
// non-finite value") and no weight is negative ("correspondences contain a negative weight").
void cfRequireValidCorrespondences(const std::vector<ccWeightedCorrespondence2D3D>& V);

// Every point and weight of the plates and every element of the plate transforms is finite, no
// plate weight is negative, and there is a transform for every plate: "plateXforms.size() <
// plates.size()", "plates contain a non-finite value", "plates contain a negative weight",
// "plateXforms contain a non-finite value".
void cfRequireUsablePlates(const std::vector<std::vector<ccCrspPairWeighted>>& plates,
                           const std::vector<ccXform<3>>& plateXforms);

// The start of a refinement: a model the library interprets ("invalid distortion model"), at
// least as many distortion parameters as the model needs, and finite values throughout
// ("start is not finite").
void cfRequireUsableStart(const ccCameraCalibrationParams& start);

#pragma once

#include "platform/core/calib2.h"

// What the solvers need to know about a distortion model, in one table: how many coefficients
// it has, whether a centre of expansion comes with them, and how its calibration error is
// differentiated. A solver asks the table; it does not switch over the model.

// How the image-side error of a model is weighted to first order (cfIntrinsicErrorWeights):
// by the inverse squared scales, by -1 (the central-difference error), or not at all (the model
// measures another error).
enum class ccFirstOrderErrorWeights { eInverseSquaredScale, eMinusOne, eNone };

struct ccDistortionTraits {
    // One of the seven models the library interprets (the others have no entries below).
    bool libraryModel = false;
    // The number of distortion coefficients, without the centre (lensDistParamsSize).
    int coefficients = 0;
    // Whether the model has a centre of expansion.
    bool hasCentre = false;
    // Whether the plate-rig solvers differentiate its error analytically (point-ray terms)
    // rather than by finite differences of the whole image error.
    bool analyticImageError = false;
    // Whether the model's warp has a distortion formula (eNoDistortion is the linear part alone).
    bool distorts = false;
    ccFirstOrderErrorWeights firstOrderWeights = ccFirstOrderErrorWeights::eNone;
};

// The traits of a model; a model outside the seven gets the all-false record (0 coefficients).
const ccDistortionTraits& cfDistortionTraits(cc2XformCalib2Defs::ccCalib2DistortionModel model);

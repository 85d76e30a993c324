#pragma once

#include <vector>

#include "ccal/camera_model.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "platform/core/vector.h"

// The image-side derivatives of a calibration error with respect to one camera's intrinsic
// values (cfIntrinsicErrorDerivatives), for one observation or summed over many with +=.
struct ccIntrinsicGradient {
    double translationX = 0.0;
    double translationY = 0.0;
    double scaleX = 0.0;
    double scaleY = 0.0;
    // The common scale of the uniform-scale model: 0.5 (d/dscale x + d/dscale y) per observation.
    double uniformScale = 0.0;
    double skew = 0.0;
    double centreX = 0.0;
    double centreY = 0.0;
    std::vector<double> coefficients;

    explicit ccIntrinsicGradient(int coefficientCount = 0)
        : coefficients(static_cast<size_t>(coefficientCount), 0.0) {}
    ccIntrinsicGradient& operator+=(const ccIntrinsicGradient& d);
    // Into camera block `block` of a layout with free intrinsics: the translation, the scale(s)
    // and skew, the centre where the block has one, the coefficients.
    void writeBlock(const ccPlateRigLayout& layout, double* block) const;
};

// One observation's gradient (image point u, its posed plate point's projection q at Z = 1,
// weight w) into d, every entry reset first, and the observed ray at Z = 1 (warpPoint(u)), as
// cfIntrinsicErrorDerivativesAndRay gives them. d must hold the model's coefficient count.
ccVector<2> cfIntrinsicGradientAndRay(const ccPhysicalAtZEquals1FromImageParams& model,
                                      const ccVector<2>& u, const ccVector<2>& q, double w,
                                      ccIntrinsicGradient& d);

#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "ccal/camera_model.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/singlecam/point_ray_terms.h"
#include "platform/base/vector.h"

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
    // Inline: it runs once per observation of every analytic evaluation.
    ccIntrinsicGradient& operator+=(const ccIntrinsicGradient& d) {
        for (size_t c = 0; c < coefficients.size(); ++c) {
            coefficients[c] += d.coefficients[c];
        }
        centreX += d.centreX;
        centreY += d.centreY;
        translationX += d.translationX;
        translationY += d.translationY;
        scaleX += d.scaleX;
        scaleY += d.scaleY;
        uniformScale += d.uniformScale;
        skew += d.skew;
        return *this;
    }
    // Into camera block `block` of a layout with free intrinsics: the translation, the scale(s)
    // and skew, the centre where the block has one, the coefficients.
    void writeBlock(const ccPlateRigLayout& layout, double* block) const;
};

// One observation's gradient (image point u, its posed plate point's projection q at Z = 1,
// weight w) into d, every entry reset first, and the observed ray at Z = 1 (warpPoint(u)), as
// cfIntrinsicErrorDerivativesAndRay gives them. d must hold the model's coefficient count.
// Inline: it runs once per observation of every analytic evaluation.
inline ccVector<2> cfIntrinsicGradientAndRay(const ccPhysicalAtZEquals1FromImageParams& model,
                                             const ccVector<2>& u, const ccVector<2>& q, double w,
                                             ccIntrinsicGradient& d) {
    std::fill(d.coefficients.begin(), d.coefficients.end(), 0.0);
    d.centreX = d.centreY = d.translationX = d.translationY = 0.0;
    d.scaleX = d.scaleY = d.skew = 0.0;
    const ccVector<2> ray = cfIntrinsicErrorDerivativesAndRay(
        model, u, q, w, d.coefficients, d.centreX, d.centreY, d.translationX, d.translationY,
        d.scaleX, d.scaleY, d.skew);
    d.uniformScale = 0.5 * (d.scaleX + d.scaleY);
    return ray;
}

#include "ccal/platerig/intrinsic_gradient.h"

#include <algorithm>
#include <cstddef>

#include "ccal/singlecam/point_ray_terms.h"

ccIntrinsicGradient& ccIntrinsicGradient::operator+=(const ccIntrinsicGradient& d) {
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

void ccIntrinsicGradient::writeBlock(const ccPlateRigLayout& layout, double* p) const {
    p[0] = translationX;
    p[1] = translationY;
    if (layout.uniformScale) {
        p[2] = uniformScale;
    } else {
        p[2] = scaleX;
        p[3] = scaleY;
        p[4] = skew;
    }
    if (layout.hasCentre) {
        p[layout.centreOffset()] = centreX;
        p[layout.centreOffset() + 1] = centreY;
    }
    for (int c = 0; c < layout.coefficients; ++c) {
        p[layout.coefficientOffset() + c] = coefficients[static_cast<size_t>(c)];
    }
}

ccVector<2> cfIntrinsicGradientAndRay(const ccPhysicalAtZEquals1FromImageParams& model,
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

/*
 * Copies one camera's intrinsic gradient into its parameter block, using the slots that
 * ccPlateRig::unpackIntrinsics reads; with a uniform scale, slot 2 holds the common scale and skew
 * is not written.
 */
#include "ccal/platerig/intrinsic_gradient.h"

#include <cstddef>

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

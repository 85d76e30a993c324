#include "ccal/platerig/sin_tan_gauge.h"

#include <cmath>

#include "platform/base/exception.h"

void cfPlateRigSinTanGauge(const ccPlateRigLayout& layout, const ccNMMatrix& x, ccNMMatrix& V) {
    if (layout.model != cc2XformCalib2Defs::eSinTan || !layout.freeIntrinsics) {
        throw ccInvariantFailure(L"the sine-tangent gauge needs free sine-tangent intrinsics");
    }
    if (x.rows() != layout.n || x.cols() != 1) {
        throw ccInvariantFailure(L"x does not have the layout's length");
    }
    V.resize(layout.n, layout.nCameras);
    V.fill(0.0);
    for (long i = 0; i < layout.nCameras; ++i) {
        const long b = layout.cameraBlock(i);
        const long centre = b + layout.centreOffset();
        const long coefficients = b + layout.coefficientOffset();
        V(b, i) = x(b, 0) - x(centre, 0);
        V(b + 1, i) = x(b + 1, 0) - x(centre + 1, 0);
        V(b + 2, i) = x(b + 2, 0);
        if (!layout.uniformScale) {
            V(b + 3, i) = x(b + 3, 0);
            V(b + 4, i) = x(b + 4, 0);
        }
        V(coefficients, i) = x(coefficients, 0);
        V(coefficients + 2, i) = x(coefficients + 2, 0);
    }
}

void cfPlateRigSinTanLimit(const ccPlateRigLayout& layout, const ccNMMatrix& x, double factor,
                           ccNMMatrix& out) {
    if (layout.model != cc2XformCalib2Defs::eSinTan || !layout.freeIntrinsics) {
        throw ccInvariantFailure(L"the sine-tangent limit needs free sine-tangent intrinsics");
    }
    if (x.rows() != layout.n || x.cols() != 1) {
        throw ccInvariantFailure(L"x does not have the layout's length");
    }
    if (!(factor > 1.0 && std::isfinite(factor))) {
        throw ccInvariantFailure(L"the limit's factor is not finite and above 1");
    }
    out = x;
    for (long i = 0; i < layout.nCameras; ++i) {
        const long k = layout.cameraBlock(i) + layout.coefficientOffset();
        const double a = x(k, 0);
        const double b = x(k + 1, 0);
        const double c = x(k + 2, 0);
        const double d = x(k + 3, 0);
        // a tan(t / b) = (a / b) t + (a / b^3) t^3 / 3 + ..., c sin(t / d) = (c / d) t -
        // (c / d^3) t^3 / 6 + ...: the t^3 coefficient over 1/3 that the tangent takes.
        const double slope = a / b;
        const double cubic =
            a / (b * b * b) - c / (2.0 * d * d * d) * (1.0 - 1.0 / (factor * factor));
        const double b2 = slope / cubic;
        if (std::isfinite(b2) && b2 > 0.0) {
            const double bNew = std::copysign(std::sqrt(b2), b);
            out(k + 1, 0) = bNew;
            out(k, 0) = slope * bNew;
        }
        out(k + 2, 0) = c * factor;
        out(k + 3, 0) = d * factor;
    }
}

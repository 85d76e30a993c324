#include "ccal/platerig/sin_tan_gauge.h"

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

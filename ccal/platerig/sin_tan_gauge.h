#pragma once

#include "ccal/platerig/plate_rig_layout.h"
#include "platform/base/nm_matrix.h"

// The scale gauge of the sine-tangent model in a plate-rig parameter vector. Scaling a camera's
// mapping rho = a tan(t / b) + c sin(t / d) by l (a -> l a, c -> l c) scales its distortion map
// about the centre, and the linear part undoes it exactly (scales and skew -> l times, translation
// t -> l t + (1 - l) centre): the image error does not change. V (resized to n x nCameras) gets,
// in column i, the tangent of that family at x in camera i's block (translation - centre, the
// scales, the skew, a and c; every other entry 0.0). x of another length than layout.n, or a
// layout of another model or with fixed intrinsics: ccInvariantFailure.
void cfPlateRigSinTanGauge(const ccPlateRigLayout& layout, const ccNMMatrix& x, ccNMMatrix& V);

// The sine-tangent mapping near its linear limit. c sin(t / d) tends to (c / d) t as d grows
// without bound, and a fit to a lens the model cannot follow may want that limit: its d then
// creeps up step by step while the error falls ever more slowly. out (resized to x's shape) is x
// with every camera's c and d multiplied by factor (c / d kept) and a, b moved so that
// a tan(t / b) keeps the slope a / b and takes over the change of the t^3 term of the sine,
// where that is possible (a positive t^3 coefficient left for the tangent; else a, b stay).
// factor <= 1 or not finite, or a layout as cfPlateRigSinTanGauge refuses: ccInvariantFailure.
void cfPlateRigSinTanLimit(const ccPlateRigLayout& layout, const ccNMMatrix& x, double factor,
                           ccNMMatrix& out);

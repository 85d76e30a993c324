#pragma once

#include <cstdint>
#include <vector>

#include "ccal/platerig/plate_rig.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/plate_rig_views.h"
#include "platform/base/nm_matrix.h"

// The finite-difference evaluation of a plate-rig problem: for every parameter p whose
// observations the selection shares, y[p] = (E(x + h e_p) - E(x - h e_p)) / h of the weighted
// squared image error E over the observations they share; every other y[p] is 0.0. Divided by
// h rather than 2h: twice the derivative, which has the same zero.
//
// x (n values) is moved in place and restored; moved(owner) is called after every change of
// x[p] with the owner of p (to unpack its block), error(shared) returns E at the current x over
// the shared observations.
template <class Moved, class Error>
void cfImageErrorDifferences(const ccPlateRigLayout& layout, const ccPlateRigSelection& selection,
                             double step, double* x, double* y, Moved&& moved, Error&& error) {
    for (long p = 0; p < layout.n; ++p) {
        const ccPlateRigSelection owner = layout.ownerOf(p);
        y[p] = 0.0;
        if (!selection.shares(owner)) {
            continue;
        }
        const ccPlateRigSelection shared = selection.narrowedTo(owner);
        const double x0 = x[p];
        x[p] = x0 - step;
        moved(owner);
        const double eMinus = error(shared);
        x[p] = x0 + step;
        moved(owner);
        const double ePlus = error(shared);
        x[p] = x0;
        moved(owner);
        y[p] = (ePlus - eMinus) / step;
    }
}

// The weighted squared image error sum w |u - u_hat|^2 (no normalisation, no square root) of
// the selected observations of a rig, u_hat the posed plate point through its camera's
// invWarpPoint; a point at depth 0 projects to (0, 0). The views must fit the rig.
double cfPlateRigImageError(const ccPlateRig& rig, const ccPlateRigViews& zViews,
                            const ccPlateRigViews& aViews, const ccPlateRigSelection& selection);

// The finite-difference evaluation at x (step 1e-8) of the image error over the selected
// observations, for the rig unpacked under the unit-value indices and heights: only parameter
// p's block of the rig is unpacked again for each difference. Polls csys_attention_check first
// and returns its negative status; otherwise CSYS_STATUS_OK.
int32_t cfPlateRigImageErrorDifferences(const ccPlateRigLayout& layout, const ccNMMatrix& x,
                                        const std::vector<long>& cameraUnitValIndices,
                                        const std::vector<long>& arbitraryUnitValIndices,
                                        const std::vector<double>& heights,
                                        const ccPlateRigViews& zViews,
                                        const ccPlateRigViews& aViews,
                                        const ccPlateRigSelection& selection, double* y);

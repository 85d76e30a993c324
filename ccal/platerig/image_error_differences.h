#pragma once

#include "ccal/platerig/plate_rig_layout.h"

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

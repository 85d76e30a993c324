#pragma once

#include "ccal/platerig/plate_rig.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/plate_rig_views.h"
#include "platform/base/nm_matrix.h"

// The Gauss-Newton Jacobian of a plate-rig evaluation at the rig (ccGaussNewtonObservation; of
// the image error when `image`, the finite-difference evaluation's, else of the error at Z = 1,
// the analytic one's): J (resized to n x n) gets, for every observation of camera i on a plate,
// its terms in the rows and columns of camera i's block and of the plate's; every other entry is
// exactly 0.0 (the block-arrow pattern the refinements declare). Where the residuals vanish it is
// the Jacobian that finite differences of the evaluation approach. With rayError (and not image)
// it is that of the gradient of the ray error in pixel units (ccPlateRigObjective::eRayError).
void cfPlateRigGaussNewtonJacobian(const ccPlateRigLayout& layout, const ccPlateRig& rig,
                                   const ccPlateRigViews& zViews, const ccPlateRigViews& aViews,
                                   bool image, ccNMMatrix& J, bool rayError = false);

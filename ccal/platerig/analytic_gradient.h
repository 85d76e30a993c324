#pragma once

#include <cstdint>

#include "ccal/platerig/plate_rig.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/plate_rig_views.h"

// The analytic evaluation of a plate-rig problem with free intrinsics (the models whose
// traits say analyticImageError): y (the layout's n values) is the gradient of the calibration
// error at the rig (whose plate matrices it does not read). A camera's entries are the image-side
// intrinsic derivatives of its observations (ccIntrinsicGradient) and the pose derivatives of the
// weighted Z = 1 errors of the posed plate points against their observed rays (the point-ray terms:
// two planes through each ray); each plate's entries come from the same terms folded into one
// accumulator per plate that every camera's observations of it feed. Only the selected observations
// are visited; the entries of the cameras and plates not visited are exactly 0.0. Observations
// within 1e-15 of their camera's focal plane carry no usable ray and are left out. A camera's
// pose terms are added in one batch (ccPointRayBatch) for the whole evaluation.

// Polls csys_attention_check first and returns its negative status; otherwise CSYS_STATUS_OK.
// Kernel failures through cfThrowExceptionOnFailure.
int32_t cfPlateRigAnalyticGradient(const ccPlateRigLayout& layout, const ccPlateRig& rig,
                                   const ccPlateRigViews& zViews, const ccPlateRigViews& aViews,
                                   const ccPlateRigSelection& selection, double* y);

#pragma once

#include "ccal/camera_model.h"
#include "platform/core/matrix.h"
#include "platform/core/vector.h"

// The image point of a Z = 1 point under an intrinsic model, invWarpPoint(q), with its exact
// derivatives: the distortion map differentiated in closed form (eSinTan, eLensDistData,
// eRadial2ParamProjection, eNoDistortion) or, where it is the inverse of a polynomial
// (eRadial2Param), implicitly (ccal_xformCalib2_inv2ParamRadialDerivatives_), then the chain
// through the inverse of the linear part.
//
// dImage (n + 7 vectors, n = lensDistParamsSize) holds the derivatives with respect to the
// distortion parameters in order, then centre x, centre y, translation x, translation y, scale x,
// scale y and skew, as cfInvWarpPointDerivatives orders them (a model without a centre has zero
// centre entries); dImageDq the derivatives with respect to q (column j: d/dq_j). Returns false,
// writing nothing, for the models it does not cover (the caller then takes central differences).
// A model whose scales multiply to 0 maps every point to (0, 0) and has zero derivatives, as
// invWarpPoint does. Kernel failures are raised; lensDistParams shorter than the model needs:
// ccInvariantFailure. Allocates nothing.
bool cfImagePointDerivatives(const ccPhysicalAtZEquals1FromImageParams& model, const ccVector<2>& q,
                             ccVector<2>& image, ccVector<2>* dImage, ccMatrix<2>& dImageDq);

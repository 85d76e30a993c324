#pragma once

#include "ccal/camera_model.h"
#include "platform/base/matrix.h"
#include "platform/base/vector.h"
#include "platform/kernel/distortion_inverse.h"

// The image point of a Z = 1 point under an intrinsic model, invWarpPoint(q), with its exact
// derivatives: the distortion map differentiated in closed form (eSinTan, eLensDistData,
// eRadial2ParamProjection, eNoDistortion) or, where it is the inverse of a polynomial
// (eRadial2Param), implicitly (ccal_xformCalib2_inv2ParamRadialDerivatives_); for the ray-space
// models (eRadial1Param, eRadialXY2Param), whose warp image -> Z = 1 is the closed form and whose
// image point a numerical inverse, implicitly from that warp (di = (dW/di)^-1 (dq - dW/dtheta
// dtheta), the point polished by Newton steps on W(i) = q); then the chain through the inverse
// of the linear part.
//
// dImage (n + 7 vectors, n = lensDistParamsSize) holds the derivatives with respect to the
// distortion parameters in order, then centre x, centre y, translation x, translation y, scale x,
// scale y and skew, as cfInvWarpPointDerivatives orders them (a model without a centre has zero
// centre entries); dImageDq the derivatives with respect to q (column j: d/dq_j). Returns false,
// writing nothing, for the models it does not cover (the caller then takes central differences).
// A model whose scales multiply to 0 maps every point to (0, 0) and has zero derivatives, as
// invWarpPoint does. Kernel failures are raised; lensDistParams shorter than the model needs:
// ccInvariantFailure. Allocates nothing.
// radial, when not null, is the eRadial2Param inverse prepared for the model's coefficients
// (ccal_xformCalib2_radial2InversePrepare), for a caller that maps many points under one model.
bool cfImagePointDerivatives(const ccPhysicalAtZEquals1FromImageParams& model, const ccVector<2>& q,
                             ccVector<2>& image, ccVector<2>* dImage, ccMatrix<2>& dImageDq,
                             const ccal_xformCalib2_radial2Inverse* radial = nullptr);

// The other direction, warpPoint(i) (image -> Z = 1), with its exact derivatives: the inverse of
// the distortion map differentiated implicitly, D(z) = L(i) giving dz = P^-1 (dL - dD) with P the
// distortion map's Jacobian at z (the radial inverse's dg/dr = 1 / f'(g), dg/dk = -g^(2k+1) /
// f'(g) in the case of eRadial2ParamProjection, the lens-data and sine-tangent inverses alike).
// dWarp (n + 7 vectors) in the order of cfWarpPointDerivatives. Covers the models
// cfImagePointDerivatives covers (false, writing nothing, for the others); a P that cannot be
// inverted (past a fold of the map) gives non-finite derivatives. Kernel failures are raised.
bool cfWarpPointDerivativesExact(const ccPhysicalAtZEquals1FromImageParams& model,
                                 const ccVector<2>& i, ccVector<2>& warp, ccVector<2>* dWarp);

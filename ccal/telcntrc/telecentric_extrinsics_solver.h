#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/nm_matrix.h"
#include "platform/base/solver.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/calib2.h"

// The pose of a telecentric camera with known intrinsic parameters, refined in the camera plane
// of the intrinsic record: an image position mapped back through the intrinsic linear map is the
// camera-frame (Kx, Ky) of the world point it sees.

// One observation in the camera plane: q = intrinsic.invMapPoint(image), the world point
// W = pose . physical3D.
struct ccTelecentricPlaneCorrespondence {
    ccVector<2> q;
    ccVector<3> world;
};

// The pose of a parameter vector x (5 x 1): the rotation of the quaternion whose component at
// unitValIndex is 1 and whose three other components, in ascending index order, are x0, x1, x2;
// the translation (x3, x4, 0). The translation along the viewing direction is not a parameter:
// a telecentric image does not see it.
ccXform<3> cfTelecentricPoseFromVector(const ccNMMatrix& x, long unitValIndex);

// sum |q - ((T W).x, (T W).y)|^2 over the observations, in the camera plane's units squared.
double cfTelecentricPlaneSquaredError(const std::vector<ccTelecentricPlaneCorrespondence>& data,
                                      const ccXform<3>& T);

// The starting pose for the known-intrinsics calibration, from the fitted affine map T (world ->
// image): R = cfTelecentricRotation(T's matrix); E0 = inverse(K3) . (R, T's translation), K3
// the intrinsic linear map lifted to 3D; the rotation R0 whose rows are the unit columns of E0's
// inverse matrix (orthonormal when the skew is 0, otherwise the refinement takes its nearest
// rotation), and E0's translation. With identity intrinsics R0 == R. Throws ccMathError::Singular
// for a map cfTelecentricRotation rejects or a singular intrinsic scale.
ccXform<3> cfTelecentricKnownIntrinsicsStart(const ccXform<3>& T,
                                             const ccCalib2ParamsIntrinsic& intrinsic);

// Levenberg-Marquardt on the five pose parameters of cfTelecentricPoseFromVector. Its function is
// twice the gradient of cfTelecentricPlaneSquaredError by central differences (step 1e-8), which
// the base drives to zero; it polls the stop request (ccOperationCancelled) at every evaluation.
// Run with nVars = nFuncs = 5, tolF = tolX = 1e-12, 300 iterations, 15 damping increases,
// lambda0 0.01, finite-difference step 1e-8, lambdaMax 1e20, no Marquardt scaling, no
// per-parameter evaluation. Unweighted: every observation counts alike.
class cc3DTelecentricExtrinsicsSolver : public ccLevMarSolve {
  public:
    cc3DTelecentricExtrinsicsSolver(std::vector<ccTelecentricPlaneCorrespondence> data,
                                    int32_t unitValIndex);
    ~cc3DTelecentricExtrinsicsSolver() override;

    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override;

    const std::vector<ccTelecentricPlaneCorrespondence>& data() const { return data_; }
    int32_t unitValIndex() const { return unitValIndex_; }

  private:
    std::vector<ccTelecentricPlaneCorrespondence> data_;
    int32_t unitValIndex_;
};

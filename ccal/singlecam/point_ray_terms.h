#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "ccal/camera_model.h"
#include "platform/base/matrix.h"
#include "platform/base/vector.h"
#include "platform/core/zrotation_xform.h"
#include "platform/kernel/point_ray.h"

// The per-correspondence pieces of every calibration solver's gradient: the derivatives of one
// correspondence's error with respect to the intrinsic parameters, and its point-to-ray terms in
// a pose accumulator. A correspondence is an image point i (pixels), a world point W in the frame
// of the pose being refined and a weight w; q = (Kx/Kz, Ky/Kz), K = R W + t, is its target at
// Z = 1 under the current pose.
//
// None of these functions allocates, so a solver's evaluation costs no heap traffic per
// correspondence. Kernel failures are raised through cfThrowExceptionOnFailure; exceptions of
// warpPoint propagate.

// One correspondence's derivatives with respect to the intrinsic parameters, by model. The
// outputs are the distortion parameters (dParams, sized by the caller to at least
// lensDistParamsSize(model.distModel()), else ccInvariantFailure), then centre x, centre y,
// translation x, translation y, scale x, scale y and skew. Each model family differentiates its
// own cost, so the scale of the outputs differs between families (only their common root is
// used):
//  - eNoDistortion, eRadial1Param: the exact partial derivatives of
//    E = w (e_x^2 / sx^2 + e_y^2 / sy^2), e = warpPoint(i) - q (the Z = 1 error in about pixels).
//    eNoDistortion writes only translation, scale and skew.
//  - eLensDistData, eRadialXY2Param, eRadial2ParamProjection, eRadial2Param: central
//    differences (h = 1e-8) of warpPoint, giving w (q - warp) . d warp / dp, that is
//    -1/2 d(w |e|^2)/dp without the division by the scale; every output is written.
//  - eSinTan: derivatives of the image-side error e' = f - L(i) with f = c + rho(q) u, weighted
//    by sigma^2 = (r / rho)^2 (which is not finite when rho = 0): w sigma^2 d|e'|^2/dp for the
//    four parameters (zero beyond the angles where the tan term, |b| (pi/2 - 0.1), or the sin
//    term, |d| pi/2, turns), -2 w sigma^2 e' . dL(i)/dp for translation, scale and skew, and
//    twice w sigma^2 d|e'|^2/dc for the centre, by central differences.
//  - any other model: nothing is written.
// Outputs a model does not produce keep the caller's values.
void cfIntrinsicErrorDerivatives(const ccPhysicalAtZEquals1FromImageParams& model,
                                 const ccVector<2>& i, const ccVector<2>& q, double w,
                                 std::vector<double>& dParams, double& dCentreX, double& dCentreY,
                                 double& dTranslationX, double& dTranslationY, double& dScaleX,
                                 double& dScaleY, double& dSkew);

// cfIntrinsicErrorDerivatives, returning the observed ray at Z = 1, warpPoint(i), as well: the
// analytic models (eNoDistortion, eRadial1Param) form it for their error and hand that over
// (the same map, rounded in the order of their formula); the others return model.warpPoint(i).
// The solvers' form: eRadialXY2Param's outputs come from the exact derivatives of its map (the
// limit of the differences, without their truncation and rounding, at one map evaluation
// instead of 19), and its ray is the map as that formula rounds it.
ccVector<2> cfIntrinsicErrorDerivativesAndRay(const ccPhysicalAtZEquals1FromImageParams& model,
                                              const ccVector<2>& i, const ccVector<2>& q, double w,
                                              std::vector<double>& dParams, double& dCentreX,
                                              double& dCentreY, double& dTranslationX,
                                              double& dTranslationY, double& dScaleX,
                                              double& dScaleY, double& dSkew);

// The derivatives of warpPoint(i) with respect to the intrinsic parameters, in the order of
// cfIntrinsicErrorDerivatives: dWarp[k] for distortion parameter k < n = lensDistParamsSize, then
// dWarp[n .. n + 6] for centre x, centre y, translation x, translation y, scale x, scale y and
// skew. Exact for eNoDistortion (whose centre entries are 0), eRadial1Param and
// eRadialXY2Param, central differences (h = 1e-8) of warpPoint for every other model. dWarp must
// hold n + 7 vectors.
void cfWarpPointDerivatives(const ccPhysicalAtZEquals1FromImageParams& model, const ccVector<2>& i,
                            ccVector<2>* dWarp);

// The derivatives of the image point invWarpPoint(q) of the Z = 1 point q: dImage[k] with
// respect to the intrinsic parameters in the order of cfWarpPointDerivatives (n + 7 vectors), and
// dImageDq with respect to q (column j: d/dq_j). Central differences (h = 1e-8) for every model.
void cfInvWarpPointDerivatives(const ccPhysicalAtZEquals1FromImageParams& model,
                               const ccVector<2>& q, ccVector<2>* dImage, ccMatrix<2>& dImageDq);

// The weights c of cfIntrinsicErrorDerivatives's outputs: to first order in e = warpPoint(i) - q
// each output is w (c_x e_x d e_x/dp + c_y e_y d e_y/dp) with d e/dp the entry of
// cfWarpPointDerivatives. (2 / sx^2, 2 / sy^2) for eNoDistortion and eRadial1Param, (-1, -1) for
// the central-difference models; eSinTan measures another error and has none (ccInvariantFailure).
ccVector<2> cfIntrinsicErrorWeights(const ccPhysicalAtZEquals1FromImageParams& model);

// Adds one correspondence's point-to-ray terms to a general-pose accumulator: the squared
// distances of R W + t from the two planes through the camera centre that contain the viewing ray
// (m, 1) and the camera's y and x axes (c3d_computeBothCoordAxesPlanePerpsAndDots: normals
// (1, 0, -mx) and (0, 1, -my)), weighted by w / Kz^2 with Kz taken at the current pose (t, R)
// and held fixed. At that pose the terms are w |q - m|^2, the correspondence's error at Z = 1
// that the intrinsic derivatives measure. m is the ray's point at Z = 1 (normally warpPoint(i));
// the accumulator holds the terms as functions of the pose, so W is the untransformed point. A
// point with |Kz| <= 1e-15 adds nothing.
void cfAddPointRayTerms(const ccVector<2>& m, const ccVector<3>& W, const ccVector<3>& t,
                        const ccMatrix<3>& R, double w, c3d_ptRayGenericPoly& acc);

// Adds the same observation's terms to the accumulator of the plate that carries it: the camera's
// two planes through the ray (m, 1), as cfAddPointRayTerms adds them, carried into the world
// frame with the camera pose (R, t): n . (R X + t) = (R^T n) . X + n . t for the world point X
// of the plate point P. The camera's and the plate's terms of one observation are then one cost,
// so the camera and plate blocks of a solver's equations share their root and do not become
// nearly dependent (planes built in the world frame would weight each observation by its own
// orientation instead). weight is w / Kz^2 at the current poses. A Z-rotation plate's
// accumulator and a general plate's take the same terms.
void cfAddPlatePointRayTerms(const ccVector<2>& m, const ccVector<3>& P, const ccMatrix<3>& R,
                             const ccVector<3>& t, double weight, c3d_ptRayZRotGenericPoly& acc);
void cfAddPlatePointRayTerms(const ccVector<2>& m, const ccVector<3>& P, const ccMatrix<3>& R,
                             const ccVector<3>& t, double weight, c3d_ptRayGenericPoly& acc);

// The camera's two planes through one observed ray (m, 1), the planes both functions above add;
// an evaluation that adds an observation's terms to its camera's and to its plate's accumulator
// builds them once and hands them to a ccPointRayBatch for each.
struct ccObservedRayPlanes {
    explicit ccObservedRayPlanes(const ccVector<2>& m);
    cmath_vect3 n1;  // (1, 0, -mx)
    cmath_vect3 n2;  // (0, 1, -my)
};

// Collects the plane pairs that the functions above add to one accumulator, general-pose or
// Z-rotation, and adds them a batch at a time (c3d_ptRayGenericPoly_addPlanePairsWeighted,
// c3d_ptRayZRotGenericPoly_addPlanePairsWeighted): the same terms, summed in another order, at
// a fraction of the cost per observation. An evaluation keeps one per accumulator it fills and
// calls flush before the accumulator is read. A kernel failure is raised when its batch is added.
class ccPointRayBatch {
  public:
    explicit ccPointRayBatch(c3d_ptRayGenericPoly& acc) : acc_(&acc) {}
    explicit ccPointRayBatch(c3d_ptRayZRotGenericPoly& acc) : zAcc_(&acc) {}
    // A plate's accumulator, whichever of the two kinds is not null; with neither, nothing may
    // be added (ccInvariantFailure at the flush).
    ccPointRayBatch(c3d_ptRayZRotGenericPoly* zAcc, c3d_ptRayGenericPoly* acc)
        : acc_(zAcc == nullptr ? acc : nullptr), zAcc_(zAcc) {}
    // The terms cfAddPointRayTerms adds for the ray of planes, W and w (Kz of R W + t known to
    // the caller: |Kz| <= 1e-15 adds nothing).
    void addPointRay(const ccObservedRayPlanes& planes, const ccVector<3>& W, double Kz, double w);
    // The terms cfAddPlatePointRayTerms adds for the ray of planes, P, R, t and weight.
    void addPlatePointRay(const ccObservedRayPlanes& planes, const ccVector<3>& P,
                          const ccMatrix<3>& R, const ccVector<3>& t, double weight);
    void flush();

  private:
    static constexpr std::size_t kCapacity = 128;
    c3d_ptRayGenericPoly* acc_ = nullptr;  // at most one of the two
    c3d_ptRayZRotGenericPoly* zAcc_ = nullptr;
    std::array<c3d_ptRayPlanePair, kCapacity> pairs_;
    std::size_t count_ = 0;
};

// The exact derivatives of a Z-rotation accumulator's cost at the pose (theta radians, tx, ty,
// tz), in this order: d/dtheta, d/dtx, d/dty, d/dtz. The kernel's half-angle polynomials are
// scaled by s^2 and s, s = 1 / (1 + tan^2(theta / 2)); at theta = 0 they are returned as they are.
std::array<double, 4> cfGetZRotationPartialDerivatives(double theta, double tx, double ty,
                                                       double tz,
                                                       const c3d_ptRayZRotGenericPoly& acc);
// The same for a pose held as a cc3ZRotationXform (its angle and translation).
std::array<double, 4> cfGetZRotationPartialDerivatives(const cc3ZRotationXform& pose,
                                                       const c3d_ptRayZRotGenericPoly& acc);

#pragma once

#include <vector>

#include "ccal/camera_calibration_params.h"
#include "ccal/single_camera.h"
#include "ccal/singlecam/gauss_newton_terms.h"
#include "platform/base/nm_matrix.h"
#include "platform/base/solver.h"
#include "platform/core/kernel_vector.h"
#include "platform/kernel/containers.h"

// The two solvers that refine a complete single-camera calibration (intrinsic model, distortion
// and pose) against weighted 2D-3D correspondences. Their function maps a parameter vector x to
// the gradient y of a weighted reprojection cost (one equation per unknown); the base class
// drives y to zero with the Gauss-Newton Jacobian of y the solvers supply (one pass over the
// correspondences; see ccLevMarSolve::approximateJacobian for when it takes its numerical
// Jacobian instead). Only the root y = 0 is meaningful: the blocks of
// y are derivatives of different, equivalent costs (see cfIntrinsicErrorDerivatives) and are not
// on one scale.
//
// Parameter vector of cc3DCalibrationDistortionSolver (n x 1):
//   0, 1      cameraTranslation x, y
//   2, 3      cameraScale x, y
//   4         cameraSkew
//   5, 6, 7   the pose quaternion's free variables var1, var2, var3 (unit-value index fixed)
//   8, 9, 10  pose translation x, y, z
//   11, 12    centre of expansion x, y: eSinTan, eLensDistData, eRadial1Param, eRadialXY2Param,
//             eRadial2Param
//   13 ...    lensDistParams in order, for the same five models; from 11 for
//             eRadial2ParamProjection (no centre)
// n = 11, 14, 15, 15, 13, 17, 18 for eNoDistortion, eRadial1Param, eRadialXY2Param,
// eRadial2Param, eRadial2ParamProjection, eSinTan, eLensDistData.
// cc3DCalibrationUniformScaleZeroSkewDistortionSolver: 0, 1 translation; 2 the common scale;
// 3-5 quaternion; 6-8 pose translation; 9, 10 centre; parameters from 11 (from 9 without a
// centre); n two less.
//
// The evaluation: for eSinTan, eLensDistData, eRadial2ParamProjection and eRadial2Param, y_k is
// what (E(x + h e_k) - E(x - h e_k)) / h approaches for small h: twice the derivative of E, the
// weighted squared image error, computed exactly (cfImagePointDerivatives, one pass over the
// correspondences), and the evaluation reports 2 E as its objective (ccLevMarSolve then judges
// its steps by it; the sine-tangent gauge is held out of them). For the other models it is
// analytic: the intrinsic entries from cfIntrinsicErrorDerivatives, the pose entries from the
// point-ray accumulator (cfAddPointRayTerms, cfGetQuaternionPartialDerivatives); a
// correspondence with |Kz| <= 1e-15 contributes nothing to y. Both poll csys_attention_check once
// per evaluation and return its negative status on a stop request (y is then not filled); kernel
// failures are raised. The analytic evaluation allocates nothing per correspondence.

// The unknown count of the full solver for a model; 0 for a model outside the seven.
long cfDistortionSolverParameterCount(cc2XformCalib2Defs::ccCalib2DistortionModel m);
// The same for the uniform-scale, zero-skew solver.
long cfUniformScaleZeroSkewDistortionSolverParameterCount(
    cc2XformCalib2Defs::ccCalib2DistortionModel m);

// The sine-tangent model's scale gauge: scaling the amplitudes a and c of the radius
// a tan(t/b) + c sin(t/d) by s, the linear part's scales and skew by s, and its translation t to
// s t + (1 - s) centre maps every point as before. Writes the direction d/ds at s = 1 in the
// solver's vector x (the full layout or the uniform one) to V (n x 1): scales, skew, a, c as
// they are, translation - centre, zeros elsewhere. ccInvariantFailure when x does not have the
// eSinTan layout's length.
void cfSinTanGaugeDirection(const ccNMMatrix& x, bool uniform, ccNMMatrix& V);

// x -> calibration: a fresh default intrinsic model given the values of x, distModel(m) with the
// centre and parameters of x (eRadial2ParamProjection: centre (0, 0)), the pose quaternion
// setUsingUnitValIndex(unitValIndex, var1, var2, var3) and its translation; the option false.
// x must have the length of the model's layout (ccInvariantFailure otherwise).
void cfCameraCalibrationParamsFromVector(const ccNMMatrix& x, long unitValIndex,
                                         cc2XformCalib2Defs::ccCalib2DistortionModel m,
                                         ccCameraCalibrationParams& out);
// The uniform twin: cameraScale (x2, x2), skew 0.
void cfCameraCalibrationParamsUniformScaleZeroSkewFromVector(
    const ccNMMatrix& x, long unitValIndex, cc2XformCalib2Defs::ccCalib2DistortionModel m,
    ccCameraCalibrationParams& out);

// Calibration -> x for its own model, the inverse of the conversions above: the pose quaternion
// is rescaled to its unit-value form (largest component 1, computeUnitValIndex) and that index
// is returned in unitValIndex. Exactly lensDistParamsSize(model) parameters are packed (extra
// values are not); ccInvariantFailure("invalid distortion model") for a model outside the seven
// and ccInvariantFailure when the calibration holds fewer parameters than its model needs.
void cfCameraCalibrationParamsToVector(const ccCameraCalibrationParams& params, ccNMMatrix& x,
                                       long& unitValIndex);
// The uniform twin: the mean of the two scales at index 2, no skew.
void cfCameraCalibrationParamsUniformScaleZeroSkewToVector(const ccCameraCalibrationParams& params,
                                                           ccNMMatrix& x, long& unitValIndex);

// The Gauss-Newton Jacobian an evaluation judged by its objective computed in its own pass, and
// the x it was computed at (valid after a successful evaluation of that kind).
struct ccDistortionJacobianCache {
    ccNMMatrix x;
    ccNMMatrix J;
    bool valid = false;
    // The pass's terms, kept so that their buffers stay from one evaluation to the next.
    ccGaussNewtonObservation terms;
};

// All intrinsic parameters free.
class cc3DCalibrationDistortionSolver : public ccLevMarSolve {
  public:
    using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

    // The base solver is built with (n, n, tolF, tolX, maxIter, maxDampingIncreases, lambda0,
    // fdStep, lambdaMax, marquardtScaling, perParameterEvaluation) for the model's n. Throws
    // ccInvariantFailure("invalid distortion model") for a model outside the seven.
    cc3DCalibrationDistortionSolver(Model m, double tolF, double tolX, long maxIter,
                                    long maxDampingIncreases, double lambda0, double fdStep,
                                    double lambdaMax, bool marquardtScaling,
                                    bool perParameterEvaluation);
    // Releases the kernel vector; never throws.
    ~cc3DCalibrationDistortionSolver() override;

    // Copies the correspondences into the solver (the vector and its kernel form).
    void correspondences(const std::vector<ccWeightedCorrespondence2D3D>& crsp);
    const std::vector<ccWeightedCorrespondence2D3D>& correspondences() const {
        return correspondences_;
    }
    void initialParams(const ccCameraCalibrationParams& params) { initialParams_ = params; }
    const ccCameraCalibrationParams& initialParams() const { return initialParams_; }
    void unitValIndex(long index) { unitValIndex_ = index; }
    long unitValIndex() const { return unitValIndex_; }
    Model distModel() const { return distModel_; }
    // The image error's axis weights (a_x, a_y), (1, 1) unless set: the image-error models
    // minimise sum w (a_x e_x^2 + a_y e_y^2), so that a caller that normalised the image axes by
    // different factors (n_x, n_y) can weigh them by (n_y / n_x, n_x / n_y) and minimise the error
    // in the original pixels. Finite and positive, else ccInvariantFailure.
    void imageAxisWeights(const ccVector<2>& weights);
    const ccVector<2>& imageAxisWeights() const { return imageAxisWeights_; }
    // The ray-space models (eRadial1Param, eRadialXY2Param, and eNoDistortion) by one cost: when
    // on, the evaluation's y is the exact gradient of the ray error in pixel units
    // E = sum w (a_x e_x^2 / s_x^2 + a_y e_y^2 / s_y^2) (a the image axis weights), e =
    // warpPoint(u) - q at Z = 1 and s the
    // cameraScale (the intrinsic and the pose entries alike), it reports E as its objective
    // (ccLevMarSolve then judges its steps by it), and the Gauss-Newton Jacobian is that cost's.
    // Off by default: the evaluation described above, whose blocks differentiate different costs,
    // so that a run on it may settle where neither cost is at its minimum. No effect on the
    // image-error models.
    void rayObjective(bool on) { rayObjective_ = on; }
    bool rayObjective() const { return rayObjective_; }

    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override;

  protected:
    // The Gauss-Newton Jacobian of the evaluation (ccGaussNewtonObservation), kept for the
    // central-difference models; a stop request is returned as its status, any other failure as
    // no approximation (the run takes its finite differences). An evaluation judged by its
    // objective (the image error, or the ray error with rayObjective) forms it in its own pass:
    // at the x of the last such evaluation it is that pass's, bit for bit the same.
    long approximateJacobian(const ccNMMatrix& x, const ccNMMatrix& y, ccNMMatrix& J) override;
    // eSinTan: the scale gauge the model shares with the linear part (see
    // cfSinTanGaugeDirection); no direction for the other models.
    long gaugeDirections(const ccNMMatrix& x, ccNMMatrix& V) const override;

  private:
    std::vector<ccWeightedCorrespondence2D3D> correspondences_;
    ccCameraCalibrationParams initialParams_;
    long unitValIndex_ = 0;
    ccKernelVector<cstd_vector_ccal_crspPair2D3DWeighted> kernelCorrespondences_;
    Model distModel_;
    ccVector<2> imageAxisWeights_{1.0, 1.0};
    bool rayObjective_ = false;
    mutable ccDistortionJacobianCache jacobianCache_;  // filled by Func (one solver, one thread)
};

// One common scale for x and y, skew fixed at zero.
class cc3DCalibrationUniformScaleZeroSkewDistortionSolver : public ccLevMarSolve {
  public:
    using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

    cc3DCalibrationUniformScaleZeroSkewDistortionSolver(Model m, double tolF, double tolX,
                                                        long maxIter, long maxDampingIncreases,
                                                        double lambda0, double fdStep,
                                                        double lambdaMax, bool marquardtScaling,
                                                        bool perParameterEvaluation);
    ~cc3DCalibrationUniformScaleZeroSkewDistortionSolver() override;

    void correspondences(const std::vector<ccWeightedCorrespondence2D3D>& crsp);
    const std::vector<ccWeightedCorrespondence2D3D>& correspondences() const {
        return correspondences_;
    }
    void initialParams(const ccCameraCalibrationParams& params) { initialParams_ = params; }
    const ccCameraCalibrationParams& initialParams() const { return initialParams_; }
    void unitValIndex(long index) { unitValIndex_ = index; }
    long unitValIndex() const { return unitValIndex_; }
    Model distModel() const { return distModel_; }
    // The image error's axis weights (a_x, a_y), (1, 1) unless set: the image-error models
    // minimise sum w (a_x e_x^2 + a_y e_y^2), so that a caller that normalised the image axes by
    // different factors (n_x, n_y) can weigh them by (n_y / n_x, n_x / n_y) and minimise the error
    // in the original pixels. Finite and positive, else ccInvariantFailure.
    void imageAxisWeights(const ccVector<2>& weights);
    const ccVector<2>& imageAxisWeights() const { return imageAxisWeights_; }
    // The ray-space models (eRadial1Param, eRadialXY2Param, and eNoDistortion) by one cost: when
    // on, the evaluation's y is the exact gradient of the ray error in pixel units
    // E = sum w (a_x e_x^2 / s_x^2 + a_y e_y^2 / s_y^2) (a the image axis weights), e =
    // warpPoint(u) - q at Z = 1 and s the
    // cameraScale (the intrinsic and the pose entries alike), it reports E as its objective
    // (ccLevMarSolve then judges its steps by it), and the Gauss-Newton Jacobian is that cost's.
    // Off by default: the evaluation described above, whose blocks differentiate different costs,
    // so that a run on it may settle where neither cost is at its minimum. No effect on the
    // image-error models.
    void rayObjective(bool on) { rayObjective_ = on; }
    bool rayObjective() const { return rayObjective_; }

    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override;

  protected:
    // The Gauss-Newton Jacobian of the evaluation (ccGaussNewtonObservation), kept for the
    // central-difference models; a stop request is returned as its status, any other failure as
    // no approximation (the run takes its finite differences). An evaluation judged by its
    // objective (the image error, or the ray error with rayObjective) forms it in its own pass:
    // at the x of the last such evaluation it is that pass's, bit for bit the same.
    long approximateJacobian(const ccNMMatrix& x, const ccNMMatrix& y, ccNMMatrix& J) override;
    // eSinTan: the scale gauge the model shares with the linear part (see
    // cfSinTanGaugeDirection); no direction for the other models.
    long gaugeDirections(const ccNMMatrix& x, ccNMMatrix& V) const override;

  private:
    std::vector<ccWeightedCorrespondence2D3D> correspondences_;
    ccCameraCalibrationParams initialParams_;
    long unitValIndex_ = 0;
    ccKernelVector<cstd_vector_ccal_crspPair2D3DWeighted> kernelCorrespondences_;
    Model distModel_;
    ccVector<2> imageAxisWeights_{1.0, 1.0};
    bool rayObjective_ = false;
    mutable ccDistortionJacobianCache jacobianCache_;  // filled by Func (one solver, one thread)
};

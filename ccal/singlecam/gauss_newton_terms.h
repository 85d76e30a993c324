#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <vector>

#include "ccal/camera_model.h"
#include "platform/base/matrix.h"
#include "platform/base/nm_matrix.h"
#include "platform/base/vector.h"
#include "platform/core/quaternion_xform.h"
#include "platform/kernel/cmath_types.h"
#include "platform/kernel/distortion_inverse.h"

// The Gauss-Newton Jacobian of the gradient of the calibration solvers (single-camera distortion,
// multi-plate and multi-camera), one observation at a time, for both of their evaluations.
//
// The analytic evaluation's gradient y(x) is a sum over observations: with e = warpPoint(u) - q the
// observation's error at Z = 1 (q = (Kx/Kz, Ky/Kz) for the camera point K of its plate point), an
// intrinsic entry is w (c_x e_x de_x/dx_r + c_y e_y de_y/dx_r) (cfIntrinsicErrorDerivatives, with
// its weights c = cfIntrinsicErrorWeights), and a pose entry is the derivative of the point-ray
// terms, 2 w e . de/dx_r at the current pose. Their Jacobian is therefore
//     dy_r/dx_c = sum w rho_r . gamma_c + (terms proportional to e),
// with gamma_c = de/dx_c and rho_r = c (*) de/dx_r (c = (2, 2) for a pose entry). This class
// collects rho and gamma for one observation's parameters and adds the first sum to J: the
// Jacobian the finite differences of y approach where the residuals vanish, at the cost of one
// pass over the observations instead of one evaluation of y per parameter. The terms dropped
// scale with the residuals, so far from a zero-residual fit the Levenberg-Marquardt iteration
// on y = 0 converges linearly instead of quadratically, to the same root.
//
// The image-error evaluation's y is the limit of (E(x + h e_r) - E(x - h e_r)) / h, twice the
// gradient of the image error E = sum w |u - invWarpPoint(q)|^2: its Gauss-Newton Jacobian has
// gamma_c = d invWarpPoint(q)/dx_c and rho_r = 4 gamma_r (startImage).
//
// The parameter vector is the solvers' (see multiplate_solvers.h; the single-camera one is a
// camera block alone): a camera block (intrinsics and pose), Z-rotation plates by
// (tan(theta / 2), tx, ty) and arbitrary plates by quaternion variables and translation. Nothing
// allocates per observation.

// Where a camera block lies in x and what it holds. Without free intrinsics (the models are
// known) the block is the camera pose alone: quaternion variables, then translation.
struct ccCameraBlockOffsets {
    long start = 0;
    bool uniformScale = false;
    bool hasCentre = false;
    int coefficients = 0;
    bool freeIntrinsics = true;
};

// A pose's rotation and its derivatives with respect to the quaternion variables, computed once
// per Jacobian (cfGetQuaternionRotationDerivatives; kernel failures are raised).
struct ccRotationDerivatives {
    explicit ccRotationDerivatives(const cc3QuaternionXform& pose);
    ccMatrix<3> R;
    std::array<ccMatrix<3>, 3> dR;
};

// The plate an observation's point lies on, as the Jacobian sees it: a Z-rotation plate's block
// and angle, or an arbitrary plate's block and rotation derivatives, or neither (the reference
// plate, which has no parameters).
struct ccGaussNewtonPlate {
    long zBlock = -1;
    double theta = 0.0;
    long aBlock = -1;
    const ccRotationDerivatives* rotation = nullptr;
};

class ccGaussNewtonObservation {
  public:
    // One camera's observations of one plate, the plate pose P -> M P + T into the world and the
    // camera pose (world -> camera: camera.R, t): every observation's terms, of the image error
    // (image) or of the analytic evaluation's error, added to J as addTo adds them. Observations
    // with |Kz| <= 1e-15 carry no usable ray and are skipped, as the evaluations skip them.
    // imageAxisWeights: the image error's axis weights (startImage).
    void addObservations(bool image, const ccPhysicalAtZEquals1FromImageParams& model,
                         const ccCameraBlockOffsets& block, const ccRotationDerivatives& camera,
                         const ccVector<3>& t, const ccMatrix<3>& M, const ccVector<3>& T,
                         const ccGaussNewtonPlate& plate, const ccal_crspPair2D3DWeighted* obs,
                         std::size_t count, ccNMMatrix& J,
                         const ccVector<2>& imageAxisWeights = ccVector<2>(1.0, 1.0));

    // Starts an observation of the analytic evaluation whose plate point is K in camera
    // coordinates (Kz != 0).
    void start(const ccVector<3>& K);
    // The observations that start starts from now on: of the analytic evaluation (false, the
    // default), or of the ray error in pixel units E = sum w (e_x^2 / s_x^2 + e_y^2 / s_y^2) as
    // one cost (true; s the model's cameraScale, read by addCamera, which comes first): every
    // rho is (2 / s_x^2, 2 / s_y^2) (*) gamma, so that J is the Gauss-Newton Jacobian of its
    // gradient, and addImageGradient(w, e, y) with the observation's e adds w rho . e, that
    // gradient's share but for the derivative of the 1 / s^2 factors (the uniform scale's entry
    // the whole sum of the two scales', a Z-rotation entry the derivative by its half-angle
    // tangent).
    // axisWeights (a_x, a_y) weigh the two axes as startImage's do: E = sum w (a_x e_x^2 / s_x^2 +
    // a_y e_y^2 / s_y^2), every rho 2 (a_x / s_x^2, a_y / s_y^2) (*) gamma.
    void rayObjective(bool on, const ccVector<2>& axisWeights = ccVector<2>(1.0, 1.0)) {
        rayObjective_ = on;
        rayAxisWeights_ = axisWeights;
    }
    // Starts an observation of the image-error evaluation: the image error of K under
    // model, with the derivatives of the image point at q = (Kx/Kz, Ky/Kz) exact where
    // cfImagePointDerivatives has them, else by cfInvWarpPointDerivatives.
    // axisWeights (a_x, a_y) weigh the two image axes: the error is
    // w (a_x e_x^2 + a_y e_y^2), and every rho is 4 (a_x, a_y) (*) gamma.
    void startImage(const ccVector<3>& K, const ccPhysicalAtZEquals1FromImageParams& model,
                    const ccVector<2>& axisWeights = ccVector<2>(1.0, 1.0));
    // The image point invWarpPoint(q) of the observation started by startImage.
    const ccVector<2>& imagePoint() const { return imagePoint_; }

    // The observation's share of the gradient of the image error, for the entries added since
    // startImage: y(r) += w rho_r . e with e = imagePoint() - u, that is twice the derivative of
    // w (a_x e_x^2 + a_y e_y^2), the image-error evaluation's y.
    void addImageGradient(double w, const ccVector<2>& e, ccNMMatrix& y) const;

    // The camera block: the intrinsic entries of image point u under model (for startImage, the
    // model given there; none for a block without free intrinsics), and the pose entries of the
    // world point Pw under the camera pose (world -> camera) whose rotation derivatives are given.
    // Throws ccInvariantFailure for a model without first-order weights or one with more
    // coefficients than an observation can hold.
    void addCamera(const ccPhysicalAtZEquals1FromImageParams& model,
                   const ccCameraBlockOffsets& block, const ccVector<2>& u, const ccVector<3>& Pw,
                   const ccRotationDerivatives& camera);

    // A Z-rotation plate at x[start ..] (tan(theta / 2), tx, ty) carrying the plate point P,
    // seen by a camera of rotation Rc.
    void addZRotationPlate(long start, double theta, const ccVector<3>& P, const ccMatrix<3>& Rc);

    // An arbitrary plate at x[start ..] (quaternion variables, translation) carrying P.
    void addArbitraryPlate(long start, const ccRotationDerivatives& plate, const ccVector<3>& P,
                           const ccMatrix<3>& Rc);

    // J(r, c) += w rho_r . gamma_c for every pair of the entries added since start (J square,
    // its rows and columns the parameter vector's). Consecutive observations with the same
    // parameters (one camera's views of one plate) are summed in a block of their own first:
    // call flush after the last one. An entry's rho is its gamma scaled per axis by a weight
    // that the entries of such a block share, so the analytic evaluation's block is collected
    // and added as the two symmetric sums sum w gamma_x gamma_x^T and sum w gamma_y gamma_y^T
    // (cfAddGram), the weights applied to their rows; the image error's alike (its weights are
    // all 4).
    void addTo(double w, ccNMMatrix& J);
    // Adds the pending block to J.
    void flush(ccNMMatrix& J);
    // Drops the pending block (of a pass that did not finish): an object kept across passes, so
    // that its buffers stay, starts each pass with it.
    void discardPending() {
        blockRows_ = 0;
        blockCount_ = 0;
    }

  private:
    static constexpr int kMaxEntries = 40;
    static constexpr int kMaxCoefficients = 21;
    // gamma for a move dK of the camera point: de/dx (analytic) or d invWarpPoint/dx (image).
    ccVector<2> errorAlong(const ccVector<3>& dK) const;
    // The camera pose's entries at x[pose ..] (quaternion variables, translation).
    void addCameraPose(long pose, const ccVector<3>& Pw, const ccRotationDerivatives& camera);
    // A pose entry: rho from gamma by the evaluation's weight.
    void addPose(long index, const ccVector<2>& gamma);
    // An entry with rho = (weight_x gamma_x, weight_y gamma_y).
    void add(long index, const ccVector<2>& weight, const ccVector<2>& gamma);
    // An entry whose rho is no such scaling of its gamma (a Z-rotation angle of exactly pi,
    // where the half-angle tangent no longer moves it): the observation goes to J directly.
    void addUnscaled(long index, const ccVector<2>& rho, const ccVector<2>& gamma);

    ccVector<3> K_;
    ccVector<2> imagePoint_;
    ccVector<2> imageWeight_{4.0, 4.0};  // 4 (a_x, a_y), the image error's rho over gamma
    // The eRadial2Param inverse of the last coefficients seen (k1 NaN: none yet).
    ccal_xformCalib2_radial2Inverse radial_{std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0,
                                            0.0};
    bool image_ = false;
    bool rayObjective_ = false;
    ccVector<2> rayWeight_{2.0, 2.0};  // rayObjective's rho over gamma
    ccVector<2> rayAxisWeights_{1.0, 1.0};
    ccMatrix<2> dImageDq_;
    std::array<ccVector<2>, kMaxCoefficients + 7> dImage_;
    std::array<ccVector<2>, kMaxCoefficients + 7> dWarp_;  // addCamera's, for the analytic error
    int count_ = 0;
    bool unscaled_ = false;
    std::array<long, kMaxEntries> index_{};
    std::array<double, kMaxEntries> weightX_{}, weightY_{}, rhoX_{}, rhoY_{}, gammaX_{}, gammaY_{};
    // The pending block: its parameters, their weights, and its observations' sqrt(w) gamma_x
    // and sqrt(w) gamma_y, one row each (the buffers grow to the largest block and stay).
    int blockCount_ = 0;
    std::array<long, kMaxEntries> blockIndex_{};
    std::array<double, kMaxEntries> blockWeightX_{}, blockWeightY_{};
    bool blockImage_ = false;
    std::vector<double> rowsX_, rowsY_;
    long blockRows_ = 0;
    // flush's Gram sums, cleared there before use (not at construction: an evaluation makes one
    // object per pass).
    std::array<double, kMaxEntries * kMaxEntries> sumX_, sumY_;
};

#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ccal/calibration_uncertainty.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/singlecam/gauss_newton_terms.h"
#include "platform/base/nm_matrix.h"

// The named parameters of a rig calibration (calibration_uncertainty.h: per camera its
// intrinsics then its pose, then the Z-rotation plates after the first, then the arbitrary
// plates) and the chain rule from the variables of the plate-rig solvers, whose exact image-point
// derivatives (ccGaussNewtonObservation) give the Jacobian, to them.
//
// Every camera is differentiated in a layout of its own model with full scales and skew; the
// chain then maps the layout's camera block (translation, scales and skew of the linear part,
// the quaternion variables and translation of the pose, centre, coefficients) to the pixel-side
// intrinsics (or the uniform scale), the centre, the coefficients and a rotation vector with the
// translation; a Z-rotation plate's half-angle tangent to its angle; an arbitrary plate's
// quaternion variables to a rotation vector.
class ccRigParameters {
  public:
    using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

    // ccInvariantFailure when the calibration has no camera, its numbers of models and camera
    // poses differ, or it has no Z-rotation plate pose.
    ccRigParameters(const Params& calibration, bool intrinsicsEstimated, bool uniformScaleZeroSkew);

    const std::vector<ccParameterBlock>& blocks() const { return blocks_; }
    const std::vector<double>& values() const { return values_; }
    size_t count() const { return values_.size(); }
    size_t cameras() const { return cameras_.size(); }

    // Camera i's layout (its own model, full scales and skew) and where its block starts in it.
    const ccPlateRigLayout& layout(size_t i) const { return cameras_[i].layout; }
    ccCameraBlockOffsets blockOffsets(size_t i) const;
    // The first named column of camera i's intrinsics (when estimated) and of its pose.
    size_t intrinsicsStart(size_t i) const { return cameras_[i].intrinsicsStart; }
    size_t intrinsicsCount(size_t i) const { return cameras_[i].intrinsicsCount; }
    size_t poseStart(size_t i) const { return cameras_[i].poseStart; }
    // The first named column of Z-rotation plate k >= 1 and of arbitrary plate a.
    size_t zPlateStart(size_t k) const { return zStart_ + 3 * (k - 1); }
    size_t aPlateStart(size_t a) const { return aStart_ + 6 * a; }

    // row[c] += sum_l d[l] dx_l / dtheta_c over camera i's layout block (d: the layout
    // derivatives of camera i, indexed as in layout(i)); the intrinsic entries are dropped when
    // the intrinsics are given.
    void addCamera(size_t i, const double* d, double* row) const;
    // The same for a plate's block in camera i's layout: Z-rotation plate k >= 1 or arbitrary
    // plate a.
    void addZPlate(size_t i, size_t k, const double* d, double* row) const;
    void addAPlate(size_t i, size_t a, const double* d, double* row) const;

    // The derivatives of the image point of the observation that `terms` holds (started by
    // startImage, with camera i's entries and those of its plate added) with respect to the named
    // parameters, along each image axis: rows[0] and rows[1] (count() values each) are
    // overwritten. plate: the observation's Z-rotation plate (index >= 1 has parameters) or
    // arbitrary plate; none for a point fixed in the world. scratch: a vector of layout(i).n.
    void imagePointDerivatives(size_t i, const ccGaussNewtonObservation& terms,
                               const ccWarningPlatePose* plate, ccNMMatrix& scratch,
                               double* const rows[2]) const;

  private:
    struct Camera {
        ccPlateRigLayout layout;
        size_t intrinsicsStart = 0;
        size_t intrinsicsCount = 0;
        size_t poseStart = 0;
        // dx_layout / dtheta_named over the camera's layout block (B rows) and its named columns
        // (intrinsics then pose), row-major.
        std::vector<double> chain;
    };
    std::vector<Camera> cameras_;
    std::vector<double> zTangentPerAngle_;     // dT / dtheta of Z-rotation plate k (k >= 1)
    std::vector<std::vector<double>> aChain_;  // 3 x 3 dv / dr of arbitrary plate a
    size_t zStart_ = 0;
    size_t aStart_ = 0;
    std::vector<ccParameterBlock> blocks_;
    std::vector<double> values_;
};

// The names of a model's distortion coefficients, in parameter order.
std::vector<std::string> cfDistortionCoefficientNames(
    cc2XformCalib2Defs::ccCalib2DistortionModel model);

// dv / dr of a rotation's chart variables v (those of ccRotationDerivatives) with respect to a
// rotation vector r applied after it (R' = exp([r]x) R), row-major 3 x 3. ccMathError::Singular
// when the chart is singular there.
std::vector<double> cfChartPerRotationVector(const ccRotationDerivatives& rotation);

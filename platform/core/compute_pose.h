#pragma once

#include <vector>

#include "platform/base/export.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/calib2.h"
#include "platform/core/ptr_handle.h"

// The rigid pose of a point set seen by one or several calibrated cameras.

// Options of cf3DComputePose.
class CC_PLATFORM_API cc3DComputePoseParams {
  public:
    cc3DComputePoseParams() = default;

    // Iteration limit of the joint refinement (default 100; at least 1).
    long maxIterations() const { return maxIterations_; }
    void maxIterations(long n) { maxIterations_ = n; }

  private:
    long maxIterations_ = 100;
};

// What cf3DComputePose found.
class CC_PLATFORM_API cc3DComputePoseResult {
  public:
    cc3DComputePoseResult() = default;

    // Model (point set) coordinates -> the calibrations' common world frame. With one camera
    // whose extrinsic transform is the identity it is the model -> camera transform.
    const ccXform<3>& pose() const { return pose_; }
    void pose(const ccXform<3>& p) { pose_ = p; }
    // Weighted RMS pixel error at the pose, over every camera's observations.
    double rms() const { return rms_; }
    void rms(double e) { rms_ = e; }
    long iterations() const { return iterations_; }
    void iterations(long n) { iterations_ = n; }

  private:
    ccXform<3> pose_;
    double rms_ = 0.0;
    long iterations_ = 0;
};

// The pose X that best explains the observations: camera c (world -> camera by its extrinsic
// transform E_c, pixels by its intrinsics) sees model point points[c][j] at images[c][j], and X
// minimises sum_c sum_j |images[c][j] - pi_c(E_c X points[c][j])|^2 (pixels squared). The
// points may be non-planar (several plates in one frame). Start: the pose fit of the camera
// with most observations (cc2XformCalib2::extrinsicXform(correspondences)) composed with its
// E_c^-1, tolerant of gross outliers (when that fit's pixel residuals show points far outside
// their robust scale, the fit is repeated without them; clean data keep the plain fit); then
// Levenberg-Marquardt over the 6 pose values on all cameras and all observations at once (the
// result is the least-squares pose, outliers included).
//
// Throws ccInvariantFailure when the three vectors differ in length, a camera's image and
// point lists differ in length, a handle is null, a value is not finite, or fewer than 4
// observations are given; ccMathError::Singular when the observations do not determine a pose
// (collinear points, no camera with 4 non-collinear observations, a pose that leaves points
// behind a camera). result is written only on success.
CC_PLATFORM_API void cf3DComputePose(const std::vector<std::vector<ccVector<2>>>& images,
                                     const std::vector<ccPtrHandle_const<cc2XformCalib2>>& calibs,
                                     const std::vector<std::vector<ccVector<3>>>& points,
                                     const cc3DComputePoseParams& params,
                                     cc3DComputePoseResult& result);

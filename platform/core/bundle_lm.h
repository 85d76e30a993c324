#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/export.h"
#include "platform/kernel/calib2_jacobian.h"
#include "platform/kernel/cmath_types.h"

// Joint refinement of one camera's intrinsics and the poses of all its views: the
// Levenberg-Marquardt fit behind the planar multi-view calibration.
//
// Minimises sum_v sum_j w_j |u_j - pi(T_v P_j)|^2 (pixels squared) over the free values of a
// ccCalib2FitModel and, per view v, the 6 values of a pose increment (a rotation about the
// view's centroid, then a translation; platform/kernel/planar_geometry.h). The residuals of a
// view depend only on its own pose and the intrinsics, so the damped normal equations are solved
// by eliminating the 6x6 pose blocks (a Schur complement on the intrinsic block): one iteration
// costs a linear pass over the observations plus O(views) small solves. Marquardt's scaling of
// the damping by the diagonal; the damping falls tenfold after a step that keeps at least half
// its predicted gain, by Nielsen's factor after a poorer one, and grows by Nielsen's doubling
// after a refusal. While steps show curvature (a refusal or a poor gain), each step carries
// Transtrum's geodesic acceleration, which follows the curved valleys of over-parametrised lens
// models instead of creeping along them.
//
// It stops after a step with no relative progress (1e-12), at an exact fit (RMS below 1e-10 px),
// when a step gains less than a fifth of the mean squared residual (statistically void
// progress), after ten refusals in a row, or after maxIterations.
//
// A trial in which an observation falls at or behind the camera, or where the lens model does
// not invert (checked at each view's outermost observations), counts kPoseRefineBehindResidual
// pixels there and so is refused; the caller checks the result at every observation.

struct ccBundleView {
    const cmath_vect* image = nullptr;    // pixels
    const cmath_vect3* points = nullptr;  // in the view's plate frame
    const double* weights = nullptr;      // null: every weight 1; weights <= 0 are left out
    size_t count = 0;
};

struct ccBundleResult {
    double initialRms = 0.0;  // weighted RMS pixel error over all views, at the start
    double finalRms = 0.0;
    int32_t iterations = 0;
};

// poses[v] maps plate v to camera coordinates (rigid), in/out; model in/out. The fit never ends
// worse than its start. initialDamping is the first lambda, relative to the diagonal of J'J: the
// default suits a start from a closed form, a smaller one a start next to the optimum. Throws
// ccInvariantFailure when views and poses differ in length; polls csys_attention_check once per
// iteration and raises a stop request's status.
CC_PLATFORM_API ccBundleResult cfBundleAdjust(ccCalib2FitModel& model,
                                              const std::vector<ccBundleView>& views,
                                              std::vector<cmath_xform3Linear>& poses,
                                              int32_t maxIterations = 100,
                                              double initialDamping = 1e-3);

#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/matrix.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/calib2.h"
#include "platform/core/crsp_pair.h"

// The calibration of a telecentric camera (a parallel projection) from views of a plate in
// known poses. The camera is an affine map from world points W to pixels,
//   image x = a1 X + a2 Y + a3 Z + a4,   image y = b1 X + b2 Y + b3 Z + b4,
// fitted by weighted linear least squares over all views and then split into a rotation
// (world -> camera) and the intrinsic scale/skew of a model-7 calibration (platform/core/calib2.h).
//
// views[i] holds the correspondences (image position, plate point, weight) of the plate in pose
// poses[i], the plate -> world transform (any 3x3 matrix and a translation). These functions do
// not check their input beyond what their contracts name: callers check counts, finiteness and
// poses first (cfTelecentricCheckInput).
//
// Stop requests: where noted, csys_attention_check is polled and a stop is raised with
// cfThrowExceptionOnFailure (ccOperationCancelled).

// The first fault of a telecentric calibration's input, in the order the views are read: for
// each view its pose (not finite, or a matrix that is numerically singular, |det| <= 1e-12 of
// the cube of its Frobenius norm), then its correspondences (a non-finite image or plate point,
// a weight that is negative or not finite).
struct ccTelecentricInputFault {
    enum Kind { eNone, eNonFinitePose, eSingularPose, eNonFinitePoint, eBadWeight };
    Kind kind = eNone;
    std::size_t pose = 0;   // the index of the view
    std::size_t point = 0;  // the index of the correspondence (point faults only)
};
// Checks the views of the lists that poses and views have in common.
CC_PLATFORM_API ccTelecentricInputFault
cfTelecentricCheckInput(const std::vector<std::vector<ccCrspPairWeighted>>& views,
                        const std::vector<ccXform<3>>& poses);

// The weighted least-squares row c minimising sum_j w_j (target_j - c . (X_j, Y_j, Z_j, 1))^2,
// from the normal equations (ccNMMatrix::solve, symmetric, condition limit 1e12). Polls the stop
// request at points 0, 128, 256, ... Throws ccMathError::Singular when the points do not
// determine c (fewer than four points of positive weight off one plane: collinear or coplanar
// points, all weights zero), ccInvariantFailure for lists of different lengths.
CC_PLATFORM_API std::array<double, 4> cfTelecentricSolveAffineRow(
    const std::vector<ccVector<3>>& points, const std::vector<double>& weights,
    const std::vector<double>& targets);

// The same row, solved on conditioned points: every point is scaled by s = sqrt(n) / sigma (n
// the number of X and Y values, sigma their standard deviation; s = 1 for at most 2 values or
// sigma = 0), and the three coefficients of X, Y, Z are scaled back by s.
CC_PLATFORM_API std::array<double, 4> cfTelecentricFitAffineRow(
    const std::vector<ccVector<3>>& points, const std::vector<double>& weights,
    const std::vector<double>& targets);

// The affine map world -> image over all views: W = poses[i] . physical3D, one fitted row for
// image x and one for image y. Result: matrix [[a1, a2, a3], [b1, b2, b3], [0, 0, 1]],
// translation (a4, b4, 0). Polls the stop request in the fits and once at the end. Throws as
// cfTelecentricFitAffineRow; ccInvariantFailure when the two lists differ in length.
CC_PLATFORM_API ccXform<3> cfTelecentricAffineMap(
    const std::vector<std::vector<ccCrspPairWeighted>>& views,
    const std::vector<ccXform<3>>& poses);

// The rotation of an affine map's matrix M (rows u = m1, v = m2): rows u'/|u'|, v/|v|, and their
// cross product, where u' = u - (u . v^) v^ is u without its part along v. A right-handed
// rotation: the camera's x axis, y axis and viewing direction in world coordinates.
// Throws ccMathError::Singular when the image y does not depend on the world position
// (|v| <= 1e-12 |u|) or the rows are parallel (|u'| <= 1e-12 |u|): no rotation exists then.
CC_PLATFORM_API ccMatrix<3> cfTelecentricRotation(const ccMatrix<3>& M);

// An affine map T (as cfTelecentricAffineMap gives it) split into camera parts.
struct ccTelecentricDecomposition {
    ccMatrix<3> rotation;      // R = cfTelecentricRotation(T's matrix)
    ccXform<3> worldToCamera;  // E: matrix R, translation R M^-1 t
    ccXform<3> intrinsic;      // K = T E^-1, matrix M R^T: upper triangular in its first two rows
};
// E places the world point M^-1 t (the point of world Z = t.z that T maps to (t.x, t.y)) at the
// camera origin's depth, so the camera origin lies on the world plane Z = -t.z. Throws as
// cfTelecentricRotation, and ccMathError::Singular when the viewing direction is parallel to
// the world plane Z = 0 (|det M| <= 1e-12 |u| |v|), where no depth can be fixed by a height.
CC_PLATFORM_API ccTelecentricDecomposition cfTelecentricDecompose(const ccXform<3>& T);

// A whole calibration from an affine map: when useCameraHeight, T's translation Z is replaced by
// cameraHeight first; then cfTelecentricDecompose. The intrinsic record has scale (K00, K11),
// skew K01, translation (K.t.x, K.t.y), model eTelecentric and an empty D; the extrinsic record
// is R (as an axis-angle vector) with E's translation.
struct ccTelecentricCalibration {
    ccCalib2ParamsIntrinsic intrinsic;
    ccCalib2ParamsExtrinsic extrinsic;
    ccXform<3> worldToCamera;  // E
};
CC_PLATFORM_API ccTelecentricCalibration cfTelecentricCalibrationFromAffine(ccXform<3> T,
                                                                            bool useCameraHeight,
                                                                            double cameraHeight);

// The per-view image errors of a calibration (intrinsic linear map, world -> camera E): for
// every correspondence, predicted = intrinsic.mapPoint(((E . poses[i]) . physical3D).xy) and
// d = |image - predicted| in pixels. rms[i] = sqrt(sum w d^2 / sum w) (0 when sum w == 0, an
// empty view or all weights zero); max[i] = the largest d (0 for an empty view), whatever the
// weights. Polls the stop request before each view and at points 0, 128, ... of each view. The
// vectors are replaced only when the whole report has been computed.
CC_PLATFORM_API void cfTelecentricImageErrors(
    const std::vector<std::vector<ccCrspPairWeighted>>& views, const std::vector<ccXform<3>>& poses,
    const ccCalib2ParamsIntrinsic& intrinsic, const ccXform<3>& worldToCamera,
    std::vector<double>& rms, std::vector<double>& max);

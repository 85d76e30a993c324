#pragma once

#include <utility>
#include <vector>

#include "ccal/camera_calibration_params.h"
#include "ccal/export.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/calib2.h"
#include "platform/core/crsp_pair.h"

// Single-camera calibration from 2D-3D correspondences: a closed-form coarse estimate, its
// non-linear refinement, and complete pipelines that also search for a good starting distortion.
//
// Frames and units. Image points are in pixels; world points are in the caller's units, in one
// common world frame. The result's cameraPoseInverse maps world coordinates to camera
// coordinates (ccCameraCalibrationParams); the intrinsic model maps pixels to the plane Z = 1.

// An image point matched to a world point.
using ccCorrespondence2D3D = std::pair<ccVector<2>, ccVector<3>>;
// The same with a weight: ((image, world), weight). The weight multiplies the squared image
// error of the correspondence.
using ccWeightedCorrespondence2D3D = std::pair<ccCorrespondence2D3D, double>;

// Closed-form estimate of a calibration of model m: a direct linear transform of the 3x4
// projection, first on the raw data (for the scale of the scene), then on data whose image points
// are centred and scaled per axis and whose world points are scaled by the reciprocal distance of
// the world origin from the camera. The estimate has no skew, its linear part maps the mean of the
// image points to the origin of Z = 1, the centre of expansion is (0, 0), and the distortion
// parameters start neutral (eSinTan {0, 1, 0, 1}, every other model zeros).
// There is no input check: fewer than six correspondences, or world points that all lie in one
// plane, do not determine the projection and give whichever solution the eigenvector scan picks,
// possibly not finite (a non-finite rotation is passed on as a quaternion of NaNs). A non-finite
// coordinate raises the matrix's ccMathError::Singular. out is written only on success.
CCAL_API void cfCameraCalibrationParamsCoarse(
    cc2XformCalib2Defs::ccCalib2DistortionModel m,
    const std::vector<ccCorrespondence2D3D>& correspondences, ccCameraCalibrationParams& out);

// Non-linear refinement of a complete calibration (intrinsic model, distortion and pose) against
// weighted correspondences, with at most 300 solver iterations. The problem is normalised first
// (world points by the reciprocal length of the start's translation, image points by their mean
// and three standard deviations); when the start's tryBothStrictMomentOfInertiaAndAveragedXY is
// true and its model is eSinTan, eLensDistData, eRadial1Param, eRadial2ParamProjection or
// eRadial2Param, a second run normalises both image axes by their average spread, and the result
// with the smaller weighted RMS image error is kept. out's option is false.
// An empty list leaves out unchanged (every error is then not a number). Throws
// ccInvariantFailure("invalid distortion model") for a model outside the seven the library
// interprets, ccInvariantFailure when the start holds fewer distortion parameters than its model
// needs, or when a coordinate, weight or start value is not finite or a weight negative; solver
// failures (ccNMMatrix::unstableErr, ccOperationCancelled on a stop request) propagate. out is
// written only when a run succeeded.
CCAL_API void cfRefineCameraCalibrationParams(
    const std::vector<ccWeightedCorrespondence2D3D>& correspondences,
    const ccCameraCalibrationParams& start, ccCameraCalibrationParams& out);
// The same with unweighted correspondences: imagePoints[k] matched to worldPoints[k], weight
// 1.0. Throws ccInvariantFailure("worldPoints.size() < imagePoints.size()") when the world vector
// is shorter; extra world points are ignored.
CCAL_API void cfRefineCameraCalibrationParams(const std::vector<ccVector<2>>& imagePoints,
                                              const std::vector<ccVector<3>>& worldPoints,
                                              const ccCameraCalibrationParams& start,
                                              ccCameraCalibrationParams& out);

// Complete calibration of model m from weighted correspondences V (world frame): the coarse
// estimate, a search over starting distortions of growing magnitude on a fixed random subset of at
// most 333 correspondences, alternatives calibrated from the plates (observations grouped by
// calibration plate, 3D points in each plate's frame, plateXforms[k] mapping plate k to the world
// frame; plates may be empty; only plates with more than 9 correspondences are used), and a final
// refinement of the best start on all of V. eNoDistortion skips the search. The plates matter
// most when the world points are coplanar (a single plate), where the coarse estimate is
// undetermined. World coordinates are scaled internally by a factor from their spread and the
// result is scaled back.
// Throws ccInvariantFailure for fewer than 6 correspondences ("correspondences.size() < 6"), a
// non-finite coordinate or weight, a negative weight, plateXforms shorter than plates, a model
// outside the seven ("invalid distortion model"), or when no finite calibration results ("the
// correspondences do not determine a finite calibration"); failures of the planar calibration of
// the plates and of the solver propagate. out is written only on success. In the estimation pass
// of a progress session the call reports its work and leaves out unchanged.
CCAL_API void cfComputeCalibrationSingleCamera_internal(
    cc2XformCalib2Defs::ccCalib2DistortionModel m,
    const std::vector<ccWeightedCorrespondence2D3D>& V,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& plateXforms, ccCameraCalibrationParams& out);

// The same search started from the calibration transform T (converted, and given model m when
// its model differs; every refinement started from it runs both normalisation passes), without
// world scaling; the plates only decide whether T itself competes with the searched start. When
// cfSetAlsoTryUniformScaleCalibration(true) was called, uniform-scale, zero-skew calibrations
// started from the result and from T are tried as well and the calibration with the smallest
// weighted RMS image error over V is returned. Throws as above; a singular linear map in T raises
// ccMathError::Singular.
CCAL_API void cfComputeCalibrationSingleCamera_internal(
    cc2XformCalib2Defs::ccCalib2DistortionModel m, const cc2XformCalib2& T,
    const std::vector<ccWeightedCorrespondence2D3D>& V,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& plateXforms, ccCameraCalibrationParams& out);

// The search from T with one common scale for both image axes and zero skew throughout.
CCAL_API void cfComputeCalibrationUniformScaleZeroSkewSingleCamera_internal(
    cc2XformCalib2Defs::ccCalib2DistortionModel m, const cc2XformCalib2& T,
    const std::vector<ccWeightedCorrespondence2D3D>& V,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& plateXforms, ccCameraCalibrationParams& out);

// Process-wide switches, both false at load and never reset by the library. They are plain
// settings without synchronisation of their effect, and they are not safe to call concurrently:
// setting one while a calibration runs on another thread is a data race (and changes that
// calibration's search midway). Set them once, before starting calibrations on other threads.
//  - alsoTryUniformScale: the full entry point with a starting transform also tries the
//    uniform-scale, zero-skew calibrations.
//  - dontBreakIfThisErrorLessThanTwiceCoarseError: in the search started from a transform with
//    model eRadial1Param, a candidate whose error exceeds twice the start's error is still
//    compared and the opposite sign still tried.
CCAL_API void cfSetAlsoTryUniformScaleCalibration(bool value);
CCAL_API void cfCalibrationDontBreakIfThisErrorLessThanTwiceCoarseError(bool value);

// Sum over V of w |image - params.invWarpPoint(world)|^2 (pixels squared); 0 for an empty V.
CCAL_API double cfWeightedSquaredImageError(const std::vector<ccWeightedCorrespondence2D3D>& V,
                                            const ccCameraCalibrationParams& params);
// sqrt(sum w |image - invWarpPoint(world)|^2 / sum w), in pixels; not a number for an empty V.
CCAL_API double cfWeightedRMSImageError(const std::vector<ccWeightedCorrespondence2D3D>& V,
                                        const ccCameraCalibrationParams& params);

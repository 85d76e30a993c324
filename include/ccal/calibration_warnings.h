#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ccal/camera_calibration_params.h"
#include "ccal/export.h"
#include "ccal/multicamera.h"
#include "ccal/single_camera.h"
#include "platform/base/vector.h"

// Warnings on a finished calibration (a rig, or one camera): signs, visible without any
// covariance, that the data do not determine the cameras or that the input holds a mistake (gross
// outliers, wrong units, columns exchanged). The checks read the calibration and its data and
// change neither; they are linear in the number of correspondences.

enum class ccCalibrationWarningKind {
    // The plate poses a camera sees have fewer than minDistinctOrientations distinct plate
    // normals (a single planar view, or views that only slide or turn the plate in its plane):
    // the focal length is not determined (Z-rotation poses at different known heights fix it,
    // but weakly). value: the number of distinct normals.
    eFewPlateOrientations,
    // Every plate pose a camera sees faces it within frontoParallelDegrees: the focal length is
    // fixed only weakly. value: the largest tilt (degrees) between a plate normal and the optical
    // axis.
    eFrontoParallelViews,
    // The camera's RMS image error is far above the scatter of most of its residuals (a robust
    // scale, 1.4826 times their median absolute value): gross outliers, or a wrong model. value:
    // RMS per coordinate over the robust scale.
    eRmsAboveScatter,
    // Residuals far beyond the robust scale of the camera's residuals (wrong matches): even when
    // the fit bends to absorb them, which keeps the RMS near the scatter, they stand out. The
    // plate pose is that of the largest. value: the largest residual coordinate over the robust
    // scale.
    eGrossOutliers,
    // value: |skew| / focal length of the pixel-side intrinsics.
    eSkew,
    // value: |fx / fy - 1|.
    eAspectRatio,
    // value: the focal length (pixels, the mean of |fx| and |fy|) over the image diagonal; the
    // threshold is the bound it crossed (minFocalOverDiagonal or maxFocalOverDiagonal).
    eImplausibleFocalLength,
    // The pixel of the optical axis lies outside the image (only with a known image size).
    // value: its distance outside the image, pixels.
    ePrincipalPointOutsideImage,
    // The plate heights and the plate's own extent differ by orders of magnitude (the plate in
    // metres, the heights in millimetres, or the other way round). value: the largest |height|
    // over the plate extent.
    eHeightScale,
    // The image points look like plate points: they repeat from view to view (the same box in
    // every view of the camera) while the plate points move, as when the columns are written
    // [X, Y, u, v]; or they span less than minImageExtentPx. value: the largest difference of a
    // view's image-box edges from the first view's over the image extent, or the image extent.
    eImagePointsLikePlatePoints,
    // A parameter's standard deviation (the parameter covariance, calibration_uncertainty.h) is a
    // large fraction of its value: the focal length above 1 % by default. value: sigma over
    // |value|.
    eRelativeUncertainty,
    // A direction of the parameter space is fixed far more weakly than the best-fixed one (a
    // singular value of the column-scaled Jacobian far below the largest): nearly parallel views,
    // or parameters that trade against each other. value: the relative singular value.
    eWeakDirection,
    // One view is all that fixes a parameter: leaving it out multiplies the parameter's variance
    // by more than the threshold. value: that factor.
    eSingleViewFixesParameter,
};

// A machine-readable name of a kind: "fewPlateOrientations", "frontoParallelViews",
// "rmsAboveScatter", "grossOutliers", "skew", "aspectRatio", "implausibleFocalLength",
// "principalPointOutsideImage", "heightScale", "imagePointsLikePlatePoints",
// "relativeUncertainty", "weakDirection", "singleViewFixesParameter".
CCAL_API const char* cfCalibrationWarningKindName(ccCalibrationWarningKind kind);

// A plate pose of the rig's input: Z-rotation pose `index`, or arbitrary pose `index`.
struct ccWarningPlatePose {
    bool arbitrary = false;
    size_t index = 0;

    bool operator==(const ccWarningPlatePose&) const = default;
};

// One warning: what it is, the camera and plate pose it concerns when it concerns one, the
// measured value and the threshold it crossed (units as the kind says), and a sentence in the
// user's terms.
struct ccCalibrationWarning {
    ccCalibrationWarningKind kind = ccCalibrationWarningKind::eRmsAboveScatter;
    std::optional<size_t> camera;
    std::optional<ccWarningPlatePose> platePose;
    double value = 0.0;
    double threshold = 0.0;
    std::string message;
};

// What the checks are told about the calibration, and their thresholds. The defaults pass real
// calibrations with tilted views and a residual scatter at the detector's noise.
struct ccCalibrationWarningSettings {
    // False when the intrinsic models were given (rig pose estimation): the view checks, which
    // ask whether the views determine the intrinsics, are then skipped.
    bool intrinsicsEstimated = true;
    // The image size (width, height) in pixels, shared by every camera; without it the image
    // diagonal is that of the box of each camera's image points, and the principal point is not
    // checked.
    std::optional<ccVector<2>> imageSize;

    // Two plate normals are distinct when they differ by more than this angle.
    double distinctOrientationDegrees = 5.0;
    // 3 for the full model (both focal lengths, skew, principal point); 2 suffice for a uniform
    // scale without skew.
    size_t minDistinctOrientations = 3;
    // Z-rotation poses whose known heights differ by more than this fraction of the plate extent
    // give the camera a target of known depth (the few-orientations message says so).
    double distinctHeightFraction = 1e-2;
    // Views whose largest tilt against the optical axis stays below this are fronto-parallel.
    double frontoParallelDegrees = 10.0;
    // A camera's RMS per coordinate above this multiple of the robust scale (and above
    // rmsFloorPx, so that exact data, whose residuals are rounding, raise nothing) is flagged.
    double rmsOverRobustScale = 3.0;
    double rmsFloorPx = 0.05;
    // A residual coordinate above this multiple of the robust scale (or of rmsFloorPx, whichever
    // is larger) is a gross outlier: Gaussian noise passes 6 sigma once in 5e8 draws.
    double outlierOverRobustScale = 10.0;
    // Cameras are expected to have square pixels without skew (the full model estimates both).
    double maxSkewOverFocal = 1e-2;
    double maxAspectDeviation = 5e-2;
    // The focal length, in image diagonals, of lenses from fisheye to long telephoto.
    double minFocalOverDiagonal = 0.1;
    double maxFocalOverDiagonal = 50.0;
    // The largest |height| over the plate extent (the diagonal of the box of the plate points'
    // X and Y, over every pose and camera): above the first, or when every nonzero height is
    // below the second, the units are suspect.
    double maxHeightOverPlateExtent = 100.0;
    double minHeightOverPlateExtent = 1e-3;
    // Two views' boxes of points are the same when every edge differs by less than this fraction
    // of the extent of the camera's points.
    double repeatedBoxFraction = 1e-2;
    // Image points of one camera spanning fewer pixels than this cannot be pixels of a
    // calibration image.
    double minImageExtentPx = 10.0;
};

// The checks that read the data alone (plate heights against the plate, image points against
// plate points), so that a caller can report them when the calibration failed too. The number of
// cameras is the length of the first Z-rotation pose's per-camera vector. Never throws for
// well-formed input; ccInvariantFailure when the per-camera vectors differ in length.
CCAL_API std::vector<ccCalibrationWarning> cfCalibrationDataWarnings(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccCalibrationWarningSettings& settings = {});

// The warnings on a rig calibration (the result of the multi-camera calibration or of the rig
// pose estimation) and the data it was computed from: the residuals through the calibration's
// own projection, the plate normals in each camera's frame through the recovered world -> camera
// and plate -> world poses. Correspondences of weight 0 are not read. Ordered by camera, then
// kind; the data checks (cfCalibrationDataWarnings) come first. Returns no warning on a calibration
// whose views determine its cameras and whose residuals are at their scatter.
//
// Never throws for well-formed input; throws ccInvariantFailure when the calibration does not
// match the data (numbers of cameras, of intrinsic models, of Z-rotation or arbitrary plate
// poses) and propagates the calibration's own failures.
CCAL_API std::vector<ccCalibrationWarning> cfCalibrationWarnings(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& calibration,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccCalibrationWarningSettings& settings = {});

// The warnings on a single-camera calibration and its world correspondences (camera 0, no plate
// pose; the index of a residual is its position in the list): the residual checks, the
// intrinsics and the extent of the image points. The view checks need plate poses and are not
// made. Correspondences of weight 0 are not read; the calibration's own failures propagate.
CCAL_API std::vector<ccCalibrationWarning> cfCalibrationWarnings(
    const ccCameraCalibrationParams& calibration,
    const std::vector<ccWeightedCorrespondence2D3D>& correspondences,
    const ccCalibrationWarningSettings& settings = {});

// One correspondence of a camera without a perspective model (telecentric, line-scan): its
// observed image point and where the calibration puts it (pixels), and its weight.
struct ccObservedAndPredicted {
    ccVector<2> observed;
    ccVector<2> predicted;
    double weight = 1.0;
};

// The warnings on a telecentric or a line-scan calibration (one camera, no plate pose; the index
// of a residual is its position in the list): the residual checks (the RMS against the scatter,
// gross outliers) and the extent of the image points. The perspective checks (skew, aspect
// ratio, focal length, principal point, view geometry) do not apply. Correspondences of weight
// 0 are not read; never throws.
CCAL_API std::vector<ccCalibrationWarning> cfResidualWarnings(
    const std::vector<ccObservedAndPredicted>& correspondences,
    const ccCalibrationWarningSettings& settings = {});

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ccal/calibration_warnings.h"
#include "ccal/export.h"
#include "ccal/multicamera.h"
#include "platform/base/vector.h"

// How far to trust a calibration: the covariance of its parameters under Gaussian image noise,
// the directions that its data do not determine, and the uncertainty of where a world point lands
// in the image.
//
// The covariance is the first-order one of a weighted least-squares fit of the image residuals
// r = sqrt(w) (predicted - observed pixel):
//     Sigma = s^2 (J^T J)^+,   s^2 = sum r^2 / (m - rank J),
// J the Jacobian of r at the solution (m rows, one per coordinate of an observation of positive
// weight; n columns, one per estimated parameter). The columns of J are scaled to unit length
// before the decomposition, so that the rank and the directions do not depend on the units of
// the parameters; singular values below relativeSingularValueThreshold times the largest are
// taken as zero, the pseudo-inverse acts on the identifiable subspace alone, and the directions
// dropped are reported as unidentifiable. Weights are taken as inverse variances up to the common
// factor s^2, which the residuals estimate.

// What a block of parameters describes.
enum class ccParameterBlockKind {
    // A camera's intrinsics: "fx", "fy", "skew", "cx", "cy" (pixels; the pixel-side intrinsics
    // of the linear part: x = K p, K = [[fx, skew], [0, fy]], c the pixel of the optical axis),
    // or "f", "cx", "cy" for a uniform scale without skew; then the centre of expansion
    // "centerX", "centerY" (distorted Z = 1 units) for the models that have one; then the
    // distortion coefficients by their names ("k", "kx", "ky", "k1", "k2", "p1", ...).
    eIntrinsics,
    // A camera's world -> camera pose: "rx", "ry", "rz" (radians, a small rotation vector about
    // the estimate, applied after it: R' = exp([r]x) R) and "tx", "ty", "tz" (the units of the
    // plate points).
    eCameraPose,
    // A Z-rotation plate pose's plate -> world pose (pose 0, the world frame, has none):
    // "angle" (radians), "tx", "ty".
    eZRotationPlatePose,
    // An arbitrary plate pose's plate -> world pose: "rx", "ry", "rz", "tx", "ty", "tz", as for a
    // camera pose.
    eArbitraryPlatePose,
    // Camera k's pose relative to camera 0 (camera 0 -> camera k), as a camera pose; derived from
    // the camera poses by the chain rule, not a column of J.
    eRelativeCameraPose,
    // Anything else a caller of the generic routine names.
    eOther,
};

// A contiguous run of parameters: its kind, whose it is, where it starts in the parameter vector
// and the name of every parameter in it.
struct ccParameterBlock {
    ccParameterBlockKind kind = ccParameterBlockKind::eOther;
    std::optional<size_t> camera;     // intrinsics, camera poses, relative poses
    std::optional<size_t> platePose;  // plate poses: the index in its list
    size_t start = 0;
    std::vector<std::string> names;

    size_t size() const { return names.size(); }
};

// One parameter's share in a direction of the parameter space.
struct ccParameterComponent {
    size_t index = 0;     // in the parameter vector
    std::string name;     // qualified: "camera 0 fx", "arbitrary plate 3 tz", ...
    double weight = 0.0;  // its component in the unit direction (scaled parameters)
};

// A direction of the column-scaled parameter space and how well the data fix it.
struct ccParameterDirection {
    // The singular value of the column-scaled Jacobian along it, over the largest one.
    double relativeSingularValue = 0.0;
    // The unit right singular vector v (length n), in column-scaled parameters: the change of
    // parameter c along it is v_c / |J_c|, |J_c| the norm of column c of J.
    std::vector<double> vector;
    // Its largest components, largest first: every component of at least
    // ccCovarianceSettings::componentFloor, and at least one.
    std::vector<ccParameterComponent> components;
};

// The observations that one row of J belongs to, for the leave-one-view-out check: a camera and
// a plate pose when they exist.
struct ccCovarianceView {
    std::optional<size_t> camera;
    std::optional<ccWarningPlatePose> platePose;
};

// The covariance of a calibration's parameters. When available is false, covariance and the
// standard deviations are empty and reason says why in words (for example "as many or fewer
// residuals (12) than parameters (14)"); no number stands in for an unknown one.
struct CCAL_API ccParameterCovariance {
    bool available = false;
    std::string reason;

    size_t residualCount = 0;   // m
    size_t parameterCount = 0;  // n
    size_t rank = 0;            // of the column-scaled Jacobian under the threshold
    // s^2 = sum r^2 / (m - rank), (pixels^2 for unit weights); 0 when not available.
    double residualVariance = 0.0;

    // The parameter values at the solution (n), in the units the blocks name.
    std::vector<double> parameters;
    // Sigma, n x n, row-major (element (i, j) at i n + j); empty when not available.
    std::vector<double> covariance;
    // The blocks of the parameter vector, in order, covering 0 ... n - 1; a derived block
    // (eRelativeCameraPose) follows them with its own covariance in derivedCovariances.
    std::vector<ccParameterBlock> blocks;
    // The covariance of each derived block (size() x size(), row-major), in the order of the
    // derived blocks in `blocks`.
    std::vector<std::vector<double>> derivedCovariances;
    // The values of each derived block, in the same order.
    std::vector<std::vector<double>> derivedValues;

    // The null space of the column-scaled Jacobian (relative singular value below the threshold).
    std::vector<ccParameterDirection> unidentifiable;
    // The observability report: the weakest identifiable directions, weakest first (at most
    // ccCovarianceSettings::weakDirections of them).
    std::vector<ccParameterDirection> weakest;

    // Sigma(i, j); ccInvariantFailure when not available or out of range.
    double at(size_t i, size_t j) const;
    // sqrt(Sigma(i, i)); ccInvariantFailure when not available or out of range.
    double standardDeviation(size_t i) const;
    // The standard deviations of a block's parameters (a derived block's from its own
    // covariance); ccInvariantFailure when not available.
    std::vector<double> standardDeviations(const ccParameterBlock& block) const;
    // The first block of the kind for the camera / plate pose given, or nullptr.
    const ccParameterBlock* findBlock(ccParameterBlockKind kind,
                                      std::optional<size_t> camera = std::nullopt,
                                      std::optional<size_t> platePose = std::nullopt) const;
    // The covariance of the parameters at the given indices (k x k, row-major);
    // ccInvariantFailure when not available or an index is out of range.
    std::vector<double> subCovariance(const std::vector<size_t>& indices) const;
    // The qualified name of parameter i ("camera 0 fx").
    std::string parameterName(size_t i) const;
};

// The thresholds of the decomposition and of the report.
struct ccCovarianceSettings {
    // Singular values of the column-scaled Jacobian below this fraction of the largest are zero:
    // their directions are unidentifiable. Rounding in J (1e-16 relative) stays far below it;
    // a direction fixed only by noise-level structure stays above it.
    double relativeSingularValueThreshold = 1e-10;
    // How many of the weakest identifiable directions the report lists.
    size_t weakDirections = 3;
    // Components of a direction at least this large (of a unit vector) are listed.
    double componentFloor = 0.2;
};

// The problem of the generic routine: the Jacobian of the weighted image residuals at the
// solution, the residuals, the parameter values and their naming; optionally the view of every
// row.
struct ccResidualJacobian {
    size_t rows = 0;                       // m
    size_t cols = 0;                       // n
    std::vector<double> jacobian;          // m x n, row-major: d r_j / d theta_c
    std::vector<double> residuals;         // m: sqrt(w) (predicted - observed)
    std::vector<double> parameters;        // n
    std::vector<ccParameterBlock> blocks;  // cover 0 ... n - 1 in order
    // Empty, or one entry per row: an index into views.
    std::vector<size_t> rowViews;
    std::vector<ccCovarianceView> views;
    // Set when the rows are compressed (ccRigCovarianceSettings::compressViews: each view's rows
    // replaced by the triangular factor of their QR decomposition, which keeps J^T J): the number
    // of residuals m and their sum of squares, which the rows no longer hold. Empty: the rows are
    // the residuals.
    std::optional<size_t> residualCount;
    std::optional<double> residualSumOfSquares;
};

// The names of a model's distortion coefficients in parameter order, as the intrinsic blocks name
// them ("k" for eRadial1Param, "k1", "k2" for the two-coefficient radial models, "kx", "ky",
// "p1" ... "k3" for the lens data, "a" ... "d" for the sine-tangent model; none without
// distortion).
CCAL_API std::vector<std::string> cfDistortionCoefficientNames(
    cc2XformCalib2Defs::ccCalib2DistortionModel model);

// Sigma = s^2 (J^T J)^+ with the column scaling, the threshold and the report described above
// (m: residualCount when set, else rows). Not available (with the reason) when m <= n, when every
// residual is zero (no scatter to estimate: s^2 would be 0), or when m <= rank. Throws
// ccInvariantFailure when the sizes do not match (jacobian not rows x cols, residuals not rows,
// parameters not cols, blocks not covering 0 ... n - 1, rowViews neither empty nor one entry per
// row below views.size(), residualCount below rows) and when an entry is not finite.
CCAL_API ccParameterCovariance cfParameterCovariance(const ccResidualJacobian& problem,
                                                     const ccCovarianceSettings& settings = {});

// What a rig calibration's covariance is taken over.
struct ccRigCovarianceSettings {
    // The intrinsics were estimated (the multi-camera calibration) or given (the rig pose
    // estimation: the camera and plate poses alone are parameters).
    bool intrinsicsEstimated = true;
    // The calibration kept a uniform scale without skew (the UniformScaleZeroSkew entry points).
    bool uniformScaleZeroSkew = false;
    // cfRigResidualJacobian: compress every view's rows (2 per observation) to at most as many
    // as the parameters the view touches (its camera's and its plate's), keeping J^T J, the
    // view labels and, in residualCount and residualSumOfSquares, m and sum r^2. The memory of J
    // then grows with the views, not the observations. cfRigParameterCovariance always does.
    bool compressViews = false;
    ccCovarianceSettings decomposition;
};

// The residual Jacobian of a rig calibration (the result of the multi-camera calibration or of
// the rig pose estimation) at its solution, from the exact image-point derivatives: the
// intrinsics and pose of every camera, every Z-rotation plate pose but the first, every
// arbitrary plate pose, named as above; rows of the observations of positive weight only, each
// labelled with its camera and plate pose (an observation within 1e-15 of its camera's focal
// plane has no image point and gives no row). The cameras may have different distortion models.
// Throws ccInvariantFailure when the calibration does not match the data (numbers of cameras,
// models, plate poses) or a model is not one the library interprets; ccMathError::Singular for a
// zero quaternion.
CCAL_API ccResidualJacobian cfRigResidualJacobian(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& calibration,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccRigCovarianceSettings& settings = {});

// The covariance of a rig calibration: cfParameterCovariance of cfRigResidualJacobian (its rows
// compressed by view, whatever settings.compressViews says), then the relative pose of every
// camera k >= 1 to camera 0 as a derived block (eRelativeCameraPose), with its values in
// derivedValues. Time: the decomposition of a dense matrix of about 20 rows per view and one
// column per parameter (7 ms for one camera and 23 views, 1.5 s for 8 cameras and 103 views).
// Throws as cfRigResidualJacobian.
CCAL_API ccParameterCovariance cfRigParameterCovariance(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& calibration,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccRigCovarianceSettings& settings = {});
// The same from the calibration's residual Jacobian (cfRigResidualJacobian of the same
// calibration, compressed or not), for a caller that also wants the warnings of that Jacobian
// (cfUncertaintyWarnings) without forming it twice. Throws as cfParameterCovariance.
CCAL_API ccParameterCovariance cfRigParameterCovariance(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& calibration,
    const ccResidualJacobian& problem, const ccCovarianceSettings& decomposition = {});

// The 1 sigma ellipse of an image point: (p - centre)^T C^-1 (p - centre) = 1 for the 2 x 2
// covariance C (pixels^2).
struct ccUncertaintyEllipse {
    ccVector<2> pixel;                       // the grid pixel
    double covariance[3] = {0.0, 0.0, 0.0};  // C_xx, C_xy, C_yy
    double semiMajor = 0.0;                  // pixels
    double semiMinor = 0.0;                  // pixels
    double angle = 0.0;                      // of the major axis from the image x axis, radians
};

// Where a camera's projection is uncertain: a grid of image pixels and the ellipse at each.
struct ccProjectionUncertainty {
    size_t camera = 0;
    double distance = 0.0;  // depth (camera Z) of the world points, units of the plate points
    size_t columns = 0;     // grid points per row
    size_t gridRows = 0;
    std::vector<ccUncertaintyEllipse> ellipses;  // row by row
    double maxSemiMajor = 0.0;
};

// The projection uncertainty of camera i of a rig calibration at the given depth: for every grid
// pixel (x, y) = (step / 2 + a step, step / 2 + b step) inside imageSize, the world point W at
// depth `distance` on the pixel's viewing ray through the estimated camera, and the covariance of
// its image point J_p Sigma_ip J_p^T, J_p the derivatives of W's projection with respect to the
// camera's intrinsics and pose, Sigma_ip their block of the covariance (the plate poses
// marginalised). ccInvariantFailure when the covariance is not available, i is not a camera of
// both, or imageSize, step or distance is not positive and finite.
CCAL_API ccProjectionUncertainty cfProjectionUncertainty(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& calibration,
    const ccParameterCovariance& covariance, size_t camera, const ccVector<2>& imageSize,
    double step, double distance);

// The thresholds of the uncertainty warnings.
struct ccUncertaintyWarningSettings {
    // A focal length whose standard deviation exceeds this fraction of it is flagged.
    double maxRelativeFocalSigma = 1e-2;
    // What the message of that warning advises.
    std::string focalAdvice =
        "the views fix the focal length only roughly; add views tilted towards the camera";
    // An identifiable direction whose relative singular value is below this is weak.
    double weakDirectionRatio = 1e-4;
    // Leaving one view out multiplies an intrinsic's variance by more than this: that view is
    // all that fixes it.
    double viewVarianceGrowth = 10.0;
    // The decomposition the covariance was computed with (its threshold decides, in the
    // leave-one-view-out check, when a direction is not determined).
    ccCovarianceSettings decomposition;
};

// The uncertainty warnings of a covariance and its problem (calibration_warnings.h), ordered by
// kind:
//  - eRelativeUncertainty: a focal length ("f", "fx", "fy") whose standard deviation is above
//    maxRelativeFocalSigma of its value;
//  - eWeakDirection: every unidentifiable direction, and every listed weakest direction whose
//    relative singular value is below weakDirectionRatio (the message names its parameters);
//  - eSingleViewFixesParameter: a view (camera and plate pose) without which the variance of
//    one of the intrinsics (of the camera poses, when the intrinsics were given) grows by more
//    than viewVarianceGrowth; the parameters that only that view sees (its plate pose) leave
//    with it. At most one per view, for the parameter that grows most; value: the growth,
//    capped at 1e6 (the parameter is then not determined without the view).
// Nothing when the covariance is not available (its reason says why); the view check needs
// problem.rowViews and two views or more. It decomposes an n x n matrix per view (n the number
// of parameters). ccInvariantFailure when the covariance is not of the problem (its numbers of
// residuals and parameters).
CCAL_API std::vector<ccCalibrationWarning> cfUncertaintyWarnings(
    const ccResidualJacobian& problem, const ccParameterCovariance& covariance,
    const ccUncertaintyWarningSettings& settings = {});

// The warnings that need the covariance alone (eRelativeUncertainty and eWeakDirection, as
// above), for a covariance formed without a residual Jacobian of views (the line-scan
// calibration's). Nothing when it is not available.
CCAL_API std::vector<ccCalibrationWarning> cfCovarianceWarnings(
    const ccParameterCovariance& covariance, const ccUncertaintyWarningSettings& settings = {});

// The uncertainty warnings of a rig calibration: cfUncertaintyWarnings of its residual Jacobian
// (compressed by view) and of the covariance that cfRigParameterCovariance gave for the same
// calibration, data and settings. Throws as cfRigResidualJacobian, and ccInvariantFailure when
// the covariance is not of this calibration and data.
CCAL_API std::vector<ccCalibrationWarning> cfRigUncertaintyWarnings(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& calibration,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccParameterCovariance& covariance, const ccRigCovarianceSettings& settings = {},
    const ccUncertaintyWarningSettings& warnings = {});

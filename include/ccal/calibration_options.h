#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "ccal/export.h"
#include "ccal/multicamera.h"

// Which error a calibration's last refinement minimises.
//  - eRay: the library's flow as it always was. The ray-space models (eRadial1Param,
//    eRadialXY2Param) are refined in the error at Z = 1 (the distances of the posed plate points
//    from their observed rays), which is quick but biased under image noise: the focal length
//    comes out low by about 2 px per px^2 of noise variance on a typical camera.
//  - eImage: the same flow, then one more refinement of its result in the weighted image error
//    sum w |u - invWarpPoint(q)|^2 (same parameters, same weights and data), the maximum-
//    likelihood estimate under Gaussian image noise and free of that bias. For the image-error
//    models (eRadial2Param, eRadial2ParamProjection, eLensDistData, eSinTan) the flow already
//    fits the image error, and eImage changes nothing.
enum class ccCalibrationObjective { eRay, eImage };

// Outlier rejection after a calibration's solve. Each round computes every observation's image
// residual e = u - invWarpPoint(q) under the current result (correspondences the caller gave
// weight 0 are never read) and the robust scale of each camera, sigma = 1.4826 * median of
// |e_x| and |e_y| over the camera's residual coordinates (per axis, both axes pooled); an
// observation whose residual norm |e| exceeds k * sigma is rejected (weight 0), and the last
// refinement of the flow is repeated from the current result on the remaining observations. The
// rejected set is computed afresh from all observations every round (a point may come back), and
// the rounds stop when it repeats or after maxRounds refinements. Under Gaussian noise |e| >
// 4 sigma happens once in 3000 clean points.
struct ccOutlierRejectionSettings {
    double k = 4.0;
    // The first rounds' thresholds: startK sigma, halved every round down to k. A least-squares
    // result that outliers bent has clean residuals far out too; rejecting only the grossest ones
    // first lets the refinement come back before the clean ones are judged at k.
    double startK = 16.0;
    int maxRounds = 10;
    // A view (one camera's observations of one plate pose) is suspect when the RMS of its kept
    // residuals exceeds this multiple of the median of the views' RMS, or when more than
    // suspectRejectedFraction of its observations were rejected.
    double suspectViewFactor = 3.0;
    double suspectRejectedFraction = 0.5;
    // The smallest robust scale (pixels): on exact data the residuals are rounding, and a scale
    // of rounding would reject most of them.
    double minScalePx = 1e-3;
    // A view that loses points and keeps fewer than this loses them all: its plate pose would
    // fit a few points exactly, and they could never be judged.
    size_t minViewPoints = 6;
};

// A robust loss in place of the squared image error: rho(|e|) with scale c (pixels).
//  - eHuber: |e|^2 below c, 2 c |e| - c^2 above (quadratic near zero, linear in the tail);
//  - eCauchy: c^2 log(1 + |e|^2 / c^2) (the tail's influence falls to zero).
enum class ccRobustLoss { eSquared, eHuber, eCauchy };

// The options of a calibration beyond the model and the data.
struct ccCalibrationOptions {
    ccCalibrationObjective objective = ccCalibrationObjective::eRay;
    // Outlier rejection after the solve (see above); none when absent.
    std::optional<ccOutlierRejectionSettings> outlierRejection;
    // The loss of the final refinement: with eHuber or eCauchy the result is refined further by
    // iteratively reweighted least squares (each observation's weight times rho'(|e|) / (2 |e|)
    // at the current result, then the weighted refinement), a step kept only when it lowers the
    // robust cost sum w rho(|e|), until that cost falls by less than 1e-9 relatively or after
    // robustLossRounds steps. Applies to the kept observations when rejection is on too.
    ccRobustLoss robustLoss = ccRobustLoss::eSquared;
    double robustLossScalePx = 1.0;
    int robustLossRounds = 20;
};

// The rig calibrations of multicamera.h with options: the same checks, errors and outputs; with
// options.objective == eImage, the result is refined further in the image error (see above; the
// image-error stage keeps its start when it would not lower the weighted squared image error)
// and the error report (rms and max per list) is that of the final result. With eRay they are
// the overloads without options.
CCAL_API void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options);
CCAL_API void cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options);
// The same from given calibrations (the model argument is not used, as there).
CCAL_API void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options);
CCAL_API void cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options);

// The rig pose estimations of rig_pose.h with options: the same checks, errors and outputs. With
// options.objective == eImage, the estimate (camera poses and plate poses; the intrinsic models
// are given and fixed, each camera with its own) is refined further in the weighted image error
// sum w |u - invWarpPoint(q)|^2 over every correspondence (weight 1 for the unweighted data),
// which keeps the estimate when it would not lower that error; the result is otherwise as there
// (the models exact copies of the inputs, Z-rotation pose 0 the identity, the heights exact).
// With eRay they are the overloads without options.
CCAL_API void cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
    const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
    const ccMulticameraZRotationGroups& zRotationGroups,
    const ccMulticameraArbitraryPlates& arbitraryGroups,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& result,
    const ccCalibrationOptions& options);
CCAL_API void cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
    const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& result,
    const ccCalibrationOptions& options);

#pragma once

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

// The options of a calibration beyond the model and the data.
struct ccCalibrationOptions {
    ccCalibrationObjective objective = ccCalibrationObjective::eRay;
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

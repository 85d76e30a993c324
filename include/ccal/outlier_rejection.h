#pragma once

#include <cstddef>
#include <vector>

#include "ccal/calibration_options.h"
#include "ccal/export.h"
#include "ccal/line_scan.h"
#include "ccal/multicamera.h"
#include "ccal/single_camera.h"
#include "ccal/telecentric.h"

// What the outlier rejection of a calibration did (ccCalibrationOptions::outlierRejection).

// A plate pose of a rig calibration's input: Z-rotation group `index` or arbitrary plate `index`.
struct ccObservationPlatePose {
    bool arbitrary = false;
    size_t index = 0;

    bool operator==(const ccObservationPlatePose&) const = default;
};

// One observation the rejection left out: camera, plate pose, position in that camera's list of
// that pose, and its image residual |u - invWarpPoint(q)| (pixels) under the final result.
struct ccRejectedObservation {
    size_t camera = 0;
    ccObservationPlatePose platePose;
    size_t index = 0;
    double residualPx = 0.0;

    bool operator==(const ccRejectedObservation&) const = default;
};

// A view (one camera's observations of one plate pose) whose residuals are far above the rest:
// the RMS of its kept residuals under the final result, that RMS over the median of every
// view's, and how many of its observations were rejected out of how many (weight above 0).
struct ccSuspectView {
    size_t camera = 0;
    ccObservationPlatePose platePose;
    double rmsPx = 0.0;
    double rmsOverMedian = 0.0;
    size_t rejected = 0;
    size_t observations = 0;
};

struct ccOutlierRejectionOutcome {
    // Whether rejection ran (the options asked for it); everything below is empty otherwise.
    bool used = false;
    double k = 0.0;
    // The rejected observations, by camera, then Z-rotation poses before arbitrary poses, then
    // index.
    std::vector<ccRejectedObservation> rejected;
    std::vector<ccSuspectView> suspectViews;
    // Each camera's robust scale sigma (pixels) in the round that fixed the final set.
    std::vector<double> robustScalePx;
    // Refinements run, and whether the set repeated before the round cap.
    int rounds = 0;
    bool stable = true;

    size_t rejectedCount() const { return rejected.size(); }
};

// The rig calibrations with options (calibration_options.h) that also say what the rejection
// did: the same checks, errors and outputs as the overloads without `rejection`, which is written
// with the other outputs (used = false when options.outlierRejection is absent). The error
// report (rms and max per list) is over the kept observations of the final result: the rejected
// ones are read as if their weight were 0.
CCAL_API void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options, ccOutlierRejectionOutcome& rejection);
CCAL_API void cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options, ccOutlierRejectionOutcome& rejection);
CCAL_API void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options, ccOutlierRejectionOutcome& rejection);
CCAL_API void cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary,
    const ccCalibrationOptions& options, ccOutlierRejectionOutcome& rejection);

// The rig pose estimation with options (calibration_options.h, weighted correspondences) and
// its outlier rejection and robust loss: the same checks and errors as that overload, the rounds
// repeating its last refinement of the camera and plate poses (the intrinsics stay as given; in
// the image error for options.objective == eImage, of the viewing rays for eRay). When the final
// result's squared image error is not finite, result becomes a default-constructed object as
// there. With neither rejection nor a robust loss it is that overload, and rejection.used is
// false. result and rejection are written at the end.
CCAL_API void cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
    const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& result,
    const ccCalibrationOptions& options, ccOutlierRejectionOutcome& rejection);

// The single-camera pipeline (cfComputeCalibrationSingleCamera_internal, single_camera.h, from
// the coarse estimate) with outlier rejection and the robust loss of options: the same checks and
// errors, the rounds repeating its final refinement (cfRefineCameraCalibrationParams) from the
// current result; options.objective is not read (the pipeline fits the image error). The rejected
// observations are camera 0, platePose {false, 0} and their index in V. With neither rejection
// nor a robust loss it is that pipeline, and rejection.used is false. out and rejection are
// written at the end.
CCAL_API void cfComputeCalibrationSingleCamera(
    cc2XformCalib2Defs::ccCalib2DistortionModel m,
    const std::vector<ccWeightedCorrespondence2D3D>& V,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& plateXforms, const ccCalibrationOptions& options,
    ccCameraCalibrationParams& out, ccOutlierRejectionOutcome& rejection);

// The telecentric calibrations from weighted correspondences (telecentric.h) with outlier
// rejection: the same checks, errors and outputs as the overloads without options, the rounds
// repeating the whole calibration on the kept correspondences (the rejected ones left out, so
// that the known-intrinsics fit, which does not read the weights, leaves them out too). The
// rejected observations are camera 0, platePose {false, i} for pose i and their index in
// correspondences[i]; the error report (rms and max per pose) is over the kept ones. Throws
// ccInvariantFailure for settings out of range and for a robust loss other than eSquared (the
// telecentric fit has none). Without options.outlierRejection it is that overload, and
// rejection.used is false. The outputs are written at the end.
CCAL_API void cfCalibrateTelecentricCamera(
    const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
    const std::vector<ccXform<3>>& poses, const ccCalibrateTelecentricCameraParams& params,
    std::vector<double>& rmsErrors, std::vector<double>& maxErrors, cc2XformCalib2& result,
    const ccCalibrationOptions& options, ccOutlierRejectionOutcome& rejection);
CCAL_API void cfCalibrateTelecentricCamera(
    const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
    const std::vector<ccXform<3>>& poses, const ccCalibrateTelecentricCameraParams& params,
    const ccCalib2ParamsIntrinsic& intrinsic, std::vector<double>& rmsErrors,
    std::vector<double>& maxErrors, cc2XformCalib2& result, const ccCalibrationOptions& options,
    ccOutlierRejectionOutcome& rejection);

// The line-scan calibration (line_scan.h) with outlier rejection: the same checks, errors and
// outputs, the rounds repeating the calibration on the kept correspondences, judged in the
// input's client frame (an alignment to the scanner motion is applied to the final result). The
// rejected observations are camera 0, platePose {false, 0} and their index in correspondences;
// first and second (RMS and largest residual) are over the kept ones. Throws ccInvariantFailure
// for settings out of range and for a robust loss other than eSquared. Without
// options.outlierRejection it is that overload, and rejection.used is false. The outputs are
// written at the end.
CCAL_API void cfCalibrateLineScanCamera(const std::vector<ccPair<ccVector<2>>>& correspondences,
                                        const ccCalibrateLineScanCameraParams& params,
                                        double& first, double& second, cc2XformCalib2& result,
                                        const ccCalibrationOptions& options,
                                        ccOutlierRejectionOutcome& rejection);

// The single-camera pipelines from a start T (cfComputeCalibrationSingleCamera_internal and
// cfComputeCalibrationUniformScaleZeroSkewSingleCamera_internal from T, single_camera.h) with
// outlier rejection and the robust loss of options, as the overload without a start above: the
// same checks and errors, the first round the whole pipeline from T on the kept observations;
// the later rounds repeat the final refinement from the current result for the full model, and
// the whole search from T for the uniform-scale one (a free refinement would give up its one
// scale and zero skew). With neither rejection nor a robust loss it is that pipeline, and
// rejection.used is false. out and rejection are written at the end.
CCAL_API void cfComputeCalibrationSingleCamera(
    cc2XformCalib2Defs::ccCalib2DistortionModel m, const cc2XformCalib2& T,
    const std::vector<ccWeightedCorrespondence2D3D>& V,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& plateXforms, const ccCalibrationOptions& options,
    ccCameraCalibrationParams& out, ccOutlierRejectionOutcome& rejection);
CCAL_API void cfComputeCalibrationUniformScaleZeroSkewSingleCamera(
    cc2XformCalib2Defs::ccCalib2DistortionModel m, const cc2XformCalib2& T,
    const std::vector<ccWeightedCorrespondence2D3D>& V,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& plateXforms, const ccCalibrationOptions& options,
    ccCameraCalibrationParams& out, ccOutlierRejectionOutcome& rejection);

#pragma once

#include <vector>

#include "ccal/camera_calibration_params.h"
#include "ccal/single_camera.h"

// The refinement layers under cfRefineCameraCalibrationParams, for the pipelines.

// How a refinement treats a run whose solver cannot make a finite step (ccNMMatrix::unstableErr:
// the cost or its Jacobian is not finite at the start, typically a candidate that puts points on
// the camera plane). The exported refinement raises it; the search of the pipelines treats it as
// a candidate without a result, as it treats one whose error is not a number.
enum class ccUnstableRun { eRaise, eNoResult };

// One solver run from start with at most `iterations` iterations: start's model, its vector
// (cfCameraCalibrationParamsToVector), the solver configured with tolerances 1e-12 and 1e-12,
// 300 iterations (then nIter(iterations)), 15 damping increases, lambda0 0.01, step 1e-8,
// lambda ceiling 1e20, Marquardt scaling, no per-parameter evaluation. out = the final vector
// converted back (option false). A start whose vector is not finite gives no result and leaves
// out unchanged. Throws ccInvariantFailure("invalid distortion model") before building a solver,
// and for a start with fewer distortion parameters than its model needs.
void cfSolveCameraCalibrationParams(const std::vector<ccWeightedCorrespondence2D3D>& V,
                                    const ccCameraCalibrationParams& start,
                                    ccCameraCalibrationParams& out, long iterations);
// The same with the uniform-scale, zero-skew solver.
void cfSolveCameraCalibrationParamsUniformScaleZeroSkew(
    const std::vector<ccWeightedCorrespondence2D3D>& V, const ccCameraCalibrationParams& start,
    ccCameraCalibrationParams& out, long iterations);

// The normalised refinement: world points scaled by the reciprocal length of P's translation,
// image points normalised per axis (and, when P's option is true and its model one of eSinTan,
// eLensDistData, eRadial1Param, eRadial2ParamProjection, eRadial2Param, in a second pass by the
// averaged spread), one solver run per pass, each denormalised; O receives the pass with the
// smallest weighted RMS image error over V (option false). A model of the analytic evaluation
// (eNoDistortion, eRadial1Param, eRadialXY2Param) has two runs per pass, each with at most
// `iterations` iterations: one judged by its ray error in pixel units as one cost (the solvers'
// rayObjective), then one of its own evaluation from there; both results take part in the
// comparison. When no pass gives a finite error O is unchanged. P and O may be the same object.
void cfRefineCameraCalibrationParamsCore(const std::vector<ccWeightedCorrespondence2D3D>& V,
                                         const ccCameraCalibrationParams& P,
                                         ccCameraCalibrationParams& O, long iterations,
                                         ccUnstableRun unstable = ccUnstableRun::eRaise);
// The same with the uniform solver; the normalisation then scales both axes alike (the mean of
// the two diagonal elements).
void cfRefineCameraCalibrationParamsUniformScaleZeroSkewCore(
    const std::vector<ccWeightedCorrespondence2D3D>& V, const ccCameraCalibrationParams& P,
    ccCameraCalibrationParams& O, long iterations, ccUnstableRun unstable = ccUnstableRun::eRaise);

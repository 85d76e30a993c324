#pragma once

#include <optional>
#include <vector>

#include "ccal/camera_calibration_params.h"
#include "ccal/single_camera.h"
#include "ccal/singlecam/distortion_search.h"
#include "platform/base/xform.h"
#include "platform/core/calib2.h"
#include "platform/core/crsp_pair.h"

// The steps of the single-camera pipelines (the exported entry points are in
// include/ccal/single_camera.h). The three search functions open a ccProgressTrackerBlock over
// the call, whose estimate, 100 units per magnitude step over a range of 10000, is the
// expectation of its solver evaluations (weighted to it); in its estimation pass they report
// that work and return false without touching out. Otherwise they return true and write out.
//
// Every comparison of errors in the search lets a finite error beat a NaN incumbent and never
// lets a NaN candidate win, and every refinement starts its output as a copy of its start, so a
// refinement without a result keeps the start instead of a default camera.

// The factor that brings the world x and y coordinates (two values per correspondence, one
// statistics accumulator) to a standard spread: sqrt(count) / sigma * 15 / sqrt(12); 1.0 for
// fewer than three values or no spread.
double cfWorldScaleFactor(const std::vector<ccWeightedCorrespondence2D3D>& V);

// Multiplies every world point of V, every 3D point of the plates and the translation of every
// plate transform by f.
void cfScaleWorldPoints(std::vector<ccWeightedCorrespondence2D3D>& V,
                        std::vector<std::vector<ccCrspPairWeighted>>& plates,
                        std::vector<ccXform<3>>& plateXforms, double f);

// The search subset: all of V when it holds at most 333 correspondences, otherwise 333 of them
// drawn by swaps from a generator seeded with 1, the same on every call.
std::vector<ccWeightedCorrespondence2D3D> cfSearchSubset(
    const std::vector<ccWeightedCorrespondence2D3D>& V);

// The skip and stop rules of the distortion search for each of its callers:
//  - from the coarse estimate: skip for eRadial1Param, eRadialXY2Param, eRadial2ParamProjection
//    and eRadial2Param; stop for eRadial1Param and eRadialXY2Param;
//  - from a transform: skip for eRadial1Param unless the switch
//    dontBreakIfThisErrorLessThanTwiceCoarseError is set; stop for eRadial1Param;
//  - uniform-scale from a transform: skip and stop for eRadial1Param.
enum class ccSearchCaller { eFromCoarse, eFromTransform, eUniformFromTransform };
ccDistortionSearchRules cfDistortionSearchRules(cc2XformCalib2Defs::ccCalib2DistortionModel m,
                                                ccSearchCaller caller);

// Coarse estimate, distortion search on the subset, the plate alternatives, final refinement.
bool cfCalibrateSingleCameraFromCoarse(cc2XformCalib2Defs::ccCalib2DistortionModel m,
                                       const std::vector<ccWeightedCorrespondence2D3D>& V,
                                       const std::vector<std::vector<ccCrspPairWeighted>>& plates,
                                       const std::vector<ccXform<3>>& plateXforms,
                                       ccCameraCalibrationParams& out);

// The search from the converted transform T (its refinements run both normalisation passes);
// T's model is replaced by m when they differ.
bool cfCalibrateSingleCameraFromTransform(
    cc2XformCalib2Defs::ccCalib2DistortionModel m, const cc2XformCalib2& T,
    const std::vector<ccWeightedCorrespondence2D3D>& V,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& plateXforms, ccCameraCalibrationParams& out);
// The same with the uniform-scale, zero-skew refinement throughout.
bool cfCalibrateSingleCameraUniformScaleZeroSkewFromTransform(
    cc2XformCalib2Defs::ccCalib2DistortionModel m, const cc2XformCalib2& T,
    const std::vector<ccWeightedCorrespondence2D3D>& V,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& plateXforms, ccCameraCalibrationParams& out);

// A calibration from the plates alone, by the platform's planar multi-view calibration of the
// plates with more than 9 correspondences (weights 1.0): variant 0 calibrates model m; variant 1
// calibrates the one-coefficient sine model (0), whose coefficient k and centre give an eSinTan
// result {0, 1, 1, k}. The pose is the calibration's plate -> camera transform composed with the
// inverse of the first kept plate's transform. nullopt when no plate has more than 9
// correspondences. Throws ccInvariantFailure("plateXforms.size() < plates.size()"); failures of the
// planar calibration propagate.
std::optional<ccCameraCalibrationParams> cfCameraCalibrationParamsFromPlates(
    cc2XformCalib2Defs::ccCalib2DistortionModel m,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& plateXforms, int variant);

#pragma once

#include <cmath>
#include <utility>

#include "ccal/multicam/refine.h"
#include "ccal/multicamera.h"
#include "platform/base/nm_matrix.h"

// The image-objective stage: a refinement of a rig calibration start in the weighted image error
// sum w |u - invWarpPoint(q)|^2 over every correspondence, with the same parameters as the
// joint refinement (every camera's intrinsics and pose, every plate pose but Z-rotation pose 0;
// uniform scale and zero skew when uniformScale), evaluated exactly for every model
// (ccMulticameraGradient::eImageError). It is the joint refinement (cfRefineMulticameraWeighted)
// under that evaluation: the Z-rotation angles re-centred into the plate points, lengths scaled by
// 1 / |translation of camera 0|, each camera's image points mapped through one scale for both
// axes (its observations weighted by that scale squared over camera 0's, so the solver's error is
// the pixel error times a constant), no subset run, all of it undone on the result.
//
// For the models the joint refinement fits in the image error already, out = start. The result
// replaces the start only when its weighted squared image error is finite and not above the
// start's (an unstable run keeps the start). The counts must match the start's (as
// cfRefineMulticameraWeighted checks them): ccInvariantFailure otherwise. out is written once.
// In a progress session's estimation pass it reports its budget and returns the start unchecked.
void cfRefineMulticameraImageObjective(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& start,
    bool uniformScale, ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out);

// The judgement of an image-objective stage: run(result) refines start; out is its result when
// that is finite in the weighted squared image error over the data and not above the start's,
// and the start otherwise (also when the run is unstable, ccNMMatrix::unstableErr). Any other
// exception of the run propagates, out untouched.
template <class ZGroups, class AGroups, class Params, class Run>
void cfKeepIfImageErrorFalls(const ZGroups& zRotationGroups, const AGroups& arbitraryGroups,
                             const Params& start, Params& out, Run&& run) {
    Params result;
    try {
        run(result);
    } catch (const ccNMMatrix::unstableErr&) {
        out = start;
        return;
    }
    const double e0 = cfMulticameraWeightedSquaredError(zRotationGroups, arbitraryGroups, start);
    const double e1 = cfMulticameraWeightedSquaredError(zRotationGroups, arbitraryGroups, result);
    out = std::isfinite(e1) && !(e1 > e0) ? std::move(result) : start;
}

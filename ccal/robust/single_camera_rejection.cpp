/*
 * Gives the single-camera calibrations outlier rejection and a robust loss by presenting the
 * camera as a rig of one and running the multicamera robust stages on it. Small conversions carry
 * the correspondences and parameters to the rig form and back. robustSingleCamera wraps a whole
 * calibration and a refinement as rig callbacks, and the public functions differ only in the two
 * they hand to it. The plates and their transforms go unchanged into every calibration run, since
 * rejection works on V alone.
 */
#include <functional>
#include <utility>
#include <vector>

#include "ccal/outlier_rejection.h"
#include "ccal/robust/multicamera_robust.h"
#include "ccal/single_camera.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using ZGroups = ccMulticameraZRotationGroupsWeighted;
using APlates = ccMulticameraArbitraryPlatesWeighted;

// The single camera as a rig of one: its list is the one view of Z-rotation pose 0 (the world
// frame), its pose the camera's pose; the rig's projection of a world point is the camera's.
ZGroups asRigData(const std::vector<ccWeightedCorrespondence2D3D>& V) {
    std::vector<ccCrspPairWeighted> list;
    list.reserve(V.size());
    for (const auto& [pair, weight] : V) {
        list.emplace_back(pair.first, pair.second, weight);
    }
    return {{{std::move(list)}, 0.0}};
}

// Undoes asRigData for the groups that the robust stages hand to the callbacks, keeping the order
// and the weights of the list.
std::vector<ccWeightedCorrespondence2D3D> fromRigData(const ZGroups& z) {
    std::vector<ccWeightedCorrespondence2D3D> V;
    for (const ccCrspPairWeighted& c : z.at(0).first.at(0)) {
        V.push_back({{c.image(), c.physical3D()}, c.weight()});
    }
    return V;
}

// Keeps just the intrinsics and the pose of the camera. The other fields of the record have no
// place in a rig, which is why fromRig needs a second record to take them from.
Params asRig(const ccCameraCalibrationParams& camera) {
    Params rig;
    rig.physicalAtZEquals1FromImageParams({camera.physicalAtZEquals1FromImageParams()});
    rig.cameraPoseInverses({camera.cameraPoseInverse()});
    rig.calibrationPlatePoses({cc3ZRotationXform()});
    return rig;
}

// Works on V alone: the plates that the calibration runs also receive have no part in this step.
void cfRefineFinal(const std::vector<ccWeightedCorrespondence2D3D>& V,
                   const ccCameraCalibrationParams& from, ccCameraCalibrationParams& out) {
    cfRefineCameraCalibrationParams(V, from, out);
}

// Starts from a copy of like and replaces the two parts a rig holds, so every other field is the
// one in like.
ccCameraCalibrationParams fromRig(const Params& rig, const ccCameraCalibrationParams& like) {
    ccCameraCalibrationParams camera = like;
    camera.physicalAtZEquals1FromImageParams(rig.physicalAtZEquals1FromImageParams().at(0));
    camera.cameraPoseInverse(rig.cameraPoseInverses().at(0));
    return camera;
}

using Pipeline = std::function<void(const std::vector<ccWeightedCorrespondence2D3D>& V,
                                    ccCameraCalibrationParams& out)>;
using Refinement =
    std::function<void(const std::vector<ccWeightedCorrespondence2D3D>& V,
                       const ccCameraCalibrationParams& from, ccCameraCalibrationParams& out)>;

// The robust stages of a single-camera pipeline on the camera as a rig of one: the consensus
// start, then the rounds repeating refine from the current result.
void robustSingleCamera(const std::vector<ccWeightedCorrespondence2D3D>& V, const Pipeline& run,
                        const Refinement& refineCamera, const ccCalibrationOptions& options,
                        ccCameraCalibrationParams& out, ccOutlierRejectionOutcome& rejection) {
    cfRequireRobustOptions(options);
    const bool robust = options.outlierRejection || options.robustLoss != ccRobustLoss::eSquared;
    // Without a robust option this is one plain run. The local result keeps out unchanged if the
    // run throws, and the outcome is reset so that the caller does not read one from an earlier
    // call.
    if (!robust) {
        ccCameraCalibrationParams result;
        run(V, result);
        out = std::move(result);
        rejection = {};
        return;
    }
    ccCameraCalibrationParams like;  // the record's other fields, from the first pipeline run
    const ccMulticameraRestart pipeline = [&](const ZGroups& z, const APlates&, Params& rigOut) {
        ccCameraCalibrationParams camera;
        run(fromRigData(z), camera);
        // Overwritten by each pipeline run, so these fields come from the latest one. The
        // refinement and the final conversion read them, so a pipeline run has to come before
        // either.
        like = camera;
        rigOut = asRig(camera);
    };
    const ccMulticameraRefinement refine = [&](const ZGroups& z, const APlates&, const Params& from,
                                               Params& to) {
        ccCameraCalibrationParams camera;
        refineCamera(fromRigData(z), fromRig(from, like), camera);
        // Only the intrinsics and the pose go on to the next round; anything else the refinement
        // changed in the record is dropped here.
        to = asRig(camera);
    };
    const ZGroups z = asRigData(V);
    // Stays empty: a single camera's data all sit in the one Z-rotation group, and both callbacks
    // ignore this argument.
    const APlates a;
    Params start;
    // The consensus is tried only for rejection. A robust loss alone starts from the pipeline on
    // all of V.
    const bool fromConsensus =
        options.outlierRejection && cfMulticameraConsensusStart(z, a, pipeline, start);
    if (!fromConsensus) {
        pipeline(z, a, start);
    }
    Params result;
    ccOutlierRejectionOutcome outcome;
    // The pipeline is passed as a restart only if it also made the start. The stages get a pointer
    // to a local, which outlives this call.
    cfMulticameraRobustStages(z, a, start, refine, options, fromConsensus ? nullptr : &pipeline,
                              result, outcome);
    out = fromRig(result, like);
    rejection = std::move(outcome);
}

}  // namespace

void cfComputeCalibrationSingleCamera(cc2XformCalib2Defs::ccCalib2DistortionModel m,
                                      const std::vector<ccWeightedCorrespondence2D3D>& V,
                                      const std::vector<std::vector<ccCrspPairWeighted>>& plates,
                                      const std::vector<ccXform<3>>& plateXforms,
                                      const ccCalibrationOptions& options,
                                      ccCameraCalibrationParams& out,
                                      ccOutlierRejectionOutcome& rejection) {
    robustSingleCamera(
        V,
        [&](const std::vector<ccWeightedCorrespondence2D3D>& kept, ccCameraCalibrationParams& o) {
            cfComputeCalibrationSingleCamera_internal(m, kept, plates, plateXforms, o);
        },
        cfRefineFinal, options, out, rejection);
}

// Differs from the overload above in handing T to each calibration run; the refinement starts from
// the current result and does not see T.
void cfComputeCalibrationSingleCamera(cc2XformCalib2Defs::ccCalib2DistortionModel m,
                                      const cc2XformCalib2& T,
                                      const std::vector<ccWeightedCorrespondence2D3D>& V,
                                      const std::vector<std::vector<ccCrspPairWeighted>>& plates,
                                      const std::vector<ccXform<3>>& plateXforms,
                                      const ccCalibrationOptions& options,
                                      ccCameraCalibrationParams& out,
                                      ccOutlierRejectionOutcome& rejection) {
    robustSingleCamera(
        V,
        [&](const std::vector<ccWeightedCorrespondence2D3D>& kept, ccCameraCalibrationParams& o) {
            cfComputeCalibrationSingleCamera_internal(m, T, kept, plates, plateXforms, o);
        },
        cfRefineFinal, options, out, rejection);
}

void cfComputeCalibrationUniformScaleZeroSkewSingleCamera(
    cc2XformCalib2Defs::ccCalib2DistortionModel m, const cc2XformCalib2& T,
    const std::vector<ccWeightedCorrespondence2D3D>& V,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& plateXforms, const ccCalibrationOptions& options,
    ccCameraCalibrationParams& out, ccOutlierRejectionOutcome& rejection) {
    // Named because it serves twice, as the pipeline and as the refinement. In the second role the
    // current result is ignored, so each refinement costs a complete search.
    const Pipeline run = [&](const std::vector<ccWeightedCorrespondence2D3D>& kept,
                             ccCameraCalibrationParams& o) {
        cfComputeCalibrationUniformScaleZeroSkewSingleCamera_internal(m, T, kept, plates,
                                                                      plateXforms, o);
    };
    // The full refinement would free the scales and the skew: the rounds repeat the whole
    // search from T instead.
    robustSingleCamera(
        V, run,
        [&](const std::vector<ccWeightedCorrespondence2D3D>& kept, const ccCameraCalibrationParams&,
            ccCameraCalibrationParams& o) { run(kept, o); },
        options, out, rejection);
}

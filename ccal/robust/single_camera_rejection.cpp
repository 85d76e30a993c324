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

std::vector<ccWeightedCorrespondence2D3D> fromRigData(const ZGroups& z) {
    std::vector<ccWeightedCorrespondence2D3D> V;
    for (const ccCrspPairWeighted& c : z.at(0).first.at(0)) {
        V.push_back({{c.image(), c.physical3D()}, c.weight()});
    }
    return V;
}

Params asRig(const ccCameraCalibrationParams& camera) {
    Params rig;
    rig.physicalAtZEquals1FromImageParams({camera.physicalAtZEquals1FromImageParams()});
    rig.cameraPoseInverses({camera.cameraPoseInverse()});
    rig.calibrationPlatePoses({cc3ZRotationXform()});
    return rig;
}

ccCameraCalibrationParams fromRig(const Params& rig, const ccCameraCalibrationParams& like) {
    ccCameraCalibrationParams camera = like;
    camera.physicalAtZEquals1FromImageParams(rig.physicalAtZEquals1FromImageParams().at(0));
    camera.cameraPoseInverse(rig.cameraPoseInverses().at(0));
    return camera;
}

}  // namespace

void cfComputeCalibrationSingleCamera(cc2XformCalib2Defs::ccCalib2DistortionModel m,
                                      const std::vector<ccWeightedCorrespondence2D3D>& V,
                                      const std::vector<std::vector<ccCrspPairWeighted>>& plates,
                                      const std::vector<ccXform<3>>& plateXforms,
                                      const ccCalibrationOptions& options,
                                      ccCameraCalibrationParams& out,
                                      ccOutlierRejectionOutcome& rejection) {
    cfRequireRobustOptions(options);
    const bool robust = options.outlierRejection || options.robustLoss != ccRobustLoss::eSquared;
    if (!robust) {
        ccCameraCalibrationParams result;
        cfComputeCalibrationSingleCamera_internal(m, V, plates, plateXforms, result);
        out = std::move(result);
        rejection = {};
        return;
    }
    ccCameraCalibrationParams like;  // the record's other fields, from the first pipeline run
    const ccMulticameraRestart pipeline = [&](const ZGroups& z, const APlates&, Params& rigOut) {
        ccCameraCalibrationParams camera;
        cfComputeCalibrationSingleCamera_internal(m, fromRigData(z), plates, plateXforms, camera);
        like = camera;
        rigOut = asRig(camera);
    };
    const ccMulticameraRefinement refine = [&](const ZGroups& z, const APlates&, const Params& from,
                                               Params& to) {
        ccCameraCalibrationParams camera;
        cfRefineCameraCalibrationParams(fromRigData(z), fromRig(from, like), camera);
        to = asRig(camera);
    };
    const ZGroups z = asRigData(V);
    const APlates a;
    Params start;
    const bool fromConsensus =
        options.outlierRejection && cfMulticameraConsensusStart(z, a, pipeline, start);
    if (!fromConsensus) {
        pipeline(z, a, start);
    }
    Params result;
    ccOutlierRejectionOutcome outcome;
    cfMulticameraRobustStages(z, a, start, refine, options, fromConsensus ? nullptr : &pipeline,
                              result, outcome);
    out = fromRig(result, like);
    rejection = std::move(outcome);
}

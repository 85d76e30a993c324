#include "ccal/multicam/image_objective_stage.h"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "ccal/multicam/data_scale.h"
#include "ccal/multicam/input_checks.h"
#include "ccal/multicam/multicamera_solvers.h"
#include "ccal/multicam/refine.h"
#include "ccal/platerig/z_recentring.h"
#include "ccal/singlecam/image_normalizing_xform.h"
#include "platform/base/exception.h"
#include "platform/core/progress.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using ZGroups = ccMulticameraZRotationGroupsWeighted;
using APlates = ccMulticameraArbitraryPlatesWeighted;

// The stage starts at the ray-space optimum, a few noise-sized steps from its own: the joint
// run's budget, one camera or plate per Jacobian column.
constexpr ccLevMarSettings kStageRun{.maxIterations = 200, .perParameterEvaluation = true};

template <class Visit>
void forEachList(ZGroups& zRotationGroups, APlates& arbitraryPlates, Visit&& visit) {
    for (auto& group : zRotationGroups) {
        for (size_t i = 0; i < group.first.size(); ++i) {
            visit(group.first[i], i);
        }
    }
    for (auto& plate : arbitraryPlates) {
        for (size_t i = 0; i < plate.size(); ++i) {
            visit(plate[i], i);
        }
    }
}

// One run of the solver in the exact image error from start on prepared data.
template <class Solver>
Params runImageError(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                     const Params& start, bool uniformScale) {
    const auto& models = start.physicalAtZEquals1FromImageParams();
    const ccMulticameraLayout layout(
        models[0].distModel(), uniformScale, static_cast<long>(models.size()),
        static_cast<long>(start.calibrationPlatePoses().size()),
        static_cast<long>(start.arbitraryCalibrationPlatePoses().size()));
    Solver solver = cfLevMarSolver<Solver>(layout.n, layout.n, kStageRun);
    ccMulticameraSolverData& data = solver.data();
    data.gradient = ccMulticameraGradient::eImageError;
    ccNMMatrix x;
    cfMulticameraParamsToVector(start, uniformScale, x, data.cameraUnitValIndices,
                                data.arbitraryUnitValIndices);
    solver.setX(x);
    data.startingParams = start;
    data.setPlates(zRotationGroups, arbitraryPlates);
    solver.recomputeYVals(layout.baselineFlags());
    solver.blockStructure(layout.nCameras * layout.B, layout.plateBlockStarts());
    solver.minimize();
    Params result;
    if (uniformScale) {
        cfMulticameraParamsFromVectorUniformScale(solver.getX(), data.cameraUnitValIndices,
                                                  data.arbitraryUnitValIndices,
                                                  data.unpackHeights(), layout.model, result);
    } else {
        cfMulticameraParamsFromVector(solver.getX(), data.cameraUnitValIndices,
                                      data.arbitraryUnitValIndices, data.unpackHeights(),
                                      layout.model, result);
    }
    return result;
}

// The run on data whose lengths are scaled by s and whose image points are normalised.
Params runNormalized(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                     const Params& start, bool uniformScale) {
    const size_t nCameras = start.physicalAtZEquals1FromImageParams().size();
    const double t0 = start.cameraPoseInverses()[0].translation().length();
    const double s = t0 != 0.0 ? 1.0 / t0 : 1.0;
    Params working = cfScaleCalibrationParams(start, s);

    ZGroups zCopy = zRotationGroups;
    APlates aCopy = arbitraryPlates;
    std::vector<std::vector<ccVector<2>>> images(nCameras);
    forEachList(zCopy, aCopy, [&](std::vector<ccCrspPairWeighted>& list, size_t i) {
        for (const ccCrspPairWeighted& c : list) {
            images[i].push_back(c.image());
        }
    });
    // One scale for both axes per camera, so that the minimum stays the pixel error's.
    std::vector<ccXform<2>> normalizing(nCameras);
    std::vector<double> cameraWeights(nCameras, 1.0);
    std::vector<ccPhysicalAtZEquals1FromImageParams> models =
        working.physicalAtZEquals1FromImageParams();
    for (size_t i = 0; i < nCameras; ++i) {
        const ccXform<2> perAxis =
            cfImageNormalizingXform(images[i], ccImageNormalizationMode::ePerAxis);
        const double m = 0.5 * (perAxis.matrix()(0, 0) + perAxis.matrix()(1, 1));
        normalizing[i] = ccXform<2>(ccMatrix<2>(m, 0.0, 0.0, m), perAxis.translation());
        const double ratio = normalizing[0].matrix()(0, 0) / m;
        cameraWeights[i] = ratio * ratio;
        const ccPhysicalAtZEquals1FromImageParams& model = models[i];
        models[i] = ccPhysicalAtZEquals1FromImageParams(
            cc2XformLinear(model.xform().xform() * normalizing[i].inverse()),
            model.centerOfExpansion(), model.distModel(), model.lensDistParams());
    }
    working.physicalAtZEquals1FromImageParams(models);
    forEachList(zCopy, aCopy, [&](std::vector<ccCrspPairWeighted>& list, size_t i) {
        for (ccCrspPairWeighted& c : list) {
            c.image(normalizing[i].mapPoint(c.image()));
            c.physical3D(c.physical3D() * s);
            c.weight(c.weight() * cameraWeights[i]);
        }
    });
    for (auto& group : zCopy) {
        group.second *= s;
    }

    Params result =
        uniformScale
            ? runImageError<
                  cc3DCalibrationMultiplateMulticameraZRotationAndArbitrarySolverUniformScale>(
                  zCopy, aCopy, working, true)
            : runImageError<cc3DCalibrationMultiplateMulticameraZRotationAndArbitrarySolver>(
                  zCopy, aCopy, working, false);

    result = cfScaleCalibrationParams(result, 1.0 / s);
    std::vector<ccPhysicalAtZEquals1FromImageParams> refined =
        result.physicalAtZEquals1FromImageParams();
    for (size_t i = 0; i < refined.size() && i < nCameras; ++i) {
        const ccPhysicalAtZEquals1FromImageParams& model = refined[i];
        refined[i] = ccPhysicalAtZEquals1FromImageParams(
            cc2XformLinear(model.xform().xform() * normalizing[i]), model.centerOfExpansion(),
            model.distModel(), model.lensDistParams());
    }
    result.physicalAtZEquals1FromImageParams(refined);
    return result;
}

}  // namespace

void cfRefineMulticameraImageObjective(const ZGroups& zRotationGroups,
                                       const APlates& arbitraryPlates, const Params& start,
                                       bool uniformScale, Params& out) {
    // The estimation pass reports the run's budget and computes nothing (its start may be the
    // default-shaped result of the flow's own estimation pass).
    ccProgressTrackerBlock progress(1.0);
    if (progress.estimateOnly()) {
        progress.reportWork(static_cast<double>(kStageRun.maxIterations));
        out = start;
        return;
    }
    const size_t nCameras = cfRequireMulticameraShapes(zRotationGroups, arbitraryPlates);
    cfRequireMulticameraCalibration(start, nCameras, zRotationGroups.size(),
                                    arbitraryPlates.size());
    const auto model = start.physicalAtZEquals1FromImageParams()[0].distModel();
    if (cfMulticameraUsesFiniteDifferences(model, ccMulticameraGradient::eByModel)) {
        out = start;  // fitted in the image error already
        return;
    }
    std::vector<cc3ZRotationXform> poses = start.calibrationPlatePoses();
    const ccZRecentring recentring(poses);
    ZGroups zCopy = zRotationGroups;
    for (size_t g = 0; g < zCopy.size(); ++g) {
        for (auto& list : zCopy[g].first) {
            recentring.turnPoints(g, list);
        }
    }
    Params recentred = start;
    recentred.calibrationPlatePoses(poses);

    Params result;
    try {
        result = runNormalized(zCopy, arbitraryPlates, recentred, uniformScale);
    } catch (const ccNMMatrix::unstableErr&) {
        out = start;
        return;
    }
    std::vector<cc3ZRotationXform> refined = result.calibrationPlatePoses();
    recentring.restore(refined);
    result.calibrationPlatePoses(refined);

    const double e0 = cfMulticameraWeightedSquaredError(zRotationGroups, arbitraryPlates, start);
    const double e1 = cfMulticameraWeightedSquaredError(zRotationGroups, arbitraryPlates, result);
    out = std::isfinite(e1) && !(e1 > e0) ? std::move(result) : start;
}

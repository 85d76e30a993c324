#include "ccal/multicam/refine.h"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "ccal/multicam/crsp_conversions.h"
#include "ccal/multicam/data_scale.h"
#include "ccal/multicam/input_checks.h"
#include "ccal/multicam/multicamera_solvers.h"
#include "ccal/platerig/refinement_layers.h"
#include "ccal/platerig/work_estimates.h"
#include "platform/base/exception.h"
#include "platform/core/progress.h"
#include "platform/core/real_eq.h"
#include "platform/kernel/progress.h"

namespace {

using ZGroups = ccMulticameraZRotationGroupsWeighted;
using APlates = ccMulticameraArbitraryPlatesWeighted;

// Lists longer than this first go through a run on a random subset of this size.
constexpr int kSubsetSize = 100;
// The joint run of a rig: a shorter budget than one camera's (each iteration costs every
// camera's observations), one camera or plate per Jacobian column.
constexpr ccLevMarSettings kJointRun{.maxIterations = 200, .perParameterEvaluation = true};
// A start whose y has no entry above this is at the root on all data for the subset stage: the
// subset run's optimum lies much farther from that root (the gradient on all data there is of
// the order of the dropped points' share, 1e-4 and more in the normalised units the runs see),
// and the run on all data takes the rest.
constexpr double kStartRootTolerance = 1e-9;
// How close Z-rotation pose 0 must be to the identity when the run starts.
constexpr double kIdentityTolerance = 1e-15;

// The layout of a run from initial on these data, after the checks every run makes.
ccMulticameraLayout runLayout(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                              const ccMulticameraParams& initial, bool uniformScale) {
    const auto& models = initial.physicalAtZEquals1FromImageParams();
    const size_t nCameras = models.size();
    if (initial.calibrationPlatePoses().empty() ||
        !cfRealEq(initial.calibrationPlatePoses()[0].xform(), ccXform<3>(), kIdentityTolerance)) {
        throw ccInvariantFailure(L"calibrationPlatePoses()[0] is not the identity");
    }
    if (nCameras == 0 || initial.cameraPoseInverses().size() != nCameras) {
        throw ccInvariantFailure(
            L"physicalAtZEquals1FromImageParams().size() != cameraPoseInverses().size()");
    }
    for (const auto& group : zRotationGroups) {
        if (group.first.size() != nCameras) {
            throw ccInvariantFailure(L"zRotationGroups[g].first.size() != number of cameras");
        }
    }
    for (const auto& plate : arbitraryPlates) {
        if (plate.size() != nCameras) {
            throw ccInvariantFailure(L"arbitraryPlates[a].size() != number of cameras");
        }
    }
    if (zRotationGroups.size() != initial.calibrationPlatePoses().size() ||
        arbitraryPlates.size() != initial.arbitraryCalibrationPlatePoses().size()) {
        throw ccInvariantFailure(L"the plate poses do not match the groups");
    }
    return ccMulticameraLayout(models[0].distModel(), uniformScale, static_cast<long>(nCameras),
                               static_cast<long>(initial.calibrationPlatePoses().size()),
                               static_cast<long>(initial.arbitraryCalibrationPlatePoses().size()));
}

template <class Solver>
Solver makeSolver(long n) {
    return cfLevMarSolver<Solver>(n, n, kJointRun);
}

// Loads the data and the start into a solver of the layout.
template <class Solver>
void loadSolver(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                const ccMulticameraParams& initial, bool uniformScale,
                const ccMulticameraLayout& layout, ccMulticameraGradient gradient, Solver& solver) {
    ccNMMatrix x;
    ccMulticameraSolverData& data = solver.data();
    data.gradient = gradient;
    cfMulticameraParamsToVector(initial, uniformScale, x, data.cameraUnitValIndices,
                                data.arbitraryUnitValIndices);
    solver.setX(x);
    data.model = layout.model;
    data.setPlates(zRotationGroups, arbitraryPlates);
    // One baseline evaluation per block of unknowns that FuncI evaluates together (each camera's,
    // each plate pose's). In the damped step the cameras are the global unknowns: a plate's
    // parameters move only its own gradient entries and the cameras'.
    solver.recomputeYVals(layout.baselineFlags());
    solver.blockStructure(layout.cameraParameters(), layout.plateBlockStarts());
}

// The solver run for one model variant.
template <class Solver>
void runSolver(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
               const ccMulticameraParams& initial, bool uniformScale,
               ccMulticameraGradient gradient, ccMulticameraParams& out) {
    const ccMulticameraLayout layout =
        runLayout(zRotationGroups, arbitraryPlates, initial, uniformScale);
    const long n = layout.n;
    ccProgressTrackerBlock progress(
        cfSolverEvaluationWork(
            cfObservationCount(zRotationGroups) + cfObservationCount(arbitraryPlates), n),
        ccProgressEstimateKind::eExpected);
    if (progress.estimateOnly()) {
        progress.reportWork(cfExpectedJointRunEvaluations(layout.model, layout.nCameras));
        out = initial;
        return;
    }
    Solver solver = makeSolver<Solver>(n);
    loadSolver(zRotationGroups, arbitraryPlates, initial, uniformScale, layout, gradient, solver);
    // The stop reason is not used: whatever x the run ends with is the result. A ray-space model
    // first runs on its ray error as one cost.
    solver.minimizeInStages();

    const ccMulticameraSolverData& data = solver.data();
    ccMulticameraParams result;
    if (uniformScale) {
        cfMulticameraParamsFromVectorUniformScale(solver.getX(), data.cameraUnitValIndices,
                                                  data.arbitraryUnitValIndices,
                                                  data.unpackHeights(), layout.model, result);
    } else {
        cfMulticameraParamsFromVector(solver.getX(), data.cameraUnitValIndices,
                                      data.arbitraryUnitValIndices, data.unpackHeights(),
                                      layout.model, result);
    }
    out = std::move(result);
}

// Whether initial is at the root on all data: no entry of y there above kStartRootTolerance. One
// evaluation; false in the work-estimation pass and when it fails.
template <class Solver>
bool startIsRoot(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                 const ccMulticameraParams& initial, bool uniformScale,
                 ccMulticameraGradient gradient) {
    int32_t estimating = 0;
    if (cstd_progressGetThreadDoEstimateOnly(&estimating) < 0 || estimating != 0) {
        return false;
    }
    const ccMulticameraLayout layout =
        runLayout(zRotationGroups, arbitraryPlates, initial, uniformScale);
    Solver solver = makeSolver<Solver>(layout.n);
    loadSolver(zRotationGroups, arbitraryPlates, initial, uniformScale, layout, gradient, solver);
    ccNMMatrix y(layout.n, 1);
    y.fill(0.0);
    if (solver.Func(solver.getX(), y) < 0 || !y.allFinite()) {
        return false;
    }
    for (long k = 0; k < layout.n; ++k) {
        if (!(std::fabs(y(k, 0)) <= kStartRootTolerance)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void cfRefineCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams(
    const ccMulticameraZRotationGroups& zRotationGroups,
    const ccMulticameraArbitraryPlates& arbitraryPlates, const ccMulticameraParams& initial,
    bool uniformScale, ccMulticameraParams& out) {
    cfRequireMulticameraInputs(zRotationGroups, arbitraryPlates);
    cfRefineMulticameraWeighted(cfWeightedCopy(zRotationGroups), cfWeightedCopy(arbitraryPlates),
                                initial, uniformScale, out);
}

void cfRefineMulticameraWeighted(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                                 const ccMulticameraParams& initial, bool uniformScale,
                                 ccMulticameraParams& out, ccMulticameraGradient gradient) {
    // Every count is checked here, before any layer relies on it; the data's values were checked
    // by the entry point.
    const size_t nCameras = cfRequireMulticameraShapes(zRotationGroups, arbitraryPlates);
    cfRequireMulticameraCalibration(initial, nCameras, zRotationGroups.size(),
                                    arbitraryPlates.size());

    cfRecentredRefinement(
        zRotationGroups, initial, out,
        [&](const ZGroups& z, const ccMulticameraParams& from, ccMulticameraParams& to) {
            cfRefineMulticameraNormalized(z, arbitraryPlates, from, uniformScale, to, gradient);
        });
}

void cfRefineMulticameraNormalized(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                                   const ccMulticameraParams& initial, bool uniformScale,
                                   ccMulticameraParams& out, ccMulticameraGradient gradient) {
    const size_t nCameras = initial.physicalAtZEquals1FromImageParams().size();
    const double t0 = initial.cameraPoseInverses().empty()
                          ? 0.0
                          : initial.cameraPoseInverses()[0].translation().length();
    const double s = cfNormalizingLengthScale(t0);
    ccMulticameraParams working = cfScaleCalibrationParams(initial, s);

    // Each camera's image-normalising transform, from all its image points.
    std::vector<std::vector<ccVector<2>>> images(nCameras);
    cfAppendCameraImages(zRotationGroups, images);
    cfAppendCameraImages(arbitraryPlates, images);
    std::vector<ccXform<2>> normalizing(nCameras);
    std::vector<ccPhysicalAtZEquals1FromImageParams> models =
        working.physicalAtZEquals1FromImageParams();
    // The image-error models are fitted in the image error itself: each camera's normalisation is
    // one scale for both axes, and its observations are weighted by the square of its scale
    // relative to camera 0's, so that the solver's error is the pixel error (times camera 0's
    // scale squared) and its minimum the pixel error's. (Per-axis scales would weigh the two axes
    // of every camera differently and move the minimum.) So is every model under an image-error
    // evaluation. The ray-space models keep their scales.
    const bool imageError =
        !models.empty() && cfPlateRigFitsImageError(models[0].distModel(), gradient);
    std::vector<double> cameraWeights(nCameras, 1.0);
    for (size_t i = 0; i < nCameras; ++i) {
        const ccXform<2> N = cfCameraNormalizingXform(images[i], uniformScale || imageError);
        if (imageError) {
            const double ratio = normalizing[0].matrix()(0, 0) / N.matrix()(0, 0);
            cameraWeights[i] = i == 0 ? 1.0 : ratio * ratio;
        }
        normalizing[i] = N;
        const ccPhysicalAtZEquals1FromImageParams& model = models[i];
        models[i] = ccPhysicalAtZEquals1FromImageParams(
            cc2XformLinear(model.xform().xform() * N.inverse()), model.centerOfExpansion(),
            model.distModel(), model.lensDistParams());
    }
    working.physicalAtZEquals1FromImageParams(models);
    ZGroups zCopy = zRotationGroups;
    APlates aCopy = arbitraryPlates;
    cfNormalizePlateData(zCopy, aCopy, normalizing, s, cameraWeights);

    ccMulticameraParams result;
    cfRefineMulticameraSubsampled(zCopy, aCopy, working, uniformScale, result, gradient);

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
    out = std::move(result);
}

void cfRefineMulticameraSubsampled(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                                   const ccMulticameraParams& initial, bool uniformScale,
                                   ccMulticameraParams& out, ccMulticameraGradient gradient) {
    const auto run = [uniformScale, gradient](const ZGroups& z, const APlates& a,
                                              const ccMulticameraParams& from,
                                              ccMulticameraParams& to) {
        cfRunMulticameraSolver(z, a, from, uniformScale, to, gradient);
    };
    const auto firstRun = [&](const ZGroups& zSubset, const APlates& aSubset,
                              const ccMulticameraParams& from) {
        // A start that is a root on all data already (one camera, whose own calibration on all
        // data is the start) stays: the subset run could only move it away for the run on all
        // data to bring it back.
        // So does the start of the image-error evaluation, a calibration on all data already.
        if (gradient == ccMulticameraGradient::eImageError ||
            cfMulticameraStartIsRoot(zRotationGroups, arbitraryPlates, from, uniformScale,
                                     gradient)) {
            return from;
        }
        ccMulticameraParams start;
        try {
            run(zSubset, aSubset, from, start);
        } catch (const ccNMMatrix::unstableErr&) {
            return from;
        }
        const double e0 = cfMulticameraWeightedSquaredError(zRotationGroups, arbitraryPlates, from);
        const double e1 =
            cfMulticameraWeightedSquaredError(zRotationGroups, arbitraryPlates, start);
        return cfSubsetResultIsKept(e0, e1) ? start : from;
    };
    cfSubsampledRefinement(zRotationGroups, arbitraryPlates, initial, kSubsetSize, out, run,
                           firstRun);
}

bool cfSubsetResultIsKept(double e0, double e1) {
    // A subset result that is worse on all data, or not a number, is dropped.
    return !(e1 > e0 || std::isnan(e1));
}

void cfRunMulticameraSolver(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                            const ccMulticameraParams& initial, bool uniformScale,
                            ccMulticameraParams& out, ccMulticameraGradient gradient) {
    if (uniformScale) {
        cfRunMulticameraSolverUniformScale(zRotationGroups, arbitraryPlates, initial, out,
                                           gradient);
        return;
    }
    runSolver<cc3DCalibrationMultiplateMulticameraZRotationAndArbitrarySolver>(
        zRotationGroups, arbitraryPlates, initial, false, gradient, out);
}

void cfRunMulticameraSolverUniformScale(const ZGroups& zRotationGroups,
                                        const APlates& arbitraryPlates,
                                        const ccMulticameraParams& initial,
                                        ccMulticameraParams& out, ccMulticameraGradient gradient) {
    runSolver<cc3DCalibrationMultiplateMulticameraZRotationAndArbitrarySolverUniformScale>(
        zRotationGroups, arbitraryPlates, initial, true, gradient, out);
}

bool cfMulticameraStartIsRoot(const ZGroups& zRotationGroups, const APlates& arbitraryPlates,
                              const ccMulticameraParams& initial, bool uniformScale,
                              ccMulticameraGradient gradient) {
    if (uniformScale) {
        return startIsRoot<
            cc3DCalibrationMultiplateMulticameraZRotationAndArbitrarySolverUniformScale>(
            zRotationGroups, arbitraryPlates, initial, true, gradient);
    }
    return startIsRoot<cc3DCalibrationMultiplateMulticameraZRotationAndArbitrarySolver>(
        zRotationGroups, arbitraryPlates, initial, false, gradient);
}

double cfMulticameraWeightedSquaredError(const ZGroups& zRotationGroups,
                                         const APlates& arbitraryPlates,
                                         const ccMulticameraParams& params) {
    double sum = 0.0;
    const auto addPlate = [&](const std::vector<std::vector<ccCrspPairWeighted>>& perCamera,
                              const ccXform<3>& pose) {
        for (size_t i = 0; i < perCamera.size(); ++i) {
            for (const ccCrspPairWeighted& c : perCamera[i]) {
                const ccVector<2> q =
                    params.invWarpPoint(pose * c.physical3D(), static_cast<long>(i));
                sum += c.weight() * (c.image() - q).squaredLength();
            }
        }
    };
    if (params.calibrationPlatePoses().size() < zRotationGroups.size() ||
        params.arbitraryCalibrationPlatePoses().size() < arbitraryPlates.size()) {
        throw ccInvariantFailure(L"params have fewer plate poses than the data");
    }
    for (size_t g = 0; g < zRotationGroups.size(); ++g) {
        addPlate(zRotationGroups[g].first, params.calibrationPlatePoses()[g].xform());
    }
    for (size_t a = 0; a < arbitraryPlates.size(); ++a) {
        addPlate(arbitraryPlates[a], params.arbitraryCalibrationPlatePoses()[a].xform());
    }
    return sum;
}

/*
 * Refines a starting record of one camera and its plates through nested stages: recentred calls
 * normalized, which calls subsampled, then run and runSolver. On the way in the data is
 * re-expressed in better scaled units and may be thinned to a subset; on the way out the scaling
 * is undone. A Chain value chosen at the top decides solver type, image scaling and start
 * tolerance for the stages below it. The public functions enter at different depths, which is why
 * the stages repeat requireRefinable.
 */
#include "ccal/multiplate/multiplate_refine.h"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "ccal/multiplate/multiplate_coarse.h"
#include "ccal/multiplate/multiplate_input_checks.h"
#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/platerig/quaternion_chart.h"
#include "ccal/platerig/refinement_layers.h"
#include "ccal/platerig/work_estimates.h"
#include "platform/base/exception.h"
#include "platform/base/quaternion.h"
#include "platform/core/progress.h"
#include "platform/core/random.h"
#include "platform/core/real_eq.h"

namespace {

using Params = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;
using ZPlates = ccMultiplateZRotationPlatesWeighted;
using APlates = ccMultiplateArbitraryPlatesWeighted;

// The two chains differ in the solver, the image normalisation and the identity tolerance.
struct Chain {
    // Has to agree with the solver type, because it also shapes the parameter layout used for
    // packing and unpacking; run keeps the two together.
    bool uniformScale;
    // How far Z-rotation pose 0 may be from the identity when the run starts.
    double identityTolerance;
};
// A start whose pose 0 is 1e-9 away from the identity is accepted by the full chain and refused by
// the uniform one.
constexpr Chain kFull{false, 1e-8};
constexpr Chain kUniform{true, 1e-15};

// The subset size of the first run.
constexpr int kSubsetSize = 100;

// The joint run: the calibrations' common settings, one plate per Jacobian column (a plate's
// parameters move only its own observations).
constexpr ccLevMarSettings kJointRun{.perParameterEvaluation = true};

// The order matters to the callers: a non-empty list with matching counts guarantees that
// calibrationPlatePoses[0] exists, which runSolver reads. The correspondences themselves are not
// examined here.
void requireRefinable(const ZPlates& zRotationPlates, const APlates& arbitraryPlates,
                      const Params& start) {
    cfRequireZRotationPlates(zRotationPlates);
    cfRequireMatchingPoses(start, zRotationPlates.size(), arbitraryPlates.size());
    cfRequireMultiplateModel(start.physicalAtZEquals1FromImageParams.distModel());
    cfRequireFiniteMultiplateParams(start);
}

// The pose with its quaternion stored at the chart a run holds.
cc3QuaternionXform withRunChart(const cc3QuaternionXform& pose) {
    // Picks the chart anew from the rotation instead of keeping the stored index. For the
    // quaternion (0, 1, 0, 0) component 1 is held; holding component 0 would make the variables
    // ratios to zero. The rotation itself stays the same.
    const ccQuaternionChart chart = cfQuaternionChart(pose.quaternion());
    return cc3QuaternionXform(cfQuaternionFromChart(chart.index, chart.values.data()),
                              pose.translation());
}

// Performs one joint minimisation over camera and plate poses: packs the start into a vector, lets
// the solver move it, and unpacks the result with the same indices, heights and layout.
template <class Solver>
void runSolver(const Chain& chain, const ZPlates& zRotationPlates, const APlates& arbitraryPlates,
               const Params& start, Params& out) {
    requireRefinable(zRotationPlates, arbitraryPlates, start);
    // Pose 0 has no place in the parameter vector, so a start with another pose there would
    // silently lose it.
    if (!cfRealEq(start.calibrationPlatePoses[0].xform(), ccXform<3>(), chain.identityTolerance)) {
        throw ccInvariantFailure(L"calibrationPlatePoses[0] is not the identity");
    }
    const ccMultiplateLayout layout(start.physicalAtZEquals1FromImageParams.distModel(),
                                    chain.uniformScale,
                                    static_cast<long>(start.calibrationPlatePoses.size()),
                                    static_cast<long>(start.arbitraryCalibrationPlatePoses.size()));
    const long n = layout.n;

    ccProgressTrackerBlock block(
        cfSolverEvaluationWork(
            cfObservationCount(zRotationPlates) + cfObservationCount(arbitraryPlates), n),
        ccProgressEstimateKind::eExpected);
    // In the estimation pass the expected work is reported and the start is handed on, so later
    // stages still get a record with the right number of poses.
    if (block.estimateOnly()) {
        block.reportWork(cfExpectedRefinementEvaluations(layout.model));
        out = start;
        return;
    }
    // Both sizes are the parameter count n. The number of observations enters through the data and
    // the work estimate, not through the solver's dimensions.
    Solver solver = cfLevMarSolver<Solver>(n, n, kJointRun);

    // The quaternion variables are relative to the component held at 1; holding the largest one
    // keeps the parametrisation regular whatever index the start was stored with (a camera that
    // looks down on the plates has a vanishing scalar part).
    Params record = start;
    record.cameraPoseInverse = withRunChart(start.cameraPoseInverse);
    std::vector<long> arbitraryIndices;
    for (cc3QuaternionXform& pose : record.arbitraryCalibrationPlatePoses) {
        pose = withRunChart(pose);
        // Read after the chart was chosen, so that index and packed values belong together. The
        // order follows the arbitrary plates.
        arbitraryIndices.push_back(pose.quaternion().unitValIndex());
    }
    const long cameraIndex = record.cameraPoseInverse.quaternion().unitValIndex();
    ccNMMatrix x;
    // Packs record, not start, because the packing uses the stored unit-value indices and these
    // must equal the ones given to the solver data below.
    cfMultiplateParamsToVector(record, chain.uniformScale, x);

    solver.setX(x);
    ccMultiplateSolverData& data = solver.data();
    data.model = layout.model;
    // Gives the solver the plates of this run, which may be a subset in normalised units. The
    // model, plates and indices are all set before the minimisation starts.
    data.setPlates(zRotationPlates, arbitraryPlates);
    data.cameraUnitValIndices = {cameraIndex};
    data.arbitraryUnitValIndices = arbitraryIndices;
    // The blocks of unknowns: the camera's, then one per plate pose. A Jacobian column of a
    // plate's parameter sees only that plate (one baseline per block), and in the damped step the
    // camera is the global part: a plate's parameters move only its own gradient entries and the
    // camera's.
    solver.recomputeYVals(layout.baselineFlags());
    solver.blockStructure(layout.cameraParameters(), layout.plateBlockStarts());
    solver.minimize();

    // Plate 0 is skipped to match the unpacking, which adds it back: three plates give two heights
    // here.
    std::vector<double> heights;
    for (size_t k = 1; k < zRotationPlates.size(); ++k) {
        heights.push_back(zRotationPlates[k].second);
    }
    // Reached only when the minimisation returns normally, so an exception from it leaves out
    // untouched.
    cfMultiplateParamsFromVector(solver.getX(), cameraIndex, arbitraryIndices, heights,
                                 layout.model, chain.uniformScale, out);
}

void run(const Chain& chain, const ZPlates& zRotationPlates, const APlates& arbitraryPlates,
         const Params& start, Params& out) {
    if (chain.uniformScale) {
        runSolver<cc3DCalibrationMultiplateZRotationAndArbitrarySolverUniformScale>(
            chain, zRotationPlates, arbitraryPlates, start, out);
    } else {
        runSolver<cc3DCalibrationMultiplateZRotationAndArbitrarySolver>(
            chain, zRotationPlates, arbitraryPlates, start, out);
    }
}

// Lets cfSubsampledRefinement choose the observations and uses run as its solve step. The callback
// must solve for the lists and the start it receives, not for the outer arguments.
void subsampled(const Chain& chain, const ZPlates& zRotationPlates, const APlates& arbitraryPlates,
                const Params& start, Params& out) {
    requireRefinable(zRotationPlates, arbitraryPlates, start);
    cfSubsampledRefinement(zRotationPlates, arbitraryPlates, start, kSubsetSize, out,
                           [&](const ZPlates& z, const APlates& a, const Params& from, Params& to) {
                               run(chain, z, a, from, to);
                           });
}

// Solves in normalised image and length units and converts the result back. Input lists and start
// stay untouched, since the changes are made to copies.
void normalized(const Chain& chain, const ZPlates& zRotationPlates, const APlates& arbitraryPlates,
                const Params& start, Params& out) {
    requireRefinable(zRotationPlates, arbitraryPlates, start);
    // Lengths in units of the camera's distance from the world origin.
    const double distance = start.cameraPoseInverse.translation().length();
    // The same factor is applied to the record and to the plate data, and 1 / s to the result.
    // With s = 0.002 a length of 50 is solved as 0.1, and the factor 500 restores it.
    const double s = cfNormalizingLengthScale(distance);

    // One inner list because there is one camera. The images of both plate lists are pooled in it,
    // so a single transform N serves them all.
    std::vector<std::vector<ccVector<2>>> images(1);
    cfAppendCameraImages(zRotationPlates, images);
    cfAppendCameraImages(arbitraryPlates, images);
    // The image-error models are fitted in the image error itself: one scale for both axes keeps
    // the solver's error a multiple of the pixel error, with the same minimum.
    const ccXform<2> N = cfCameraNormalizingXform(
        images[0], chain.uniformScale ||
                       cfPlateRigFitsImageError(start.physicalAtZEquals1FromImageParams.distModel(),
                                                ccPlateRigGradient::eByModel));
    const ccXform<2> Ninv = N.inverse();

    Params work = cfScaleCalibrationParams(start, s);
    const ccPhysicalAtZEquals1FromImageParams& model = start.physicalAtZEquals1FromImageParams;
    // N takes pixels to normalised units, so the model needs its inverse first. If N maps pixel
    // 1280 to 1, then Ninv maps 1 back to 1280 and the linear part sees what it saw before. Centre
    // and distortion coefficients lie behind the linear part and are kept.
    work.physicalAtZEquals1FromImageParams = ccPhysicalAtZEquals1FromImageParams(
        model.xform() * Ninv, model.centerOfExpansion(), model.distModel(), model.lensDistParams());

    ZPlates zWork = zRotationPlates;
    APlates aWork = arbitraryPlates;
    // Has to use the same N and s as the record above; otherwise the start would no longer fit the
    // observations.
    cfNormalizePlateData(zWork, aWork, {N}, s, {1.0});

    Params result;
    subsampled(chain, zWork, aWork, work, result);

    result = cfScaleCalibrationParams(result, 1.0 / s);
    const ccPhysicalAtZEquals1FromImageParams& fitted = result.physicalAtZEquals1FromImageParams;
    // Appending N undoes the Ninv applied to the start, so the returned model takes pixels again.
    // The centre and coefficients are the fitted ones.
    result.physicalAtZEquals1FromImageParams =
        ccPhysicalAtZEquals1FromImageParams(fitted.xform() * N, fitted.centerOfExpansion(),
                                            fitted.distModel(), fitted.lensDistParams());
    out = std::move(result);
}

// The outermost stage. The callback takes the Z-rotation list and the start from
// cfRecentredRefinement, while the arbitrary plates are passed through in their own coordinates.
void recentred(const ZPlates& zRotationPlates, const APlates& arbitraryPlates, const Params& start,
               bool uniformScale, Params& out) {
    cfRecentredRefinement(
        zRotationPlates, start, out, [&](const ZPlates& z, const Params& from, Params& to) {
            normalized(uniformScale ? kUniform : kFull, z, arbitraryPlates, from, to);
        });
}

// Unweighted correspondences as weighted ones of weight 1.
void weightedCopy(const ccMultiplateZRotationPlates& zRotationPlates,
                  const ccMultiplateArbitraryPlates& arbitraryPlates, ZPlates& zWeighted,
                  APlates& aWeighted) {
    // With weight 1 throughout, the weighted squared error equals the plain sum of squared errors,
    // so both kinds of input can share one chain.
    const auto weighted = [](const std::vector<ccMultiplateCrsp>& plate) {
        std::vector<ccCrspPairWeighted> list;
        list.reserve(plate.size());
        for (const ccMultiplateCrsp& c : plate) {
            list.emplace_back(c.first, c.second, 1.0);
        }
        return list;
    };
    for (const auto& plate : zRotationPlates) {
        zWeighted.emplace_back(weighted(plate.first), plate.second);
    }
    for (const auto& plate : arbitraryPlates) {
        aWeighted.push_back(weighted(plate));
    }
}

}  // namespace

// Checks record and data here, before the stages, because the stages below look at the record
// again but not at the correspondences.
void cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsWeighted(
    const ZPlates& zRotationPlates, const APlates& arbitraryPlates, const Params& start,
    bool uniformScale, Params& out) {
    requireRefinable(zRotationPlates, arbitraryPlates, start);
    cfRequireFiniteMultiplateData(zRotationPlates, arbitraryPlates);
    recentred(zRotationPlates, arbitraryPlates, start, uniformScale, out);
}

void cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParams(
    const ccMultiplateZRotationPlates& zRotationPlates,
    const ccMultiplateArbitraryPlates& arbitraryPlates, const Params& start, bool uniformScale,
    Params& out) {
    // The list, data and count checks run on the unweighted input, so bad data is refused before
    // the copies are made.
    cfRequireZRotationPlates(zRotationPlates);
    cfRequireFiniteMultiplateData(zRotationPlates, arbitraryPlates);
    cfRequireMatchingPoses(start, zRotationPlates.size(), arbitraryPlates.size());
    ZPlates zWeighted;
    APlates aWeighted;
    weightedCopy(zRotationPlates, arbitraryPlates, zWeighted, aWeighted);
    // Adds the checks of the distortion model and of the finite record, which the three calls
    // above do not cover.
    requireRefinable(zWeighted, aWeighted, start);
    recentred(zWeighted, aWeighted, start, uniformScale, out);
}

void cfComputeCalibrationMultiplateZRotationAndArbitrary_internal(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMultiplateZRotationPlates& zRotationPlates,
    const ccMultiplateArbitraryPlates& arbitraryPlates, Params& out) {
    // The coarse stage checks the model and the data, once for the whole flow.
    Params coarse;
    cfCameraCalibrationMultiplateZRotationAndArbitraryParamsCoarse(model, zRotationPlates,
                                                                   arbitraryPlates, coarse);
    ZPlates zWeighted;
    APlates aWeighted;
    weightedCopy(zRotationPlates, arbitraryPlates, zWeighted, aWeighted);
    // Guards the hand-over between the stages: a coarse record with a non-finite model or pose
    // stops here instead of entering the solver.
    requireRefinable(zWeighted, aWeighted, coarse);
    // The false selects the full chain, so the flow from raw correspondences does not use the
    // uniform-scale solver.
    recentred(zWeighted, aWeighted, coarse, false, out);
}

// Enters below the recentring stage, so plate coordinates are used as given. Finite
// correspondences are a precondition here and in the functions that follow.
void cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsNormalized(
    const ZPlates& zRotationPlates, const APlates& arbitraryPlates, const Params& start,
    Params& out) {
    normalized(kFull, zRotationPlates, arbitraryPlates, start, out);
}

void cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsNormalizedUniformScale(
    const ZPlates& zRotationPlates, const APlates& arbitraryPlates, const Params& start,
    Params& out) {
    normalized(kUniform, zRotationPlates, arbitraryPlates, start, out);
}

// Also skips the normalisation: the lists and the start must already be in the units the solver is
// to work in, and the result comes back in those units.
void cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsSubsampled(
    const ZPlates& zRotationPlates, const APlates& arbitraryPlates, const Params& start,
    Params& out) {
    subsampled(kFull, zRotationPlates, arbitraryPlates, start, out);
}

void cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsSubsampledUniformScale(
    const ZPlates& zRotationPlates, const APlates& arbitraryPlates, const Params& start,
    Params& out) {
    subsampled(kUniform, zRotationPlates, arbitraryPlates, start, out);
}

// A single joint run on all the observations passed, without choosing a subset first. Pose 0 of
// the start must be within 1e-8 of the identity.
void cfRunMultiplateZRotationAndArbitrarySolver(const ZPlates& zRotationPlates,
                                                const APlates& arbitraryPlates, const Params& start,
                                                Params& out) {
    run(kFull, zRotationPlates, arbitraryPlates, start, out);
}

// As above with the uniform-scale solver and layout, and with the tighter limit of 1e-15 on pose
// 0.
void cfRunMultiplateZRotationAndArbitrarySolverUniformScale(const ZPlates& zRotationPlates,
                                                            const APlates& arbitraryPlates,
                                                            const Params& start, Params& out) {
    run(kUniform, zRotationPlates, arbitraryPlates, start, out);
}

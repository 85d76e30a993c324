/*
 * Calibrates a single camera in stages: a start comes from a coarse estimate or a given transform,
 * trial refinements and a search over starting distortions improve it on a small subset, and the
 * best candidate is refined on all correspondences. The _internal functions wrap these pipelines
 * with input checks, world scaling or uniform-scale alternatives, and a final finiteness check
 * before they write the output. In a progress estimation pass a pipeline only reports its expected
 * work and returns false, which leaves the output untouched. Two process-wide flags change which
 * alternatives and search rules apply.
 */
#include "ccal/singlecam/pipelines.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "ccal/camera/distortion_traits.h"
#include "ccal/singlecam/distortion_search.h"
#include "ccal/singlecam/distortion_solvers.h"
#include "ccal/singlecam/input_checks.h"
#include "ccal/singlecam/refine.h"
#include "platform/base/exception.h"
#include "platform/base/nm_matrix.h"
#include "platform/core/progress.h"
#include "platform/core/random.h"

namespace {

using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

// Upper limit on the correspondences used in the search, which refines many candidates; the final
// refinement uses them all.
constexpr std::size_t kSubsetSize = 333;
constexpr long kTrialIterations = 50;
constexpr long kFinalIterations = 300;
// The message in requireValidInput spells this number out, so the two must change together.
constexpr std::size_t kMinCorrespondences = 6;

// Plain settings; relaxed atomics only keep a concurrent write from being undefined behaviour.
std::atomic<bool> alsoTryUniformScale{false};
// When set, it turns skipAboveThreshold off for eRadial1Param searches started from a transform;
// the coarse and uniform-scale searches do not read it.
std::atomic<bool> dontBreakIfThisErrorLessThanTwiceCoarseError{false};

// The work a search function reports in the estimation pass: 100 units per magnitude step over a
// range of 10000.
double searchWorkEstimate() {
    // The ratio of logarithms counts the steps of factor sqrt(1.4) that span 10000: about 54.7,
    // hence about 5475 units.
    return 100.0 * std::log(10000.0) / std::log(std::sqrt(1.4));
}

// The solver evaluations a search of model m is expected to make, measured on a few hundred
// correspondences. The ray-space models' searches run through most magnitude steps; without
// distortion there is no search, only the refinements from the coarse estimate and the plates.
// The search's block counts evaluations, weighted so that its estimate is searchWorkEstimate().
double expectedSearchEvaluations(Model m) {
    if (!cfDistortionTraits(m).distorts) {
        return 100.0;
    }
    // Tested before the switch, so a model with this trait gets this figure whatever its enum
    // value.
    if (cfDistortionTraits(m).analyticImageError) {
        return 65000.0;
    }
    switch (m) {
        case cc2XformCalib2Defs::eSinTan:
            return 8500.0;
        case cc2XformCalib2Defs::eLensDistData:
            return 6300.0;
        default:
            return 2650.0;  // the two-coefficient radial models
    }
}

// refine(V, P, n) with its output starting as a copy of P.
ccCameraCalibrationParams refined(ccRefineCore refine,
                                  const std::vector<ccWeightedCorrespondence2D3D>& V,
                                  const ccCameraCalibrationParams& P, long iterations) {
    // Starting from P means that a refinement that writes nothing hands back its start, not a
    // default calibration.
    ccCameraCalibrationParams R = P;
    refine(V, P, R, iterations, ccUnstableRun::eNoResult);
    return R;
}

bool allFinite(const ccCameraCalibrationParams& params) {
    ccNMMatrix x;
    long unitValIndex = 0;
    cfCameraCalibrationParamsToVector(params, x, unitValIndex);
    return x.allFinite();
}

// T converted, with model m.
ccCameraCalibrationParams convertedStart(Model m, const cc2XformCalib2& T) {
    // The model is replaced on a copy of the intrinsics and set back, which leaves the pose from
    // the conversion as it was.
    ccCameraCalibrationParams P;
    cfConvert(T, P);
    if (P.physicalAtZEquals1FromImageParams().distModel() != m) {
        ccPhysicalAtZEquals1FromImageParams model = P.physicalAtZEquals1FromImageParams();
        model.distModel(m);
        P.physicalAtZEquals1FromImageParams(model);
    }
    return P;
}

// Shared body of the two FromTransform functions: uniform selects the refinement core and the
// search rules, and the steps are otherwise the same. Returns false only in the estimation pass,
// and writes out only when it returns true.
bool calibrateFromTransform(Model m, const cc2XformCalib2& T,
                            const std::vector<ccWeightedCorrespondence2D3D>& V,
                            const std::vector<std::vector<ccCrspPairWeighted>>& plates,
                            ccCameraCalibrationParams& out, bool uniform) {
    // The first argument is the weight of one evaluation. For eSinTan it is about 5475 / 8500 =
    // 0.64, so 8500 evaluations fill the block.
    ccProgressTrackerBlock progress(searchWorkEstimate() / expectedSearchEvaluations(m),
                                    ccProgressEstimateKind::eExpected);
    if (progress.estimateOnly()) {
        progress.reportWork(expectedSearchEvaluations(m));
        return false;
    }
    const ccRefineCore refine = uniform ? &cfRefineCameraCalibrationParamsUniformScaleZeroSkewCore
                                        : &cfRefineCameraCalibrationParamsCore;

    // Every refinement started from P runs the two normalisation passes.
    ccCameraCalibrationParams P = convertedStart(m, T);
    P.tryBothStrictMomentOfInertiaAndAveragedXY(true);
    if (m == cc2XformCalib2Defs::eNoDistortion) {
        out = refined(refine, V, P, kFinalIterations);
        return true;
    }

    const std::vector<ccWeightedCorrespondence2D3D> S = cfSearchSubset(V);
    // Measured before any refinement, because twice this error is the search's threshold: a start
    // at 4 pixels RMS gives 8.
    const double e0 = cfWeightedRMSImageError(S, P);
    // The refined start is the first candidate, so best and eBest already hold a result that the
    // search has to beat.
    ccCameraCalibrationParams best = refined(refine, S, P, kTrialIterations);
    double eBest = cfWeightedRMSImageError(S, best);
    cfSearchStartingDistortion(
        P, S, 2.0 * e0,
        cfDistortionSearchRules(
            m, uniform ? ccSearchCaller::eUniformFromTransform : ccSearchCaller::eFromTransform),
        refine, best, eBest);

    // Non-empty plates only switch this step on; their points are not read. The candidate is T
    // converted afresh, unrefined and without the flag set on P, and its error is taken on S
    // because eBest was measured there.
    if (!plates.empty()) {
        const ccCameraCalibrationParams q = convertedStart(m, T);
        if (cfErrorImproves(cfWeightedRMSImageError(S, q), eBest)) {
            best = q;
        }
    }
    out = refined(refine, V, best, kFinalIterations);
    return true;
}

// A calibration that is not finite is no answer: the data did not determine one.
void requireFiniteResult(const ccCameraCalibrationParams& r) {
    // Callers run this before assigning out, so a throw leaves the caller's previous calibration
    // in place.
    if (!allFinite(r)) {
        throw ccInvariantFailure(L"the correspondences do not determine a finite calibration");
    }
}

void requireValidInput(Model m, const std::vector<ccWeightedCorrespondence2D3D>& V,
                       const std::vector<std::vector<ccCrspPairWeighted>>& plates,
                       const std::vector<ccXform<3>>& plateXforms) {
    // A parameter count of 0 marks a model the solvers cannot handle. The checks run from cheap to
    // thorough, and their order decides which message is raised when several conditions fail.
    if (cfDistortionSolverParameterCount(m) == 0) {
        throw ccInvariantFailure(L"invalid distortion model");
    }
    if (V.size() < kMinCorrespondences) {
        throw ccInvariantFailure(L"correspondences.size() < 6");
    }
    cfRequireValidCorrespondences(V);
    cfRequireUsablePlates(plates, plateXforms);
}

}  // namespace

// Chooses how the starting-distortion search may cut its work short, by model and by calling
// pipeline. A field that no case sets keeps the default of ccDistortionSearchRules.
ccDistortionSearchRules cfDistortionSearchRules(Model m, ccSearchCaller caller) {
    ccDistortionSearchRules rules;
    const bool radial1 = m == cc2XformCalib2Defs::eRadial1Param;
    switch (caller) {
        case ccSearchCaller::eFromCoarse: {
            // The radial models (the bit set 12832 over the model value).
            const int32_t v = static_cast<int32_t>(m);
            // Bits 5, 9, 12 and 13 are set: for v = 5 the shift gives 401, which is odd, so the
            // rule is on; for v = 6 it gives 200, so it is off. The range test must come first,
            // since shifting by a negative or too large count is undefined.
            rules.skipAboveThreshold = v >= 0 && v < 14 && ((12832 >> v) & 1) != 0;
            rules.stopWhenNoneAccepted = radial1 || m == cc2XformCalib2Defs::eRadialXY2Param;
            break;
        }
        case ccSearchCaller::eFromTransform:
            rules.skipAboveThreshold =
                radial1 &&
                !dontBreakIfThisErrorLessThanTwiceCoarseError.load(std::memory_order_relaxed);
            rules.stopWhenNoneAccepted = radial1;
            break;
        case ccSearchCaller::eUniformFromTransform:
            rules.skipAboveThreshold = radial1;
            rules.stopWhenNoneAccepted = radial1;
            break;
    }
    return rules;
}

// Returns V unchanged and in order up to 333 elements, and a pseudo-random selection of 333 above
// that.
std::vector<ccWeightedCorrespondence2D3D> cfSearchSubset(
    const std::vector<ccWeightedCorrespondence2D3D>& V) {
    std::vector<ccWeightedCorrespondence2D3D> S = V;
    if (V.size() <= kSubsetSize) {
        return S;
    }
    // The fixed seed makes the selection repeatable, so the same input leads to the same search.
    ccRandomUniform random(1);
    const double count = static_cast<double>(V.size());
    for (std::size_t i = 0; i < kSubsetSize; ++i) {
        // A draw that rounds up to the bound still names the last element.
        const std::size_t j =
            std::min(static_cast<std::size_t>(random.next(0.0, count)), V.size() - 1);
        // Swapping keeps S a permutation of V, so no element is picked twice. A later draw may
        // move an earlier pick out again, as j ranges over the whole list.
        std::swap(S[i], S[j]);
    }
    S.resize(kSubsetSize);
    return S;
}

// The pose in out is in the world units of V, so a caller that scaled the world has to undo that
// itself. Returns false only in the estimation pass.
bool cfCalibrateSingleCameraFromCoarse(Model m, const std::vector<ccWeightedCorrespondence2D3D>& V,
                                       const std::vector<std::vector<ccCrspPairWeighted>>& plates,
                                       const std::vector<ccXform<3>>& plateXforms,
                                       ccCameraCalibrationParams& out) {
    ccProgressTrackerBlock progress(searchWorkEstimate() / expectedSearchEvaluations(m),
                                    ccProgressEstimateKind::eExpected);
    if (progress.estimateOnly()) {
        progress.reportWork(expectedSearchEvaluations(m));
        return false;
    }
    const ccRefineCore refine = &cfRefineCameraCalibrationParamsCore;

    // The coarse estimate takes bare pairs: weights have no say in it and first count in the
    // refinements and error measures.
    std::vector<ccCorrespondence2D3D> pairs;
    pairs.reserve(V.size());
    for (const ccWeightedCorrespondence2D3D& c : V) {
        pairs.push_back(c.first);
    }
    ccCameraCalibrationParams P;
    cfCameraCalibrationParamsCoarse(m, pairs, P);
    if (m == cc2XformCalib2Defs::eNoDistortion) {
        ccCameraCalibrationParams r = refined(refine, V, P, kFinalIterations);
        // Coplanar world points (one plate) leave the coarse estimate undetermined: the plates
        // then give the start, as they do for the other models.
        if (!plates.empty()) {
            const std::optional<ccCameraCalibrationParams> q =
                cfCameraCalibrationParamsFromPlates(m, plates, plateXforms, 0);
            // The plates' start competes unrefined against the already refined r, and a second
            // full refinement is spent only if it wins.
            if (q &&
                cfErrorImproves(cfWeightedRMSImageError(V, *q), cfWeightedRMSImageError(V, r))) {
                r = refined(refine, V, *q, kFinalIterations);
            }
        }
        out = r;
        return true;
    }

    const std::vector<ccWeightedCorrespondence2D3D> S = cfSearchSubset(V);
    const double e0 = cfWeightedRMSImageError(S, P);
    ccCameraCalibrationParams best = refined(refine, S, P, kTrialIterations);
    double eBest = cfWeightedRMSImageError(S, best);
    cfSearchStartingDistortion(P, S, 2.0 * e0,
                               cfDistortionSearchRules(m, ccSearchCaller::eFromCoarse), refine,
                               best, eBest);

    // The plates give a start of their own, the only one when the world points are coplanar and
    // the coarse estimate is degenerate.
    eBest = cfWeightedRMSImageError(V, best);
    if (!plates.empty()) {
        // eSinTan tries variants 0 and 1, the other models variant 0 alone.
        for (int variant = 0; variant < (m == cc2XformCalib2Defs::eSinTan ? 2 : 1); ++variant) {
            const std::optional<ccCameraCalibrationParams> q =
                cfCameraCalibrationParamsFromPlates(m, plates, plateXforms, variant);
            // A variant without a result ends the loop, so a failure of variant 0 also drops
            // variant 1.
            if (!q) {
                break;
            }
            // Plate starts are judged on all of V, which is why eBest was measured again on V
            // above: an error on the subset S is not comparable.
            const double e = cfWeightedRMSImageError(V, *q);
            if (cfErrorImproves(e, eBest)) {
                best = *q;
                eBest = e;
            }
        }
    }
    out = refined(refine, V, best, kFinalIterations);
    return true;
}

// The plate transforms are accepted for a matching signature and ignored.
bool cfCalibrateSingleCameraFromTransform(
    Model m, const cc2XformCalib2& T, const std::vector<ccWeightedCorrespondence2D3D>& V,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& /*plateXforms*/, ccCameraCalibrationParams& out) {
    return calibrateFromTransform(m, T, V, plates, out, false);
}

bool cfCalibrateSingleCameraUniformScaleZeroSkewFromTransform(
    Model m, const cc2XformCalib2& T, const std::vector<ccWeightedCorrespondence2D3D>& V,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& /*plateXforms*/, ccCameraCalibrationParams& out) {
    return calibrateFromTransform(m, T, V, plates, out, true);
}

void cfComputeCalibrationSingleCamera_internal(
    Model m, const std::vector<ccWeightedCorrespondence2D3D>& V,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& plateXforms, ccCameraCalibrationParams& out) {
    requireValidInput(m, V, plates, plateXforms);
    // The scaling is applied to copies, so the caller's points, plates and transforms stay as they
    // were.
    const double f = cfWorldScaleFactor(V);
    std::vector<ccWeightedCorrespondence2D3D> scaledV = V;
    std::vector<std::vector<ccCrspPairWeighted>> scaledPlates = plates;
    std::vector<ccXform<3>> scaledXforms = plateXforms;
    cfScaleWorldPoints(scaledV, scaledPlates, scaledXforms, f);

    ccCameraCalibrationParams r;
    if (!cfCalibrateSingleCameraFromCoarse(m, scaledV, scaledPlates, scaledXforms, r)) {
        return;
    }
    // Scaling the world by f scales the camera translation by f and leaves rotation and projection
    // alone, as x / z is unchanged. With f = 0.01, a translation of 5 becomes 500 in the caller's
    // units.
    r.cameraPoseInverse(cc3QuaternionXform(r.cameraPoseInverse().quaternion(),
                                           r.cameraPoseInverse().translation() * (1.0 / f)));
    requireFiniteResult(r);
    out = r;
}

void cfComputeCalibrationSingleCamera_internal(
    Model m, const cc2XformCalib2& T, const std::vector<ccWeightedCorrespondence2D3D>& V,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& plateXforms, ccCameraCalibrationParams& out) {
    requireValidInput(m, V, plates, plateXforms);
    // Read once, so a concurrent change of the setting cannot alter this call halfway.
    const bool alsoUniform = alsoTryUniformScale.load(std::memory_order_relaxed);
    ccCameraCalibrationParams r;
    if (!cfCalibrateSingleCameraFromTransform(m, T, V, plates, plateXforms, r)) {
        // The estimation pass: the alternatives below open their blocks too.
        if (alsoUniform) {
            ccCameraCalibrationParams unused;
            // Two rounds of uniform then free calibration mirror the two starts tried below, so
            // the estimate counts the same blocks in the same order.
            for (int k = 0; k < 2; ++k) {
                cfCalibrateSingleCameraUniformScaleZeroSkewFromTransform(m, T, V, plates,
                                                                         plateXforms, unused);
                cfCalibrateSingleCameraFromTransform(m, T, V, plates, plateXforms, unused);
            }
        }
        return;
    }
    if (alsoUniform) {
        // A uniform-scale calibration started from the result, then one started from T, each
        // refined again with all parameters free.
        cc2XformCalib2 X1;
        // Converted before the loop, so X1 keeps the first result even when r is replaced in the
        // first round.
        cfConvert(r, X1);
        const cc2XformCalib2* starts[2] = {&X1, &T};
        for (const cc2XformCalib2* start : starts) {
            ccCameraCalibrationParams u;
            cfCalibrateSingleCameraUniformScaleZeroSkewFromTransform(m, *start, V, plates,
                                                                     plateXforms, u);
            // A uniform result that is not finite only drops this alternative; r stands and
            // nothing is thrown.
            if (!allFinite(u)) {
                continue;
            }
            cc2XformCalib2 X;
            cfConvert(u, X);
            ccCameraCalibrationParams alternative;
            cfCalibrateSingleCameraFromTransform(m, X, V, plates, plateXforms, alternative);
            // r is the running best, so the alternative from T must also beat the one from X1 if
            // that was taken.
            if (cfErrorImproves(cfWeightedRMSImageError(V, alternative),
                                cfWeightedRMSImageError(V, r))) {
                r = alternative;
            }
        }
    }
    requireFiniteResult(r);
    out = r;
}

// Runs the uniform-scale pipeline alone; the alsoTryUniformScale setting has no effect here.
void cfComputeCalibrationUniformScaleZeroSkewSingleCamera_internal(
    Model m, const cc2XformCalib2& T, const std::vector<ccWeightedCorrespondence2D3D>& V,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& plateXforms, ccCameraCalibrationParams& out) {
    requireValidInput(m, V, plates, plateXforms);
    ccCameraCalibrationParams r;
    if (!cfCalibrateSingleCameraUniformScaleZeroSkewFromTransform(m, T, V, plates, plateXforms,
                                                                  r)) {
        return;
    }
    requireFiniteResult(r);
    out = r;
}

void cfSetAlsoTryUniformScaleCalibration(bool value) {
    alsoTryUniformScale.store(value, std::memory_order_relaxed);
}

// Read each time the rules for a search from a transform are built, so a change during a
// calibration can reach its later searches.
void cfCalibrationDontBreakIfThisErrorLessThanTwiceCoarseError(bool value) {
    dontBreakIfThisErrorLessThanTwiceCoarseError.store(value, std::memory_order_relaxed);
}

/*
 * Fits one camera's intrinsic parameters and pose to weighted image-to-world correspondences,
 * starting from a given calibration. The validating entry points check their input and call the
 * normalising core, which rescales image and world, runs the solver one or more times and maps the
 * fits back to the original units. There the fits compete on weighted RMS image error, and the
 * smallest finite one becomes the output. The plain solve entry points go straight to a single
 * solver run without rescaling. The template parameter picks the solver and, with it, the matching
 * conversion between a calibration and a parameter vector.
 */
#include "ccal/singlecam/refine.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "ccal/camera/distortion_traits.h"
#include "ccal/singlecam/distortion_solvers.h"
#include "ccal/singlecam/image_normalizing_xform.h"
#include "ccal/singlecam/input_checks.h"
#include "platform/base/exception.h"
#include "platform/base/matrix.h"
#include "platform/base/nm_matrix.h"
#include "platform/core/quaternion_xform.h"

namespace {

using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

// Every single-camera refinement runs with the calibrations' common settings.
constexpr ccLevMarSettings kRefinement{};

// The models refined in two normalisation passes when the start asks for it (the bit set 12326
// over the model value).
bool twoPassModel(Model m) {
    const int32_t v = static_cast<int32_t>(m);
    // The range test must come first, since shifting by a negative or too large count is
    // undefined. The mask's set bits are 1, 2, 5, 12 and 13: for value 5, 12326 >> 5 is 385, which
    // is odd, so that model qualifies.
    return v >= 0 && v < 14 && ((12326 >> v) & 1) != 0;
}

// axes: the image error's axis weights (the solvers' imageAxisWeights).
template <class Solver>
void solve(const std::vector<ccWeightedCorrespondence2D3D>& V,
           const ccCameraCalibrationParams& start, ccCameraCalibrationParams& out, long iterations,
           const ccVector<2>& axes = ccVector<2>(1.0, 1.0), bool rayObjective = false) {
    constexpr bool uniform =
        std::is_same_v<Solver, cc3DCalibrationUniformScaleZeroSkewDistortionSolver>;
    const Model m = start.physicalAtZEquals1FromImageParams().distModel();
    ccNMMatrix x0;
    // Passed through packing, solver and unpacking alike, so that all three read the vector the
    // same way.
    long unitValIndex = 0;
    if (uniform) {
        cfCameraCalibrationParamsUniformScaleZeroSkewToVector(start, x0, unitValIndex);
    } else {
        cfCameraCalibrationParamsToVector(start, x0, unitValIndex);
    }
    // A start that does not pack to finite numbers ends the run with out untouched; refineCore
    // presets its output to the start for this case.
    if (!x0.allFinite()) {
        return;
    }
    const ccLevMarSettings& s = kRefinement;
    Solver solver(m, s.tolF, s.tolX, s.maxIterations, s.maxDampingIncreases, s.lambda0, s.fdStep,
                  s.lambdaMax, s.marquardtScaling, s.perParameterEvaluation);
    solver.setX(x0);
    solver.initialParams(start);
    solver.correspondences(V);
    solver.unitValIndex(unitValIndex);
    solver.imageAxisWeights(axes);
    solver.rayObjective(rayObjective);
    solver.nIter(iterations);
    solver.minimize();
    if (uniform) {
        cfCameraCalibrationParamsUniformScaleZeroSkewFromVector(solver.getX(), unitValIndex, m,
                                                                out);
    } else {
        cfCameraCalibrationParamsFromVector(solver.getX(), unitValIndex, m, out);
    }
}

// Runs up to four solves: one or two normalisation passes, each with a second stage for ray-space
// models. Each solve gets the full iterations value; it is not shared out between them.
template <class Solver>
void refineCore(const std::vector<ccWeightedCorrespondence2D3D>& V,
                const ccCameraCalibrationParams& P, ccCameraCalibrationParams& O, long iterations,
                ccUnstableRun unstable) {
    constexpr bool uniform =
        std::is_same_v<Solver, cc3DCalibrationUniformScaleZeroSkewDistortionSolver>;
    const ccCameraCalibrationParams start = P;  // O may be P
    const ccPhysicalAtZEquals1FromImageParams& startModel =
        start.physicalAtZEquals1FromImageParams();
    const cc3QuaternionXform& startPose = start.cameraPoseInverse();

    // World scale: the start's camera distance becomes 1.
    const double d = startPose.translation().length();
    // A camera 500 units away gives s = 0.002. Translation and world points are both multiplied by
    // s, so R W + t scales as a whole and its projection Kx/Kz, Ky/Kz stays the same. A zero or
    // non-finite distance leaves the world unscaled.
    const double s = (d != 0.0 && std::isfinite(d)) ? 1.0 / d : 1.0;
    const cc3QuaternionXform scaledPose(startPose.quaternion(), startPose.translation() * s);

    std::vector<ccVector<2>> image;
    image.reserve(V.size());
    for (const ccWeightedCorrespondence2D3D& c : V) {
        image.push_back(c.first.first);
    }
    const int passes =
        start.tryBothStrictMomentOfInertiaAndAveragedXY() && twoPassModel(startModel.distModel())
            ? 2
            : 1;

    // Starting from infinity with a strict comparison below means that a NaN or infinite error is
    // never accepted, and that a tie keeps the earlier fit.
    double best = std::numeric_limits<double>::infinity();
    bool found = false;
    ccCameraCalibrationParams result;
    std::vector<ccWeightedCorrespondence2D3D> normalised(V.size());
    for (int pass = 0; pass < passes; ++pass) {
        ccXform<2> N =
            cfImageNormalizingXform(image, pass == 0 ? ccImageNormalizationMode::ePerAxis
                                                     : ccImageNormalizationMode::eAveraged);
        // One common factor on both axes and no off-diagonal terms keep a uniform-scale, zero-skew
        // model in that form after mapping. Diagonal entries 0.002 and 0.004 both become 0.003,
        // and the axis weights below then come out as (1, 1).
        if (uniform) {
            const double m = 0.5 * (N.matrix()(0, 0) + N.matrix()(1, 1));
            N.matrix(ccMatrix<2>(m, 0.0, 0.0, m));
        }

        ccCameraCalibrationParams normalisedStart;
        // The solver sees points already mapped by N, so the model must first undo N; mapping the
        // fit by N afterwards restores a model that takes pixels.
        normalisedStart.physicalAtZEquals1FromImageParams(startModel.mapRight(N.inverse()));
        normalisedStart.cameraPoseInverse(scaledPose);
        for (std::size_t k = 0; k < V.size(); ++k) {
            normalised[k] = ccWeightedCorrespondence2D3D(
                ccCorrespondence2D3D(N * V[k].first.first, s * V[k].first.second), V[k].second);
        }

        // The image error in the normalised axes, weighed back to the pixels' (the normalisation
        // conditions the solve; it must not move its optimum).
        const double nx = N.matrix()(0, 0);
        const double ny = N.matrix()(1, 1);
        // The pair equals 1/nx^2 and 1/ny^2 times the common factor nx ny, so only the balance
        // between the axes changes. With nx = 0.002 and ny = 0.004 it is (2, 0.5).
        const ccVector<2> axes = nx > 0.0 && ny > 0.0 && std::isfinite(nx / ny)
                                     ? ccVector<2>(ny / nx, nx / ny)
                                     : ccVector<2>(1.0, 1.0);
        // A ray-space model is first refined in its ray error as one cost (a run judged by that
        // objective), then by its own evaluation from there: the first brings the run to the
        // optimum's basin, where the second, whose blocks differentiate different costs and so
        // judges its steps by |y| alone, can settle on another stationary point from farther
        // off (a 0.9 px fit of exact eRadialXY2Param data from a start 1 % off). The result with
        // the smaller image error is kept.
        const bool ray = cfDistortionTraits(startModel.distModel()).analyticImageError;
        ccCameraCalibrationParams R = normalisedStart;
        try {
            solve<Solver>(normalised, normalisedStart, R, iterations, axes, ray);
        } catch (const ccNMMatrix::unstableErr&) {
            if (unstable == ccUnstableRun::eRaise) {
                throw;
            }
            // Only this pass is lost; a remaining pass still runs, and an earlier fit stays in
            // result.
            continue;
        }
        const auto consider = [&](const ccCameraCalibrationParams& fit) {
            ccCameraCalibrationParams denormalised;
            denormalised.physicalAtZEquals1FromImageParams(
                fit.physicalAtZEquals1FromImageParams().mapRight(N));
            denormalised.cameraPoseInverse(
                cc3QuaternionXform(fit.cameraPoseInverse().quaternion(),
                                   fit.cameraPoseInverse().translation() * (1.0 / s)));
            // Measured on the caller's own correspondences after undoing both scalings, because
            // errors in normalised units would not be comparable between passes that use different
            // N.
            const double e = cfWeightedRMSImageError(V, denormalised);
            if (e < best) {
                best = e;
                result = denormalised;
                found = true;
            }
        };
        // Entered before the second stage, so a polish that fails or ends with a larger error
        // cannot displace this fit.
        consider(R);
        if (ray) {
            ccCameraCalibrationParams polished = R;
            try {
                solve<Solver>(normalised, R, polished, iterations, axes, false);
                consider(polished);
            } catch (const ccNMMatrix::unstableErr&) {
                // Raising here also discards the first-stage fit, as O has not been written yet;
                // otherwise that fit remains the candidate.
                if (unstable == ccUnstableRun::eRaise) {
                    throw;
                }
            }
        }
    }
    // O is written only here, so an exception or a run without an accepted fit leaves the caller's
    // value in place.
    if (found) {
        O = result;
    }
}

}  // namespace

void cfSolveCameraCalibrationParams(const std::vector<ccWeightedCorrespondence2D3D>& V,
                                    const ccCameraCalibrationParams& start,
                                    ccCameraCalibrationParams& out, long iterations) {
    // Uses equal axis weights and the solver's own evaluation rather than the ray objective; an
    // unstableErr reaches the caller.
    solve<cc3DCalibrationDistortionSolver>(V, start, out, iterations);
}

void cfSolveCameraCalibrationParamsUniformScaleZeroSkew(
    const std::vector<ccWeightedCorrespondence2D3D>& V, const ccCameraCalibrationParams& start,
    ccCameraCalibrationParams& out, long iterations) {
    solve<cc3DCalibrationUniformScaleZeroSkewDistortionSolver>(V, start, out, iterations);
}

void cfRefineCameraCalibrationParamsCore(const std::vector<ccWeightedCorrespondence2D3D>& V,
                                         const ccCameraCalibrationParams& P,
                                         ccCameraCalibrationParams& O, long iterations,
                                         ccUnstableRun unstable) {
    refineCore<cc3DCalibrationDistortionSolver>(V, P, O, iterations, unstable);
}

void cfRefineCameraCalibrationParamsUniformScaleZeroSkewCore(
    const std::vector<ccWeightedCorrespondence2D3D>& V, const ccCameraCalibrationParams& P,
    ccCameraCalibrationParams& O, long iterations, ccUnstableRun unstable) {
    refineCore<cc3DCalibrationUniformScaleZeroSkewDistortionSolver>(V, P, O, iterations, unstable);
}

void cfRefineCameraCalibrationParams(const std::vector<ccWeightedCorrespondence2D3D>& V,
                                     const ccCameraCalibrationParams& start,
                                     ccCameraCalibrationParams& out) {
    // The core makes no such checks itself, so they have to precede it.
    cfRequireValidCorrespondences(V);
    cfRequireUsableStart(start);
    cfRefineCameraCalibrationParamsCore(V, start, out, 300);
}

void cfRefineCameraCalibrationParams(const std::vector<ccVector<2>>& imagePoints,
                                     const std::vector<ccVector<3>>& worldPoints,
                                     const ccCameraCalibrationParams& start,
                                     ccCameraCalibrationParams& out) {
    // Surplus world points are allowed and ignored: 10 image points with 12 world points use the
    // first 10 pairs, each with weight 1.
    if (worldPoints.size() < imagePoints.size()) {
        throw ccInvariantFailure(L"worldPoints.size() < imagePoints.size()");
    }
    std::vector<ccWeightedCorrespondence2D3D> V;
    V.reserve(imagePoints.size());
    for (std::size_t k = 0; k < imagePoints.size(); ++k) {
        V.emplace_back(ccCorrespondence2D3D(imagePoints[k], worldPoints[k]), 1.0);
    }
    cfRefineCameraCalibrationParams(V, start, out);
}

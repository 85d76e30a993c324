/*
 * Finds the one rigid pose of a model in world coordinates that fits the observations of several
 * calibrated cameras together. The input is checked and copied into one record per camera, then a
 * single camera supplies a start that tolerates outliers, and that start is carried into world
 * space and refined over all cameras at once. Pixel errors drive the choice of points for the
 * start. Bad input raises ccInvariantFailure and geometry without a usable pose raises
 * ccMathError::Singular; the result is written only after the last check, so a throw from these
 * checks leaves it as it was.
 */
#include "platform/core/compute_pose.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "platform/base/exception.h"
#include "platform/core/kernel_conversions.h"
#include "platform/kernel/calib2_distortion.h"
#include "platform/kernel/calib2_jacobian.h"
#include "platform/kernel/planar_geometry.h"
#include "platform/kernel/pose_refine.h"
#include "platform/kernel/robust_dlt.h"

namespace {

// One camera's observations, where image[j] is the pixel of points[j]. The intrinsic pointer is
// borrowed from the caller's calibration, which must outlive this record.
struct CameraData {
    std::vector<cmath_vect> image;
    std::vector<cmath_vect3> points;
    cmath_xform3Linear cameraFromWorld;
    const ccal_xformCalib2Intrinsic* intrinsic;
};

// The outlier-tolerant start (pixels): a start camera whose residuals at its least-squares pose
// are all within kStartCheckScales robust scales (or kStartFloorPx) keeps that pose; otherwise
// the points outside kStartScales robust scales (or the floor) are left out and the fit is
// repeated on the rest until the set they form is stable. The model is exact at the pose (the
// camera is calibrated), so a clean scatter stays well inside either cut.
constexpr double kStartCheckScales = 8.0;
// Tighter than the check, so whenever the check fails at least the worst point is cut. With a
// robust scale of 0.5 px the check allows 4 px and the cut 2 px; with 0.1 px both fall to the 1 px
// floor.
constexpr double kStartScales = 4.0;
constexpr double kStartFloorPx = 1.0;
// Bounds the loop in case the kept set keeps changing and never settles.
constexpr int kStartRounds = 5;

// The pixel errors of a camera's observations at a pose (model -> camera); +inf for a point
// with no pixel.
std::vector<double> pixelErrors(const CameraData& data, const cmath_xform3Linear& pose) {
    std::vector<double> errors(data.image.size());
    for (size_t j = 0; j < data.image.size(); ++j) {
        const ccVector<3> K = cfFromKernel(pose).mapPoint(cfFromKernel(data.points[j]));
        const double camera[3] = {K.x(), K.y(), K.z()};
        double pixel[2];
        // Set before the projection is tried, so a point behind the camera counts as an outlier
        // against any finite cut instead of being skipped.
        errors[j] = HUGE_VAL;
        if (cfCalib2ProjectCameraPoint(*data.intrinsic, camera, pixel, nullptr)) {
            const double e = std::hypot(pixel[0] - data.image[j].x, pixel[1] - data.image[j].y);
            errors[j] = std::isfinite(e) ? e : HUGE_VAL;
        }
    }
    return errors;
}

// The pose of one camera's observations (model -> camera) that tolerates gross outliers: the
// plain pose fit, then, when its residuals show outliers, the fit on the points that agree.
bool robustStartPose(const CameraData& data, cmath_xform3Linear* pose) {
    cmath_xform3Linear plain;
    // Null weights: every observation enters the plain fit. On failure *pose stays unwritten and
    // the caller moves on to its next camera.
    if (cfFitRigidPose(*data.intrinsic, data.image.data(), data.points.data(), nullptr,
                       data.image.size(), &plain) != ccPoseFitStatus::eOk) {
        return false;
    }
    *pose = plain;
    std::vector<double> errors = pixelErrors(data, plain);
    // The robust scale is taken from the errors themselves, so a few gross outliers should barely
    // widen the limit that is meant to expose them.
    const double check = std::max(kStartCheckScales * cfRobustScale(errors, 6), kStartFloorPx);
    if (*std::max_element(errors.begin(), errors.end()) <= check) {
        return true;
    }
    std::vector<double> weights(errors.size(), 1.0);
    for (int round = 0; round < kStartRounds; ++round) {
        const double cut = std::max(kStartScales * cfRobustScale(errors, 6), kStartFloorPx);
        std::vector<double> next(errors.size(), 0.0);
        size_t kept = 0;
        for (size_t j = 0; j < errors.size(); ++j) {
            if (errors[j] <= cut) {
                next[j] = 1.0;
                ++kept;
            }
        }
        // Fewer than 4 points cannot carry the fit, and a set equal to the previous round's would
        // only repeat it. Either way the last accepted pose stands.
        if (kept < 4 || (round > 0 && next == weights)) {
            break;
        }
        weights = std::move(next);
        cmath_xform3Linear trimmed;
        // A failed trimmed fit is not an error: *pose still holds the plain pose or that of an
        // earlier round, and the function returns true.
        if (cfFitRigidPose(*data.intrinsic, data.image.data(), data.points.data(), weights.data(),
                           data.image.size(), &trimmed) != ccPoseFitStatus::eOk) {
            break;
        }
        *pose = trimmed;
        // Errors are recomputed for all points, including those left out, so a point dropped
        // because of a poor early pose can return in a later round.
        errors = pixelErrors(data, trimmed);
    }
    return true;
}

}  // namespace

void cf3DComputePose(const std::vector<std::vector<ccVector<2>>>& images,
                     const std::vector<ccPtrHandle_const<cc2XformCalib2>>& calibs,
                     const std::vector<std::vector<ccVector<3>>>& points,
                     const cc3DComputePoseParams& params, cc3DComputePoseResult& result) {
    if (images.size() != calibs.size() || points.size() != calibs.size()) {
        throw ccInvariantFailure(L"images, calibs and points differ in length");
    }
    if (params.maxIterations() < 1) {
        throw ccInvariantFailure(L"params.maxIterations() < 1");
    }
    // Sized once and never grown, so references and pointers to its elements stay valid through
    // the function.
    std::vector<CameraData> cameras(calibs.size());
    std::vector<cmath_vect3> all;
    for (size_t c = 0; c < calibs.size(); ++c) {
        if (!calibs[c]) {
            throw ccInvariantFailure(L"a calibration handle is null");
        }
        if (images[c].size() != points[c].size()) {
            throw ccInvariantFailure(L"images[c].size() != points[c].size()");
        }
        const ccal_xformCalib2& record = calibs[c]->kernelRecord();
        if (record.intrinsic.model == cc2XformCalib2Defs::eTelecentric ||
            record.intrinsic.nParams < ccal_xformCalib2_paramArraySize(record.intrinsic.model)) {
            throw ccInvariantFailure(L"a calibration is telecentric or incomplete");
        }
        CameraData& data = cameras[c];
        // Points into the record held by the calibration, not at a copy.
        data.intrinsic = &record.intrinsic;
        data.cameraFromWorld = cfToKernel(calibs[c]->extrinsicXform());
        for (size_t j = 0; j < images[c].size(); ++j) {
            const cmath_vect u = cfToKernel(images[c][j]);
            const cmath_vect3 P = cfToKernel(points[c][j]);
            if (!std::isfinite(u.x) || !std::isfinite(u.y) || !std::isfinite(P.x) ||
                !std::isfinite(P.y) || !std::isfinite(P.z)) {
                throw ccInvariantFailure(L"an image position or model point is not finite");
            }
            data.image.push_back(u);
            data.points.push_back(P);
            all.push_back(P);
        }
    }
    // Counts over all cameras, so single cameras may have few or no observations. Two cameras with
    // 2 each pass here but still fail below, because the start needs one camera that determines a
    // pose alone.
    if (all.size() < 4) {
        throw ccInvariantFailure(L"fewer than 4 observations");
    }
    // Judges the points of all cameras pooled. Coplanar points are let through; only the
    // degenerate and collinear shapes are refused.
    const ccPointSetFrame shape = cfPointSetFrame(all.data(), nullptr, all.size());
    if (shape.shape == ccPointSetShape::eDegenerate || shape.shape == ccPointSetShape::eCollinear) {
        throw ccMathError::Singular(L"the model points are collinear and determine no pose");
    }

    // Start from the single-camera fit of the camera with most observations that has one.
    std::vector<size_t> order(cameras.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Sorts indices, leaving cameras in the order of calibs; ties keep that order too. Counts of
    // 8, 12, 12 give the order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return cameras[a].image.size() > cameras[b].image.size();
    });
    cmath_xform3Linear pose;
    bool started = false;
    for (size_t c : order) {
        const CameraData& data = cameras[c];
        cmath_xform3Linear cameraPose;
        // The fitted pose maps model to camera c, that is E_c * X, so multiplying by the inverse
        // of E_c from the left leaves X, model to world, which is common to all cameras.
        if (robustStartPose(data, &cameraPose)) {
            // X = E_c^-1 (model -> camera c).
            pose =
                cfToKernel(cfFromKernel(data.cameraFromWorld).inverse() * cfFromKernel(cameraPose));
            started = true;
            break;
        }
    }
    if (!started) {
        throw ccMathError::Singular(L"no camera has 4 observations that determine a pose");
    }

    // The views borrow the arrays in cameras, which must not be resized until the refinement is
    // done.
    std::vector<ccPoseRefineCamera> views(cameras.size());
    for (size_t c = 0; c < cameras.size(); ++c) {
        views[c].intrinsic = cameras[c].intrinsic;
        views[c].cameraFromWorld = cameras[c].cameraFromWorld;
        views[c].image = cameras[c].image.data();
        views[c].points = cameras[c].points.data();
        views[c].count = cameras[c].image.size();
    }
    // Refines pose in place from the start. The start's 0/1 weights are not handed on: the views
    // hold every observation, including those the start left out. The cap makes the narrowing to
    // int32_t safe, so 5000000 requested iterations become 100000.
    const ccPoseRefineResult refined = cfRefineRigidPose(
        views, &pose, static_cast<int32_t>(std::min(params.maxIterations(), 100000L)));
    const ccXform<3> X = cfFromKernel(pose);
    // Checked entry by entry before anything is stored, since a NaN would otherwise reach the
    // caller as a pose.
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(X.matrix()(r, k))) {
                throw ccMathError::Singular(L"the pose fit found no finite pose");
            }
        }
        if (!std::isfinite(X.translation()[r])) {
            throw ccMathError::Singular(L"the pose fit found no finite pose");
        }
    }
    // A finite pose is still refused if even one observation is counted as behind its camera.
    if (refined.behind > 0) {
        throw ccMathError::Singular(L"no pose puts every point in front of its camera");
    }
    result.pose(X);
    result.rms(refined.finalRms);
    result.iterations(refined.iterations);
}

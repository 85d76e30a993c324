// Planar multi-view calibration: the calibration transform of one camera from several views of a
// plate, each a list of plate -> image correspondences in that plate's own frame.
//
// 1. Per view a closed-form projective map: a coplanar view (plate at z = 0, at a constant z,
//    or any plane) gets the normalised homography of its plane, a non-planar view (a stepped
//    plate) the normalised 3x4 transform. Both tolerate gross outliers (cfRobustHomography,
//    cfRobustProjection): the plain fit when all its residuals agree with it, else a
//    least-median consensus on minimal sets and the fit on the agreeing points; the points it
//    leaves out take no part in steps 2 to 5a.
// 2. Zhang's closed form for the pinhole intrinsics from those maps, with as much freedom as
//    the views give (cfIntrinsicFreedomForViews): 3+ planar views the full matrix with skew,
//    2 views zero skew, 1 view square pixels with the principal point at the centre of the
//    image points' bounding box. Planar views whose planes are all (nearly) parallel count as
//    one view. Where noise leaves B indefinite, the more constrained forms are tried in turn.
// 3. Per view the pose under those intrinsics (closed form, then a short pose refinement).
// 4. The distortion of the requested model starts neutral, with its centre of expansion on the
//    principal point: zeros for models 2, 5, 9, 12, 13; (0.5, 1, 0.5, 1) for the sine-tangent
//    model (unit slope at the axis); k = 2 for the one-coefficient sine model, whose slope at
//    the axis is 1/k, with the linear matrix multiplied by k so that the start still images
//    like the pinhole near the axis.
// 5. The joint Levenberg-Marquardt fit of intrinsics, distortion and every view's pose on the
//    weighted pixel residuals (platform/core/bundle_lm.h), with the same freedom as step 2:
//    (a) with the centre of expansion held (on a thinned copy of large view sets), (b) every
//    view's points judged again under that fitted lens, which a homography cannot follow: a
//    point takes part from here on when its residual is within 4 robust scales of its view's
//    residuals (or 1 px), (c) with the centre free on the kept points (with the freedom of one
//    view when the fitted planes turn out to be parallel). On clean views (b) keeps every point.
//
// When the views cannot determine a calibration (no view, a view with fewer than 4 usable
// points, collinear points, no positive-definite B, no pose in front of the camera) the failure
// is the status 0x80000584, raised through cfThrowExceptionOnFailure: ccUnknownError
// "ccUnknownError: Internal error code: 0x80000584", the one failure the multi-plate callers
// tolerate. Malformed input (non-finite values, negative weights, a model without a planar
// calibration) raises ccInvariantFailure. Outputs are written only on success.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/base/exception.h"
#include "platform/core/bundle_lm.h"
#include "platform/core/calib2.h"
#include "platform/core/kernel_conversions.h"
#include "platform/kernel/calib2_distortion.h"
#include "platform/kernel/calib2_jacobian.h"
#include "platform/kernel/planar_geometry.h"
#include "platform/kernel/pose_refine.h"
#include "platform/kernel/robust_dlt.h"

namespace {

constexpr int32_t kCannotCalibrate = static_cast<int32_t>(0x80000584u);

// Above this many correspondences the joint fit starts on a thinned copy of the views.
constexpr size_t kThinningThreshold = 800;

// Planar views count as one orientation when their vanishing lines (conditioned coordinates)
// agree within this angle before the fit, or their fitted plane normals within the second
// after it. The first is wide because distortion bends the homographies; the second must
// exceed what a distortion that the model cannot follow leaves in the fitted normals of
// parallel plates (a few milliradians: one radial coefficient against two).
constexpr double kParallelVanishingLines = 0.1;
constexpr double kParallelNormals = 0.02;
// Planes whose vanishing lines looked parallel are told apart after the fit when their fitted
// normals differ by more than this: well above what parallel plates show under the held
// square-pixel camera, whose centre may be a hundred pixels off (a few hundredths), well below
// the tilts that a calibration needs.
constexpr double kDistinctNormals = 0.1;

// The outlier-tolerant start (pixels): a planar view's homography by a consensus when the plain
// fit shows gross outliers. A view that loses points there has them judged again under the
// first stage's fitted lens (which a homography cannot follow): a point is kept when its
// residual is within kModelScales robust scales of the view's residuals, or within
// kModelFloorPx; 4 scales leave out about 1 in 16000 points of a Gaussian scatter.
constexpr ccRobustDltSettings kRobustStart{};
constexpr double kModelScales = 4.0;
constexpr double kModelFloorPx = 1.0;

[[noreturn]] void cannotCalibrate() {
    cfThrowExceptionOnFailure(kCannotCalibrate);
    throw ccUnknownError(L"ccUnknownError: Internal error code: 0x80000584");  // not reached
}

// The models a planar calibration can fit (every perspective model).
bool plannable(int32_t model) {
    switch (model) {
        case 0:
        case 1:
        case 2:
        case 4:
        case 5:
        case 9:
        case 12:
        case 13:
            return true;
        default:
            return false;
    }
}

struct View {
    std::vector<cmath_vect> image;
    std::vector<cmath_vect3> points;
    std::vector<double> weights;  // the weights the fits use
    std::vector<double> given;    // the caller's weights

    ccBundleView bundleView() const {
        return {image.data(), points.data(), weights.data(), image.size()};
    }
};

View copyView(const std::vector<ccCrspPairWeighted>& correspondences) {
    View view;
    const size_t n = correspondences.size();
    view.image.resize(n);
    view.points.resize(n);
    view.weights.resize(n);
    for (size_t j = 0; j < n; ++j) {
        const ccCrspPairWeighted& c = correspondences[j];
        view.image[j] = cfToKernel(c.image());
        view.points[j] = cfToKernel(c.physical3D());
        view.weights[j] = c.weight();
        const cmath_vect& u = view.image[j];
        const cmath_vect3& P = view.points[j];
        if (!std::isfinite(u.x) || !std::isfinite(u.y) || !std::isfinite(P.x) ||
            !std::isfinite(P.y) || !std::isfinite(P.z) || !std::isfinite(c.weight())) {
            throw ccInvariantFailure(L"a correspondence is not finite");
        }
        if (c.weight() < 0.0) {
            throw ccInvariantFailure(L"a correspondence has a negative weight");
        }
    }
    view.given = view.weights;
    return view;
}

// The pixel distance between image point j of a view and the projection of its plate point
// under a fitted model and the view's pose; +inf when the point has no pixel.
double pixelError(const ccCalib2FitModel& model, const cmath_xform3Linear& pose, const View& view,
                  size_t j) {
    const ccVector<3> K3 = cfFromKernel(pose).mapPoint(cfFromKernel(view.points[j]));
    const double camera[3] = {K3.x(), K3.y(), K3.z()};
    double pixel[2];
    if (!model.project(camera, pixel, true)) {
        return HUGE_VAL;
    }
    const double e = std::hypot(pixel[0] - view.image[j].x, pixel[1] - view.image[j].y);
    return std::isfinite(e) ? e : HUGE_VAL;
}

// The pixel errors of the points the caller gave a view (weight > 0) under a fitted model and
// the view's pose; 0 for the others, which no fit uses.
std::vector<double> viewErrors(const ccCalib2FitModel& model, const cmath_xform3Linear& pose,
                               const View& view) {
    std::vector<double> errors(view.image.size(), 0.0);
    for (size_t j = 0; j < view.image.size(); ++j) {
        if (view.given[j] > 0.0) {
            errors[j] = pixelError(model, pose, view, j);
        }
    }
    return errors;
}

// Judges every point the caller gave a view again from its errors under a fitted model: those
// within the robust cut of the view's own errors take part in the fit with the caller's weight,
// the others are left out. A view that would keep fewer than 4 points is left as it is. true
// when the view's weights changed.
bool rescreen(const std::vector<double>& errors, View& view) {
    std::vector<double> counted;
    for (size_t j = 0; j < view.image.size(); ++j) {
        if (view.given[j] > 0.0) {
            counted.push_back(errors[j]);
        }
    }
    const double cut = std::max(kModelScales * cfRobustScale(counted, 6), kModelFloorPx);
    std::vector<double> weights(view.image.size(), 0.0);
    size_t kept = 0;
    for (size_t j = 0; j < view.image.size(); ++j) {
        if (view.given[j] > 0.0 && errors[j] <= cut) {
            weights[j] = view.given[j];
            ++kept;
        }
    }
    if (kept < 4 || weights == view.weights) {
        return false;
    }
    view.weights = std::move(weights);
    return true;
}

// The plane coordinates (x, y) of a view's points in the frame of their best plane.
std::vector<cmath_vect> planeCoordinates(const View& view, const cmath_xform3Linear& frame) {
    std::vector<cmath_vect> planar(view.points.size());
    for (size_t j = 0; j < view.points.size(); ++j) {
        const double d[3] = {view.points[j].x - frame.t[0], view.points[j].y - frame.t[1],
                             view.points[j].z - frame.t[2]};
        // Frame axes are the columns of the matrix: local = M' d.
        planar[j] = {frame.m[0] * d[0] + frame.m[3] * d[1] + frame.m[6] * d[2],
                     frame.m[1] * d[0] + frame.m[4] * d[1] + frame.m[7] * d[2]};
    }
    return planar;
}

// The start of the requested model's distortion on top of the pinhole intrinsics.
ccal_xformCalib2Intrinsic neutralStart(int32_t model, const ccPinholeIntrinsics& K) {
    double linear = 1.0;
    std::vector<double> D(static_cast<size_t>(ccal_xformCalib2_paramArraySize(model)), 0.0);
    if (model == cc2XformCalib2Defs::eSinTan) {
        D[0] = 0.5;
        D[1] = 1.0;
        D[2] = 0.5;
        D[3] = 1.0;
    } else if (model == cc2XformCalib2Defs::eSin1Param) {
        D[0] = 2.0;
        linear = D[0];
    }
    ccal_xformCalib2Intrinsic record{};
    cfThrowExceptionOnFailure(ccal_xformCalib2Intrinsic_init(
        &record, model, K.fx * linear, K.fy * linear, K.skew * linear, K.ox, K.oy, D.data(),
        static_cast<int32_t>(D.size())));
    return record;
}

}  // namespace

void cc2XformCalib2::init(const std::vector<std::vector<ccCrspPairWeighted>>& views,
                          std::vector<double>& err, std::vector<double>& aux, Model m) {
    if (!plannable(m)) {
        throw ccInvariantFailure(L"the distortion model has no planar calibration");
    }
    if (views.empty()) {
        cannotCalibrate();
    }
    std::vector<View> data;
    data.reserve(views.size());
    for (const auto& v : views) {
        data.push_back(copyView(v));
    }

    // 1. Closed-form projective map of every view.
    std::vector<std::array<double, 9>> homographies;
    std::vector<std::array<double, 12>> projections;
    std::vector<std::array<double, 3>> planeNormals;  // per view, in its plate frame
    double lo[2] = {HUGE_VAL, HUGE_VAL};
    double hi[2] = {-HUGE_VAL, -HUGE_VAL};
    std::vector<unsigned char> screened(data.size(), 0);  // views that lost outliers
    for (View& view : data) {
        const size_t n = view.points.size();
        const ccPointSetFrame frame = cfPointSetFrame(view.points.data(), view.weights.data(), n);
        planeNormals.push_back(
            {frame.frameToPoints.m[2], frame.frameToPoints.m[5], frame.frameToPoints.m[8]});
        if (frame.count < 4 || frame.shape == ccPointSetShape::eDegenerate ||
            frame.shape == ccPointSetShape::eCollinear) {
            cannotCalibrate();
        }
        // The projective map of the view, tolerant of gross outliers: the plain fit on clean
        // data, the fit on the points that agree otherwise.
        std::vector<unsigned char> agree;
        ccRobustDltReport report;
        bool projective = false;
        if (frame.shape == ccPointSetShape::eGeneral && frame.count >= 6) {
            std::array<double, 12> P;
            if (cfRobustProjection(view.points.data(), view.image.data(), view.weights.data(), n,
                                   kRobustStart, P.data(), &agree, &report)) {
                projections.push_back(P);
                projective = true;
            }
        }
        if (!projective) {
            const std::vector<cmath_vect> planar = planeCoordinates(view, frame.frameToPoints);
            std::array<double, 9> H;
            if (!cfRobustHomography(planar.data(), view.image.data(), view.weights.data(), n,
                                    kRobustStart, H.data(), &agree, &report)) {
                cannotCalibrate();
            }
            homographies.push_back(H);
        }
        if (report.inliers < report.counted) {
            // The start and the first stage of the joint fit leave the outliers out.
            for (size_t j = 0; j < n; ++j) {
                if (agree[j] == 0) {
                    view.weights[j] = 0.0;
                }
            }
            screened[static_cast<size_t>(&view - data.data())] = 1;
        }
        for (size_t j = 0; j < n; ++j) {
            if (view.weights[j] > 0.0) {
                lo[0] = std::min(lo[0], view.image[j].x);
                lo[1] = std::min(lo[1], view.image[j].y);
                hi[0] = std::max(hi[0], view.image[j].x);
                hi[1] = std::max(hi[1], view.image[j].y);
            }
        }
    }

    // 2. Zhang's intrinsics, from the freedom the views allow down to the most constrained form.
    const double centre[2] = {0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1])};
    const double halfDiagonal = 0.5 * std::hypot(hi[0] - lo[0], hi[1] - lo[1]);
    const double scale = halfDiagonal > 0.0 ? halfDiagonal : 1.0;
    ccIntrinsicFreedom freedom =
        cfIntrinsicFreedomForViews(homographies.size(), projections.size());
    // Planar views whose planes are all (nearly) parallel, such as the levels of plates that
    // stay parallel to a floor, fix no more than one view does: they get its freedom. Their
    // vanishing lines agree up to the bending of the homographies by the distortion, a few
    // hundredths; planes that differ by more than about six degrees are told apart.
    bool linesParallel = false;
    if (projections.empty() && homographies.size() > 1) {
        std::vector<std::array<double, 3>> lines;
        for (const auto& H : homographies) {
            lines.push_back(cfVanishingLine(H.data(), centre, scale));
        }
        if (cfPlanesParallel(lines, kParallelVanishingLines)) {
            freedom = ccIntrinsicFreedom::eSquarePixelsFixedCentre;
            linesParallel = true;
        }
    }
    ccPinholeIntrinsics K;
    bool found = false;
    for (ccIntrinsicFreedom f : {ccIntrinsicFreedom::eFull, ccIntrinsicFreedom::eZeroSkew,
                                 ccIntrinsicFreedom::eSquarePixelsFixedCentre}) {
        if (static_cast<int>(f) < static_cast<int>(freedom)) {
            continue;
        }
        if (cfZhangIntrinsics(homographies, projections, f, centre, scale, &K)) {
            found = true;
            break;
        }
    }
    if (!found) {
        cannotCalibrate();
    }
    if (freedom == ccIntrinsicFreedom::eSquarePixelsFixedCentre) {
        K.fy = K.fx;
    }
    if (freedom != ccIntrinsicFreedom::eFull) {
        K.skew = 0.0;
    }

    // 3. Every view's pose under the pinhole intrinsics.
    ccal_xformCalib2Intrinsic pinhole{};
    cfThrowExceptionOnFailure(ccal_xformCalib2Intrinsic_init(
        &pinhole, cc2XformCalib2Defs::eNoDistortion, K.fx, K.fy, K.skew, K.ox, K.oy, nullptr, 0));
    std::vector<cmath_xform3Linear> poses(data.size());
    for (size_t v = 0; v < data.size(); ++v) {
        const View& view = data[v];
        if (cfFitRigidPose(pinhole, view.image.data(), view.points.data(), view.weights.data(),
                           view.image.size(), &poses[v], nullptr, 4) != ccPoseFitStatus::eOk) {
            cannotCalibrate();
        }
    }

    // 4-5. Neutral distortion, then the joint fit in two stages. The first holds the centre of
    // expansion on the principal point: under neutral distortion the data cannot see it, and
    // its near-zero derivatives would only let noise move it. A large problem runs this stage
    // on about 32 points of each view, so that the iterations far from the optimum cost a
    // fraction. The second frees the centre, on all points, from next to the optimum.
    size_t total = 0;
    for (const View& view : data) {
        total += view.image.size();
    }
    const bool thinned = total > kThinningThreshold;
    std::vector<View> thin;
    if (thinned) {
        thin.resize(data.size());
        for (size_t v = 0; v < data.size(); ++v) {
            // A golden-ratio sequence picks the points: evenly spread over the list without
            // the aliasing of a fixed stride against the plate's row length.
            const double fraction = 32.0 / static_cast<double>(data[v].image.size());
            for (size_t j = 0; j < data[v].image.size(); ++j) {
                const double phase = static_cast<double>(j) * 0.6180339887498949;
                if (phase - std::floor(phase) < fraction) {
                    thin[v].image.push_back(data[v].image[j]);
                    thin[v].points.push_back(data[v].points[j]);
                    thin[v].weights.push_back(data[v].weights[j]);
                }
            }
        }
    }
    const std::vector<View>& first = thinned ? thin : data;
    std::vector<ccBundleView> bundleViews;
    bundleViews.reserve(data.size());
    for (const View& view : first) {
        bundleViews.push_back(view.bundleView());
    }
    ccCalib2FitModel held(neutralStart(m, K), freedom, true);
    cfBundleAdjust(held, bundleViews, poses, 200);
    for (size_t v = 0; v < data.size(); ++v) {
        if (screened[v] != 0) {
            rescreen(viewErrors(held, poses[v], data[v]), data[v]);
        }
    }

    // Parallel planes that the closed form could not tell apart (a distortion strong enough to
    // bend the homographies by more than the tolerance there): the fitted poses can. The fit
    // above may have picked any of the calibrations that reproduce them; the second stage gets
    // the freedom of one view. The converse: tilted planes whose vanishing lines looked
    // parallel (a plate small in the image, seen through a long lens, tilts its vanishing line
    // by its tilt over the focal length in units of the points' spread) have fitted normals
    // clearly apart; the second stage gets back the freedom of their number.
    ccal_xformCalib2Intrinsic stage = held.intrinsic();
    if (projections.empty() &&
        (linesParallel || freedom != ccIntrinsicFreedom::eSquarePixelsFixedCentre)) {
        std::vector<std::array<double, 3>> normals(data.size());
        for (size_t v = 0; v < data.size(); ++v) {
            const double* R = poses[v].m;
            const double* a = planeNormals[v].data();
            for (int r = 0; r < 3; ++r) {
                normals[v][r] = R[3 * r] * a[0] + R[3 * r + 1] * a[1] + R[3 * r + 2] * a[2];
            }
        }
        if (linesParallel) {
            if (!cfPlanesParallel(normals, kDistinctNormals)) {
                freedom = cfIntrinsicFreedomForViews(homographies.size(), projections.size());
            }
        } else if (cfPlanesParallel(normals, kParallelNormals)) {
            freedom = ccIntrinsicFreedom::eSquarePixelsFixedCentre;
            const double f = 0.5 * (stage.scale[0] + stage.scale[1]);
            stage.scale[0] = stage.scale[1] = f;
            stage.skew = 0.0;
            stage.translation[0] = centre[0];
            stage.translation[1] = centre[1];
        }
    }
    bundleViews.clear();
    for (const View& view : data) {
        bundleViews.push_back(view.bundleView());
    }
    ccCalib2FitModel fit(stage, freedom);
    cfBundleAdjust(fit, bundleViews, poses, 200, 1e-6);

    // Outliers that hid among a view's homography residuals (a few pixels where the lens bends
    // the plate's image more, or a corner that pulled the homography towards itself) stand out
    // under the fitted lens: the fit is repeated once without them. Clean views keep every
    // point, and the fit is not repeated.
    std::vector<std::vector<double>> errors(data.size());
    bool rejected = false;
    for (size_t v = 0; v < data.size(); ++v) {
        errors[v] = viewErrors(fit, poses[v], data[v]);
        rejected = rescreen(errors[v], data[v]) || rejected;
    }
    if (rejected) {
        bundleViews.clear();
        for (const View& view : data) {
            bundleViews.push_back(view.bundleView());
        }
        // From a start that the left-out points had pulled: the default damping.
        cfBundleAdjust(fit, bundleViews, poses, 200);
        for (size_t v = 0; v < data.size(); ++v) {
            errors[v] = viewErrors(fit, poses[v], data[v]);
        }
    }

    // Per view the weighted RMS and the largest pixel error.
    std::vector<double> rms(data.size());
    std::vector<double> worst(data.size());
    for (size_t v = 0; v < data.size(); ++v) {
        const View& view = data[v];
        double sum = 0.0;
        double weight = 0.0;
        double largest = 0.0;
        for (size_t j = 0; j < view.image.size(); ++j) {
            const double w = view.weights[j];
            if (!(w > 0.0)) {
                continue;
            }
            const double e = errors[v][j];
            if (!std::isfinite(e)) {
                cannotCalibrate();
            }
            sum += w * e * e;
            weight += w;
            largest = std::max(largest, e);
        }
        rms[v] = std::sqrt(sum / weight);
        worst[v] = largest;
        if (!std::isfinite(rms[v])) {
            cannotCalibrate();
        }
    }

    init(ccCalib2ParamsIntrinsic(fit.intrinsic()), ccCalib2ParamsExtrinsic(cfFromKernel(poses[0])));
    err = std::move(rms);
    aux = std::move(worst);
}

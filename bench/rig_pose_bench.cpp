// Pose estimation of a calibrated 2-camera rig: both cameras (radial distortion k1, k2 on the
// projection, no skew, intrinsics known) see a 9 x 7 plate in 5, 10 and 20 poses with 0.1 px of
// noise. ccal estimates both camera poses and every plate pose in one call; the peer (OpenCV,
// when it is available) runs solvePnP for every view of each camera and stereoCalibrate with
// the intrinsics fixed, which refines the relative pose of the two cameras over all views.
//
// Counters: rms_px, the reprojection error of the result over every correspondence of both
// cameras; rel_rot_mrad and rel_t_mm, the error of camera 1's pose relative to camera 0 (the
// quantity both methods estimate) against the truth; cam0_rot_mrad and cam0_t_mm, the error of
// camera 0's pose in the world frame (plate pose 0).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ccal/multicam/pose_squared_error.h"
#include "ccal/rig_pose.h"
#include "support/rig_pose_world.h"

#ifdef CCAL_BENCH_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Defs = cc2XformCalib2Defs;

// Plate pose 0 is the world frame (a Z-rotation pose for ccal), the others arbitrary poses.
cctest::RigPoseWorld world(benchmark::State& state) {
    return cctest::makeRigPoseWorld(
        {.models = {Defs::eRadial2ParamProjection, Defs::eRadial2ParamProjection},
         .zRotationPoses = 1,
         .arbitraryPoses = static_cast<int>(state.range(0)) - 1,
         .noisePx = 0.1,
         .skewFree = true});
}

size_t correspondences(const cctest::RigPoseWorld& w) {
    size_t count = 0;
    for (const auto& group : w.zRotationGroups) {
        for (const auto& list : group.first) {
            count += list.size();
        }
    }
    for (const auto& group : w.arbitraryGroups) {
        for (const auto& list : group) {
            count += list.size();
        }
    }
    return count;
}

// The errors of an estimate of both camera poses against the truth.
void setPoseErrors(benchmark::State& state, const cctest::RigPoseWorld& w, const ccXform<3>& E0,
                   const ccXform<3>& E1) {
    const ccXform<3> relative = E1 * E0.inverse();
    const ccXform<3> trueRelative = w.worldToCamera[1] * w.worldToCamera[0].inverse();
    state.counters["rel_rot_mrad"] = 1e3 * cctest::rotationError(trueRelative, relative);
    state.counters["rel_t_mm"] = cctest::translationError(trueRelative, relative);
    state.counters["cam0_rot_mrad"] = 1e3 * cctest::rotationError(w.worldToCamera[0], E0);
    state.counters["cam0_t_mm"] = cctest::translationError(w.worldToCamera[0], E0);
}

void BM_RigPoseCcal(benchmark::State& state) {
    const cctest::RigPoseWorld w = world(state);
    Params result;
    for (auto _ : state) {
        cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(w.intrinsics, w.zRotationGroups,
                                                               w.arbitraryGroups, result);
        benchmark::DoNotOptimize(&result);
    }
    const double N = static_cast<double>(correspondences(w));
    state.counters["rms_px"] = std::sqrt(
        cfCameraPoseMulticameraSquaredError(w.zRotationGroups, w.arbitraryGroups, result) / N);
    setPoseErrors(state, w, result.cameraPoseInverses()[0].xform(),
                  result.cameraPoseInverses()[1].xform());
}
BENCHMARK(BM_RigPoseCcal)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

#ifdef CCAL_BENCH_HAVE_OPENCV

// The views of both cameras in OpenCV's form: every plate pose in order, each with the plate
// points both cameras see (the fixture's plates lie inside both images, so both lists hold the
// same points in the same order).
struct PeerViews {
    std::vector<std::vector<cv::Point3f>> objects;
    std::vector<std::vector<cv::Point2f>> images[2];
};

PeerViews peerViews(const cctest::RigPoseWorld& w) {
    PeerViews v;
    const auto add = [&](const std::vector<std::vector<ccCrspPairWeighted>>& lists) {
        std::vector<cv::Point3f> objects;
        for (const ccCrspPairWeighted& c : lists[0]) {
            objects.emplace_back(static_cast<float>(c.physical3D().x()),
                                 static_cast<float>(c.physical3D().y()),
                                 static_cast<float>(c.physical3D().z()));
        }
        v.objects.push_back(objects);
        for (int i = 0; i < 2; ++i) {
            std::vector<cv::Point2f> images;
            for (const ccCrspPairWeighted& c : lists[static_cast<size_t>(i)]) {
                images.emplace_back(static_cast<float>(c.image().x()),
                                    static_cast<float>(c.image().y()));
            }
            v.images[i].push_back(images);
        }
    };
    for (const auto& group : w.zRotationGroups) {
        add(group.first);
    }
    for (const auto& group : w.arbitraryGroups) {
        add(group);
    }
    return v;
}

cv::Mat cameraMatrix(const cctest::SyntheticCamera& c) {
    return (cv::Mat_<double>(3, 3) << c.fx, 0.0, c.principalPoint.x(), 0.0, c.fy,
            c.principalPoint.y(), 0.0, 0.0, 1.0);
}

cv::Mat distortion(const cctest::SyntheticCamera& c) {
    return (cv::Mat_<double>(1, 5) << c.coefficients[0], c.coefficients[1], 0.0, 0.0, 0.0);
}

ccXform<3> toXform(const cv::Mat& rvec, const cv::Mat& tvec) {
    cv::Mat R;
    cv::Rodrigues(rvec, R);
    return ccXform<3>(ccMatrix<3>(R.at<double>(0, 0), R.at<double>(0, 1), R.at<double>(0, 2),
                                  R.at<double>(1, 0), R.at<double>(1, 1), R.at<double>(1, 2),
                                  R.at<double>(2, 0), R.at<double>(2, 1), R.at<double>(2, 2)),
                      ccVector<3>(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2)));
}

void BM_RigPoseOpenCV(benchmark::State& state) {
    const cctest::RigPoseWorld w = world(state);
    const PeerViews v = peerViews(w);
    for (size_t k = 0; k < v.objects.size(); ++k) {
        if (v.images[0][k].size() != v.objects[k].size() ||
            v.images[1][k].size() != v.objects[k].size()) {
            state.SkipWithError("a camera does not see the whole plate");
            return;
        }
    }
    cv::Mat K[2] = {cameraMatrix(w.cameras[0]), cameraMatrix(w.cameras[1])};
    cv::Mat D[2] = {distortion(w.cameras[0]), distortion(w.cameras[1])};
    const cv::Size imageSize(w.cameras[0].width, w.cameras[0].height);
    cv::Mat rvec0;
    cv::Mat tvec0;
    cv::Mat R;
    cv::Mat T;
    double rms = 0.0;
    for (auto _ : state) {
        // The camera poses of every view, then the relative pose over all views.
        std::vector<cv::Mat> rvecs[2];
        std::vector<cv::Mat> tvecs[2];
        for (int i = 0; i < 2; ++i) {
            for (size_t k = 0; k < v.objects.size(); ++k) {
                cv::Mat r;
                cv::Mat t;
                cv::solvePnP(v.objects[k], v.images[i][k], K[i], D[i], r, t);
                rvecs[i].push_back(r);
                tvecs[i].push_back(t);
            }
        }
        cv::Mat E;
        cv::Mat F;
        rms = cv::stereoCalibrate(
            v.objects, v.images[0], v.images[1], K[0], D[0], K[1], D[1], imageSize, R, T, E, F,
            cv::CALIB_FIX_INTRINSIC,
            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-10));
        rvec0 = rvecs[0][0];
        tvec0 = tvecs[0][0];
        benchmark::DoNotOptimize(rms);
    }
    state.counters["rms_px"] = rms;
    const ccXform<3> E0 = toXform(rvec0, tvec0);
    cv::Mat rRelative;
    cv::Rodrigues(R, rRelative);
    setPoseErrors(state, w, E0, toXform(rRelative, T) * E0);
}
BENCHMARK(BM_RigPoseOpenCV)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

#endif

}  // namespace

BENCHMARK_MAIN();

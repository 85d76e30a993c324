// The multi-camera calibration against a peer on the same synthetic problems: one camera seeing
// 10, 20 and 40 views of a 12 x 9 plate, and a 2-camera rig seeing 20 views. The first view is
// the reference (Z-rotation) pose, the others arbitrary poses. The true cameras have one radial
// coefficient (eRadial1Param, k = 0.08, its centre of expansion slightly off the principal
// point); both calibrations fit one radial coefficient (ccal: eRadial1Param with its centre; the
// peer: k1 about the principal point, with k2, k3 and the tangential terms fixed at 0), from
// 0.1 px of noise, in five independent draws. The stereo peer gets, per view, the points both
// cameras see.
//
// Run: build-*/bench/bench_multicam_bench --table   (prints the comparison table)
//      build-*/bench/bench_multicam_bench           (Google Benchmark timings of ccal alone)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ccal/multicamera.h"
#include "support/synthetic_camera.h"

#ifdef CCAL_BENCH_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "peer_pose.h"
#endif

namespace {

using Defs = cc2XformCalib2Defs;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

constexpr double kNoisePx = 0.1;

struct Problem {
    std::vector<cctest::SyntheticCamera> cameras;
    std::vector<ccXform<3>> worldToCamera;  // the world is the frame of view 0's plate
    std::vector<ccXform<3>> plateToWorld;   // one per view
    // views[v][c]: camera c's observations of view v.
    std::vector<std::vector<std::vector<ccCrspPairWeighted>>> views;
};

Problem makeProblem(int cameraCount, int viewCount, uint64_t seed = 7) {
    Problem p;
    const std::vector<ccXform<3>> poses = cctest::makePlatePoses(viewCount, 600.0);
    for (int c = 0; c < cameraCount; ++c) {
        cctest::SyntheticCamera camera = cctest::makeCamera(Defs::eRadial1Param);
        camera.skew = 0.0;
        camera.fx *= 1.0 + 0.02 * c;
        camera.fy *= 1.0 + 0.02 * c;
        p.cameras.push_back(camera);
        // Camera c sits 120 units to the side of camera 0, turned 0.1 rad towards the plates.
        const ccXform<3> fromCamera0 =
            cctest::makeRigid(ccVector<3>(0.0, -0.1 * c, 0.0), ccVector<3>(-120.0 * c, 0.0, 0.0));
        p.worldToCamera.push_back(fromCamera0 * poses[0]);
    }
    for (const ccXform<3>& pose : poses) {
        p.plateToWorld.push_back(poses[0].inverse() * pose);
    }
    const std::vector<ccVector<3>> plate = cctest::makePlateGrid(12, 9, 30.0);
    cctest::GaussianNoise noise(seed);
    for (int v = 0; v < viewCount; ++v) {
        std::vector<std::vector<ccCrspPairWeighted>> perCamera;
        for (int c = 0; c < cameraCount; ++c) {
            perCamera.push_back(cctest::observePlate(
                p.cameras[static_cast<size_t>(c)],
                p.worldToCamera[static_cast<size_t>(c)] * p.plateToWorld[static_cast<size_t>(v)],
                plate, kNoisePx, &noise));
        }
        p.views.push_back(perCamera);
    }
    return p;
}

struct Result {
    double seconds = 0.0;
    double rmsPx = 0.0;
    double focalErrorPx = 0.0;      // largest |f - f_true| over cameras and axes
    double principalErrorPx = 0.0;  // largest principal point distance
    double poseRotationDeg = 0.0;   // camera 1 relative to camera 0 (rig), else view 0's pose
    double poseTranslationPct = 0.0;
};

double rotationAngleDeg(const ccMatrix<3>& a, const ccMatrix<3>& b) {
    const ccMatrix<3> d = a * b.transpose();
    const double c = std::clamp((d(0, 0) + d(1, 1) + d(2, 2) - 1.0) * 0.5, -1.0, 1.0);
    return std::acos(c) * 180.0 / M_PI;
}

void poseErrors(const ccXform<3>& fitted, const ccXform<3>& truth, Result& r) {
    r.poseRotationDeg = rotationAngleDeg(fitted.matrix(), truth.matrix());
    r.poseTranslationPct = 100.0 * (fitted.translation() - truth.translation()).length() /
                           truth.translation().length();
}

// The pose the error columns compare: camera 1 from camera 0 for a rig, camera 0 itself alone.
ccXform<3> comparedPose(const std::vector<ccXform<3>>& worldToCamera) {
    return worldToCamera.size() > 1 ? worldToCamera[1] * worldToCamera[0].inverse()
                                    : worldToCamera[0];
}

Params calibrateCcal(const Problem& p, std::vector<double>& rms) {
    ccMulticameraZRotationGroupsWeighted z{{p.views[0], 0.0}};
    ccMulticameraArbitraryPlatesWeighted a(p.views.begin() + 1, p.views.end());
    Params params;
    std::vector<double> maxZ, rmsA, maxA;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(Defs::eRadial1Param, z, a, params, rms,
                                                          maxZ, rmsA, maxA);
    // Pool the two kinds of pose into one RMS per camera.
    for (size_t c = 0; c < rms.size(); ++c) {
        const double nz = static_cast<double>(p.views[0][c].size());
        double na = 0.0;
        for (size_t v = 1; v < p.views.size(); ++v) {
            na += static_cast<double>(p.views[v][c].size());
        }
        rms[c] = std::sqrt((nz * rms[c] * rms[c] + na * rmsA[c] * rmsA[c]) / (nz + na));
    }
    return params;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Result runCcal(const Problem& p, int repetitions) {
    Result r;
    std::vector<double> times;
    Params params;
    std::vector<double> rms;
    for (int k = 0; k < repetitions; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        params = calibrateCcal(p, rms);
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    r.seconds = median(times);
    std::vector<ccXform<3>> fitted;
    for (size_t c = 0; c < p.cameras.size(); ++c) {
        const ccCalib2ParamsIntrinsic in =
            params.physicalAtZEquals1FromImageParams()[c].computeParamsIntrinsic();
        const cctest::SyntheticCamera& truth = p.cameras[c];
        r.focalErrorPx = std::max({r.focalErrorPx, std::fabs(in.scale().x() - truth.fx),
                                   std::fabs(in.scale().y() - truth.fy)});
        r.principalErrorPx =
            std::max(r.principalErrorPx, (in.translation() - truth.principalPoint).length());
        r.rmsPx = std::max(r.rmsPx, rms[c]);
        fitted.push_back(params.cameraPoseInverses()[c].xform());
    }
    poseErrors(comparedPose(fitted), comparedPose(p.worldToCamera), r);
    return r;
}

#ifdef CCAL_BENCH_HAVE_OPENCV

struct PeerViews {
    std::vector<std::vector<cv::Point3f>> object;
    std::vector<std::vector<cv::Point2f>> image;
};

PeerViews peerViews(const Problem& p, size_t c) {
    PeerViews out;
    for (const auto& view : p.views) {
        std::vector<cv::Point3f> object;
        std::vector<cv::Point2f> image;
        for (const ccCrspPairWeighted& o : view[c]) {
            object.emplace_back(static_cast<float>(o.physical3D().x()),
                                static_cast<float>(o.physical3D().y()), 0.0f);
            image.emplace_back(static_cast<float>(o.image().x()),
                               static_cast<float>(o.image().y()));
        }
        out.object.push_back(object);
        out.image.push_back(image);
    }
    return out;
}

// The stereo input: per view the plate points both cameras observe, in the same order (a point
// can leave one camera's image); views with fewer than 4 common points are left out.
struct PeerStereoViews {
    std::vector<std::vector<cv::Point3f>> object;
    std::vector<std::vector<cv::Point2f>> image0;
    std::vector<std::vector<cv::Point2f>> image1;
};

PeerStereoViews peerStereoViews(const Problem& p) {
    PeerStereoViews out;
    for (const auto& view : p.views) {
        std::vector<cv::Point3f> object;
        std::vector<cv::Point2f> image0, image1;
        for (const ccCrspPairWeighted& a : view[0]) {
            for (const ccCrspPairWeighted& b : view[1]) {
                if (a.physical3D().x() == b.physical3D().x() &&
                    a.physical3D().y() == b.physical3D().y()) {
                    object.emplace_back(static_cast<float>(a.physical3D().x()),
                                        static_cast<float>(a.physical3D().y()), 0.0f);
                    image0.emplace_back(static_cast<float>(a.image().x()),
                                        static_cast<float>(a.image().y()));
                    image1.emplace_back(static_cast<float>(b.image().x()),
                                        static_cast<float>(b.image().y()));
                    break;
                }
            }
        }
        if (object.size() >= 4) {
            out.object.push_back(object);
            out.image0.push_back(image0);
            out.image1.push_back(image1);
        }
    }
    return out;
}

Result runPeer(const Problem& p, int repetitions) {
    const int flags = cv::CALIB_FIX_K2 | cv::CALIB_FIX_K3 | cv::CALIB_ZERO_TANGENT_DIST;
    const cv::Size size(p.cameras[0].width, p.cameras[0].height);
    Result r;
    std::vector<double> times;
    std::vector<cv::Mat> K(p.cameras.size()), dist(p.cameras.size());
    std::vector<double> rms(p.cameras.size());
    std::vector<ccXform<3>> fitted(p.cameras.size());
    for (int k = 0; k < repetitions; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t c = 0; c < p.cameras.size(); ++c) {
            const PeerViews v = peerViews(p, c);
            std::vector<cv::Mat> rvecs, tvecs;
            K[c] = cv::Mat();
            dist[c] = cv::Mat();
            rms[c] =
                cv::calibrateCamera(v.object, v.image, size, K[c], dist[c], rvecs, tvecs, flags);
            fitted[c] = ccbench::fromPeerPose(rvecs[0], tvecs[0]);
        }
        if (p.cameras.size() == 2) {
            const PeerStereoViews v = peerStereoViews(p);
            cv::Mat R, T, E, F;
            rms[0] = rms[1] =
                cv::stereoCalibrate(v.object, v.image0, v.image1, K[0], dist[0], K[1], dist[1],
                                    size, R, T, E, F, flags | cv::CALIB_USE_INTRINSIC_GUESS);
            fitted[1] = ccbench::fromPeerPose(R, T) * fitted[0];
        }
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    r.seconds = median(times);
    for (size_t c = 0; c < p.cameras.size(); ++c) {
        const cctest::SyntheticCamera& truth = p.cameras[c];
        r.focalErrorPx = std::max({r.focalErrorPx, std::fabs(K[c].at<double>(0, 0) - truth.fx),
                                   std::fabs(K[c].at<double>(1, 1) - truth.fy)});
        r.principalErrorPx = std::max(
            r.principalErrorPx,
            (ccVector<2>(K[c].at<double>(0, 2), K[c].at<double>(1, 2)) - truth.principalPoint)
                .length());
        r.rmsPx = std::max(r.rmsPx, rms[c]);
    }
    poseErrors(comparedPose(fitted), comparedPose(p.worldToCamera), r);
    return r;
}

#endif

// The table's errors are means over independent noise draws (one draw says little about a
// focal length known to a fraction of a pixel); its time is the median over the draws.
constexpr int kNoiseDraws = 5;

Result overDraws(const std::vector<Result>& draws) {
    Result mean;
    std::vector<double> times;
    for (const Result& r : draws) {
        times.push_back(r.seconds);
        mean.rmsPx += r.rmsPx / static_cast<double>(draws.size());
        mean.focalErrorPx += r.focalErrorPx / static_cast<double>(draws.size());
        mean.principalErrorPx += r.principalErrorPx / static_cast<double>(draws.size());
        mean.poseRotationDeg += r.poseRotationDeg / static_cast<double>(draws.size());
        mean.poseTranslationPct += r.poseTranslationPct / static_cast<double>(draws.size());
    }
    mean.seconds = median(times);
    return mean;
}

void printRow(const std::string& problem, const std::string& who, const Result& r) {
    std::printf("| %s | %s | %.4f | %.4f | %.4f | %.4f | %.5f | %.4f |\n", problem.c_str(),
                who.c_str(), r.seconds, r.rmsPx, r.focalErrorPx, r.principalErrorPx,
                r.poseRotationDeg, r.poseTranslationPct);
}

void printTable() {
    std::printf(
        "| problem | calibration | time (s, median) | RMS (px) | focal error (px) | principal "
        "point error (px) | pose rotation error (deg) | pose translation error (%%) |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    struct Case {
        int cameras;
        int views;
    };
    for (const Case& c : {Case{1, 10}, Case{1, 20}, Case{1, 40}, Case{2, 20}}) {
        const std::string name = c.cameras == 1
                                     ? "1 camera, " + std::to_string(c.views) + " views"
                                     : "2 cameras, " + std::to_string(c.views) + " views";
        std::vector<Result> ccal, peer;
        for (int draw = 0; draw < kNoiseDraws; ++draw) {
            const Problem p = makeProblem(c.cameras, c.views, 7 + static_cast<uint64_t>(draw));
            ccal.push_back(runCcal(p, 3));
#ifdef CCAL_BENCH_HAVE_OPENCV
            peer.push_back(runPeer(p, 3));
#endif
        }
        printRow(name, "ccal", overDraws(ccal));
#ifdef CCAL_BENCH_HAVE_OPENCV
        printRow(name, c.cameras == 1 ? "OpenCV calibrateCamera" : "OpenCV stereoCalibrate",
                 overDraws(peer));
#endif
        std::fflush(stdout);
    }
}

void BM_MulticameraCalibration(benchmark::State& state) {
    const Problem p =
        makeProblem(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<double> rms;
    for (auto _ : state) {
        benchmark::DoNotOptimize(calibrateCcal(p, rms));
    }
}
BENCHMARK(BM_MulticameraCalibration)
    ->Args({1, 10})
    ->Args({1, 20})
    ->Args({1, 40})
    ->Args({2, 20})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--table") == 0) {
        printTable();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

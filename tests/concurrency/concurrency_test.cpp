// Calibrations on several threads at once: independent calls share nothing, so each gives the
// bits it gives alone; a stop token stops the call it belongs to and no other.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ccal/line_scan.h"
#include "ccal/multicamera.h"
#include "ccal/rig_pose.h"
#include "ccal/single_camera.h"
#include "ccal/telecentric.h"
#include "platform/base/attention.h"
#include "platform/base/status.h"
#include "support/line_scan_world.h"
#include "support/multicamera_world.h"
#include "support/rig_pose_world.h"
#include "support/single_camera_world.h"
#include "support/telecentric_world.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Fingerprint = std::vector<double>;

// Probe points through which a result is read out: every number a caller would use.
const std::vector<ccVector<3>> kProbes = {
    {0.0, 0.0, 0.0}, {35.0, -20.0, 10.0}, {-60.0, 45.0, 80.0}};

void add(Fingerprint& f, const ccVector<2>& v) {
    f.push_back(v.x());
    f.push_back(v.y());
}

void add(Fingerprint& f, const ccVector<3>& v) {
    f.insert(f.end(), {v.x(), v.y(), v.z()});
}

void add(Fingerprint& f, const std::vector<double>& values) {
    f.insert(f.end(), values.begin(), values.end());
}

void add(Fingerprint& f, const ccPhysicalAtZEquals1FromImageParams& model) {
    f.push_back(model.cameraScale().first());
    f.push_back(model.cameraScale().second());
    f.push_back(model.k());
    for (const ccVector<3>& p : kProbes) {
        add(f, model.warpPoint(ccVector<2>(p.x() * 4.0 + 300.0, p.y() * 4.0 + 200.0)));
    }
}

void add(Fingerprint& f, const cc2XformCalib2& calibration) {
    for (const ccVector<3>& p : kProbes) {
        add(f, calibration.imageFromWorld(p));
    }
}

void add(Fingerprint& f,
         const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& rig) {
    for (const ccPhysicalAtZEquals1FromImageParams& model :
         rig.physicalAtZEquals1FromImageParams()) {
        add(f, model);
    }
    for (const cc3QuaternionXform& pose : rig.cameraPoseInverses()) {
        for (const ccVector<3>& p : kProbes) {
            add(f, pose.xform() * p);
        }
    }
    for (const cc3QuaternionXform& pose : rig.arbitraryCalibrationPlatePoses()) {
        add(f, pose.xform() * kProbes[1]);
    }
}

// A multi-camera calibration of a known rig, free or with uniform scale and zero skew.
Fingerprint rigJob(const cctest::RigOptions& options, bool uniformScale) {
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams rig;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    if (uniformScale) {
        cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
            world.options.model, world.zRotationGroups, world.arbitraryPlates, rig, rmsZ, maxZ,
            rmsA, maxA);
    } else {
        cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
            world.options.model, world.zRotationGroups, world.arbitraryPlates, rig, rmsZ, maxZ,
            rmsA, maxA);
    }
    Fingerprint f;
    add(f, rig);
    for (const auto* v : {&rmsZ, &maxZ, &rmsA, &maxA}) {
        add(f, *v);
    }
    return f;
}

struct Job {
    std::string name;
    std::function<Fingerprint()> run;
};

// Eight different calibrations, each on its own data (built inside the job, so that threads share
// nothing but the library).
std::vector<Job> jobs() {
    return {
        {"single camera, radial1, noisy",
         [] {
             const cctest::SingleCameraWorld world = cctest::makeSingleCameraWorld(
                 Defs::eRadial1Param,
                 {.plateCount = 2, .gridX = 7, .gridY = 7, .noisePx = 0.2, .seed = 3});
             ccCameraCalibrationParams out;
             cfComputeCalibrationSingleCamera_internal(Defs::eRadial1Param, world.V, world.plates,
                                                       world.plateXforms, out);
             Fingerprint f{cfWeightedSquaredImageError(world.V, out)};
             add(f, out.physicalAtZEquals1FromImageParams());
             for (const ccVector<3>& p : kProbes) {
                 add(f, out.invWarpPoint(p + ccVector<3>(0.0, 0.0, 400.0)));
             }
             return f;
         }},
        {"single camera, no distortion",
         [] {
             const cctest::SingleCameraWorld world =
                 cctest::makeSingleCameraWorld(Defs::eNoDistortion, {.noisePx = 0.1, .seed = 5});
             ccCameraCalibrationParams out;
             cfComputeCalibrationSingleCamera_internal(Defs::eNoDistortion, world.V, world.plates,
                                                       world.plateXforms, out);
             Fingerprint f{cfWeightedSquaredImageError(world.V, out)};
             add(f, out.physicalAtZEquals1FromImageParams());
             return f;
         }},
        {"two-camera rig", [] { return rigJob({.cameras = 2, .noisePx = 0.1, .seed = 7}, false); }},
        {"one-camera rig, uniform scale",
         [] { return rigJob({.cameras = 1, .noisePx = 0.05, .seed = 9}, true); }},
        {"rig pose",
         [] {
             const cctest::RigPoseWorld world = cctest::makeRigPoseWorld(
                 {.models = {Defs::eRadial1Param, Defs::eSinTan}, .noisePx = 0.1});
             ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams rig;
             cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
                 world.intrinsics, world.zRotationGroups, world.arbitraryGroups, rig);
             Fingerprint f;
             add(f, rig);
             return f;
         }},
        {"telecentric, weighted",
         [] {
             const cctest::TelecentricWorld world =
                 cctest::makeTelecentricWorld({.poses = 5, .skew = 0.3, .noisePx = 0.1});
             std::vector<double> rms, max;
             cc2XformCalib2 result;
             cfCalibrateTelecentricCamera(world.views, world.poses,
                                          ccCalibrateTelecentricCameraParams(), rms, max, result);
             Fingerprint f;
             add(f, result);
             add(f, rms);
             add(f, max);
             return f;
         }},
        {"telecentric, planar, known height",
         [] {
             const cctest::TelecentricWorld world =
                 cctest::makeTelecentricWorld({.poses = 4, .noisePx = 0.05, .seed = 13});
             ccCalibrateTelecentricCameraParams params;
             params.useCameraHeight(true);
             params.cameraHeight(250.0);
             std::vector<double> rms, max;
             cc2XformCalib2 result;
             cfCalibrateTelecentricCamera(world.planarViews(), world.poses, params, rms, max,
                                          result);
             Fingerprint f;
             add(f, result);
             add(f, rms);
             return f;
         }},
        {"line scan",
         [] {
             const cctest::SyntheticLineScanCamera camera =
                 cctest::makeLineScanCamera(cctest::LineScanSetup{});
             const cctest::LineScanData data =
                 cctest::observeLineScanGrid(camera, 25.0, 3000.0, 0.1, 17);
             double first = 0.0;
             double second = 0.0;
             cc2XformCalib2 result;
             cfCalibrateLineScanCamera(data.image, data.client, ccCalibrateLineScanCameraParams(),
                                       first, second, result);
             Fingerprint f{first, second};
             for (size_t i = 0; i < data.client.size(); i += 37) {
                 add(f, result.mapPoint(data.client[i]));
             }
             return f;
         }},
    };
}

// Bitwise, so that a NaN equals itself and -0 differs from +0.
bool sameBits(const Fingerprint& a, const Fingerprint& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Eight different calibrations on eight threads, all started together, twice over: every one
// gives the bits it gives alone on this thread.
TEST(Concurrency, EightDifferentCalibrationsAtOnceGiveTheirSingleThreadedBits) {
    const std::vector<Job> all = jobs();
    ASSERT_EQ(all.size(), 8u);
    std::vector<Fingerprint> alone;
    for (const Job& job : all) {
        alone.push_back(job.run());
        ASSERT_FALSE(alone.back().empty()) << job.name;
    }
    for (int round = 0; round < 2; ++round) {
        std::vector<Fingerprint> together(all.size());
        std::vector<std::string> failures(all.size());
        std::latch start(static_cast<std::ptrdiff_t>(all.size()));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < all.size(); ++i) {
            // Round 1 shifts the jobs to other threads.
            const size_t j = (i + static_cast<size_t>(round) * 3) % all.size();
            threads.emplace_back([&, j] {
                start.arrive_and_wait();
                try {
                    together[j] = all[j].run();
                } catch (const std::exception& e) {
                    failures[j] = e.what();
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (size_t j = 0; j < all.size(); ++j) {
            SCOPED_TRACE(all[j].name);
            EXPECT_EQ(failures[j], "");
            EXPECT_TRUE(sameBits(together[j], alone[j]));
        }
    }
}

// Two calibrations on two threads, each under its own stop token; the one whose token is asked to
// stop ends with ccOperationCancelled, the other runs to the same bits as alone, and the stopped
// thread's next call under a fresh token runs normally.
TEST(Concurrency, AStopTokenCancelsItsOwnCalibrationOnly) {
    const Job job = jobs()[2];  // the two-camera rig: many solver evaluations
    const Fingerprint alone = job.run();

    ccStopToken stopped;
    ccStopToken running;
    std::atomic<bool> otherDone{false};
    std::atomic<int> cancelledRuns{0};
    std::atomic<int> completedRuns{0};
    Fingerprint other;
    Fingerprint afterwards;
    std::thread a([&] {
        {
            const ccStopTokenScope scope(stopped);
            // Runs until its token stops it (the token is asked to stop once b is under way).
            for (int k = 0; k < 1000 && cancelledRuns == 0; ++k) {
                try {
                    job.run();
                    ++completedRuns;
                } catch (const ccOperationCancelled&) {
                    ++cancelledRuns;
                }
            }
        }
        const ccStopTokenScope fresh{ccStopToken()};
        afterwards = job.run();
    });
    std::thread b([&] {
        const ccStopTokenScope scope(running);
        other = job.run();
        otherDone = true;
    });
    stopped.request();
    b.join();
    a.join();
    EXPECT_TRUE(otherDone);
    EXPECT_EQ(cancelledRuns, 1);
    EXPECT_FALSE(running.requested());
    EXPECT_TRUE(sameBits(other, alone));
    EXPECT_TRUE(sameBits(afterwards, alone));
}

// The check itself: a token counts only inside its scopes, outer scopes count inside inner ones,
// and the process-wide request still stops every thread.
TEST(Concurrency, StopTokensAreScopedAndTheProcessWideRequestReachesEveryThread) {
    ccStopToken outer;
    ccStopToken inner;
    outer.request();
    EXPECT_EQ(csys_attention_check(), CSYS_STATUS_OK);
    {
        const ccStopTokenScope outerScope(outer);
        EXPECT_EQ(csys_attention_check(), CSYS_STATUS_CANCELLED);
        {
            const ccStopTokenScope innerScope(inner);
            EXPECT_EQ(csys_attention_check(), CSYS_STATUS_CANCELLED);  // the outer job's stop
        }
        outer.clear();
        EXPECT_EQ(csys_attention_check(), CSYS_STATUS_OK);
    }
    int32_t seenByOtherThread = CSYS_STATUS_OK;
    {
        const ccStopTokenScope scope(inner);
        inner.request();
        std::thread([&] { seenByOtherThread = csys_attention_check(); }).join();
        EXPECT_EQ(seenByOtherThread, CSYS_STATUS_OK);  // the token is this thread's
    }
    csys_attention_request();
    std::thread([&] { seenByOtherThread = csys_attention_check(); }).join();
    csys_attention_clear();
    EXPECT_EQ(seenByOtherThread, CSYS_STATUS_CANCELLED);
    EXPECT_EQ(csys_attention_check(), CSYS_STATUS_OK);
}

}  // namespace

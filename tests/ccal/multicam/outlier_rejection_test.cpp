// Outlier rejection and the robust loss of the rig calibrations against a known rig: gross
// outliers put into exact and noisy data are found and the calibration comes back to the one of
// the clean data; without the options nothing changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ccal/outlier_rejection.h"
#include "ccal/rig_pose.h"
#include "platform/base/exception.h"
#include "platform/core/progress.h"
#include "support/multicamera_world.h"
#include "support/outlier_injection.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

struct Calibrated {
    Params params;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    ccOutlierRejectionOutcome rejection;
};

Calibrated calibrate(const cctest::MulticameraWorld& world, const ccCalibrationOptions& options) {
    Calibrated run;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
        world.options.model, world.zRotationGroups, world.arbitraryPlates, run.params, run.rmsZ,
        run.maxZ, run.rmsA, run.maxA, options, run.rejection);
    return run;
}

ccCalibrationOptions rejecting(ccCalibrationObjective objective = ccCalibrationObjective::eImage) {
    ccCalibrationOptions options;
    options.objective = objective;
    options.outlierRejection = ccOutlierRejectionSettings{};
    return options;
}

// fx, fy, cx, cy of every camera (skew is 0 in these worlds).
std::vector<double> intrinsics(const Params& params) {
    std::vector<double> out;
    for (const auto& m : params.physicalAtZEquals1FromImageParams()) {
        const double sx = m.cameraScale().first();
        const double sy = m.cameraScale().second();
        out.insert(out.end(), {1.0 / sx, 1.0 / sy, -m.cameraTranslation().x() / sx,
                               -m.cameraTranslation().y() / sy});
    }
    return out;
}

cctest::RigOptions rigOptions(int cameras, uint64_t seed) {
    cctest::RigOptions options;
    options.cameras = cameras;
    options.zRotationPoses = 3;
    options.arbitraryPoses = 6;
    options.noisePx = 0.1;
    options.seed = seed;
    return options;
}

// The spread of the intrinsics of clean solves over noise seeds: the yardstick of "as good as
// the clean data".
std::vector<double> noiseSpread(int cameras, const ccCalibrationOptions& options) {
    constexpr int kSeeds = 6;
    std::vector<std::vector<double>> samples;
    for (int s = 0; s < kSeeds; ++s) {
        samples.push_back(intrinsics(
            calibrate(cctest::makeMulticameraWorld(rigOptions(cameras, 100 + s)), options).params));
    }
    std::vector<double> sd(samples[0].size(), 0.0);
    for (size_t j = 0; j < sd.size(); ++j) {
        double mean = 0.0;
        for (const auto& v : samples) {
            mean += v[j] / kSeeds;
        }
        for (const auto& v : samples) {
            sd[j] += (v[j] - mean) * (v[j] - mean) / (kSeeds - 1);
        }
        sd[j] = std::sqrt(sd[j]);
    }
    return sd;
}

bool isRejected(const ccOutlierRejectionOutcome& outcome, const cctest::InjectedOutlier& o) {
    return std::any_of(outcome.rejected.begin(), outcome.rejected.end(), [&](const auto& r) {
        return r.camera == o.camera && r.platePose == o.platePose && r.index == o.index;
    });
}

// The table: 0, 1, 5 and 10 % of every list moved by 5 to 50 px, and one view moved whole, on
// one camera and a rig of 2 with 0.1 px of noise. With rejection every moved point is rejected
// (they are all above 10 sigma), at most 0.5 % of the clean ones are, and the intrinsics are
// within 3 noise standard deviations of the clean data's calibration.
TEST(OutlierRejection, GrossOutliersAreRejectedAndTheCleanCalibrationComesBack) {
    struct Case {
        const char* name;
        double fraction;
        bool corruptedView;
    };
    const Case cases[] = {{"none", 0.0, false},
                          {"1 %", 0.01, false},
                          {"5 %", 0.05, false},
                          {"10 %", 0.10, false},
                          {"one corrupted view", 0.0, true}};
    const ccCalibrationOptions options = rejecting();
    for (const int cameras : {1, 2}) {
        const std::vector<double> sd = noiseSpread(cameras, options);
        const cctest::MulticameraWorld clean = cctest::makeMulticameraWorld(rigOptions(cameras, 1));
        const std::vector<double> reference = intrinsics(calibrate(clean, options).params);
        size_t points = 0;
        for (const auto& g : clean.zRotationGroups) {
            for (const auto& l : g.first)
                points += l.size();
        }
        for (const auto& p : clean.arbitraryPlates) {
            for (const auto& l : p)
                points += l.size();
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(cameras) + " camera(s), " + c.name);
            cctest::MulticameraWorld world = clean;
            std::vector<cctest::InjectedOutlier> injected =
                c.corruptedView
                    ? cctest::corruptView(world.zRotationGroups, world.arbitraryPlates, 0,
                                          {true, 2}, 5.0, 50.0, 7)
                    : cctest::injectOutliers(world.zRotationGroups, world.arbitraryPlates,
                                             c.fraction, 5.0, 50.0, 7);
            const Calibrated run = calibrate(world, options);
            for (const auto& o : injected) {
                EXPECT_TRUE(isRejected(run.rejection, o)) << "point " << o.index;
            }
            const size_t cleanRejected = run.rejection.rejectedCount() - injected.size();
            EXPECT_LE(cleanRejected, 0.005 * static_cast<double>(points - injected.size()));
            const std::vector<double> got = intrinsics(run.params);
            for (size_t j = 0; j < got.size(); ++j) {
                EXPECT_LT(std::abs(got[j] - reference[j]), 3.0 * sd[j]) << "intrinsic " << j;
            }
        }
    }
}

// Bit-for-bit the same calibration: every intrinsic value and the projection of plate points.
void expectIdentical(const Params& a, const Params& b, const cctest::MulticameraWorld& world) {
    EXPECT_EQ(intrinsics(a), intrinsics(b));
    for (size_t i = 0; i < a.cameraPoseInverses().size(); ++i) {
        EXPECT_EQ(a.physicalAtZEquals1FromImageParams()[i].lensDistParams(),
                  b.physicalAtZEquals1FromImageParams()[i].lensDistParams());
        for (const auto& c : world.arbitraryPlates[0][i]) {
            const ccVector<3> w = a.arbitraryCalibrationPlatePoses()[0].xform() * c.physical3D();
            const ccVector<3> v = b.arbitraryCalibrationPlatePoses()[0].xform() * c.physical3D();
            EXPECT_EQ(a.invWarpPoint(w, static_cast<long>(i)),
                      b.invWarpPoint(v, static_cast<long>(i)));
        }
    }
}

// Without the options the flow is the one without them, bit for bit; on exact data rejection
// finds nothing and changes nothing; the same input gives the same result and rejected set.
TEST(OutlierRejection, OffByDefaultQuietOnExactDataAndDeterministic) {
    cctest::RigOptions o = rigOptions(2, 1);
    o.noisePx = 0.0;
    const cctest::MulticameraWorld exact = cctest::makeMulticameraWorld(o);
    for (const auto objective : {ccCalibrationObjective::eRay, ccCalibrationObjective::eImage}) {
        SCOPED_TRACE(static_cast<int>(objective));
        ccCalibrationOptions plain;
        plain.objective = objective;
        Params without;
        std::vector<double> rz, mz, ra, ma;
        cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
            o.model, exact.zRotationGroups, exact.arbitraryPlates, without, rz, mz, ra, ma, plain);
        const Calibrated off = calibrate(exact, plain);
        EXPECT_FALSE(off.rejection.used);
        expectIdentical(off.params, without, exact);
        const Calibrated on = calibrate(exact, rejecting(objective));
        EXPECT_TRUE(on.rejection.used);
        EXPECT_EQ(on.rejection.rejectedCount(), 0u);
        EXPECT_EQ(on.rejection.rounds, 0);
        expectIdentical(on.params, without, exact);
        EXPECT_EQ(on.rmsA, ra);
    }
    cctest::MulticameraWorld world = cctest::makeMulticameraWorld(rigOptions(2, 3));
    cctest::injectOutliers(world.zRotationGroups, world.arbitraryPlates, 0.05, 5.0, 50.0, 11);
    const Calibrated first = calibrate(world, rejecting());
    const Calibrated second = calibrate(world, rejecting());
    EXPECT_GT(first.rejection.rejectedCount(), 0u);
    EXPECT_EQ(first.rejection.rejected, second.rejection.rejected);
    expectIdentical(first.params, second.params, world);
}

// The outcome names what it rejected and the report leaves it out: residuals of the rejected
// points under the result are theirs (above the threshold), the largest error of the report is
// that of a kept point; a corrupted view is suspect, the others are not.
TEST(OutlierRejection, TheOutcomeNamesTheRejectedPointsAndSuspectViews) {
    cctest::MulticameraWorld world = cctest::makeMulticameraWorld(rigOptions(1, 2));
    cctest::corruptView(world.zRotationGroups, world.arbitraryPlates, 0, {true, 4}, 5.0, 50.0, 3);
    const Calibrated run = calibrate(world, rejecting());
    ASSERT_GE(run.rejection.rejectedCount(), 108u);
    for (const auto& r : run.rejection.rejected) {
        EXPECT_GT(r.residualPx, run.rejection.k * run.rejection.robustScalePx[0]);
    }
    for (const double m : run.maxA) {
        EXPECT_LT(m, run.rejection.k * run.rejection.robustScalePx[0]);
    }
    ASSERT_EQ(run.rejection.suspectViews.size(), 1u);
    const ccSuspectView& view = run.rejection.suspectViews[0];
    EXPECT_EQ(view.platePose, (ccObservationPlatePose{true, 4}));
    EXPECT_EQ(view.rejected, view.observations);
}

// A robust loss without rejection: a Cauchy loss of 1 px takes 1 % of 5 to 50 px outliers
// from the calibration (the plain fit is pulled far off), Huber halves their pull at least.
TEST(OutlierRejection, RobustLossesResistGrossOutliers) {
    const cctest::MulticameraWorld clean = cctest::makeMulticameraWorld(rigOptions(1, 1));
    ccCalibrationOptions options;
    options.objective = ccCalibrationObjective::eImage;
    const std::vector<double> reference = intrinsics(calibrate(clean, options).params);
    cctest::MulticameraWorld world = clean;
    cctest::injectOutliers(world.zRotationGroups, world.arbitraryPlates, 0.01, 5.0, 50.0, 7);
    const double plain = std::abs(intrinsics(calibrate(world, options).params)[0] - reference[0]);
    options.robustLoss = ccRobustLoss::eCauchy;
    const double cauchy = std::abs(intrinsics(calibrate(world, options).params)[0] - reference[0]);
    options.robustLoss = ccRobustLoss::eHuber;
    const double huber = std::abs(intrinsics(calibrate(world, options).params)[0] - reference[0]);
    EXPECT_LT(cauchy, 0.5);
    EXPECT_LT(cauchy, 0.1 * plain);
    EXPECT_LT(huber, 0.5 * plain);
}

TEST(OutlierRejection, SettingsOutOfRangeAreRejected) {
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(rigOptions(1, 1));
    ccCalibrationOptions k0 = rejecting();
    k0.outlierRejection->k = 0.0;
    ccCalibrationOptions rounds = rejecting();
    rounds.outlierRejection->maxRounds = -1;
    ccCalibrationOptions scale;
    scale.robustLoss = ccRobustLoss::eHuber;
    scale.robustLossScalePx = std::nan("");
    for (const auto& options : {k0, rounds, scale}) {
        EXPECT_THROW(calibrate(world, options), ccInvariantFailure);
    }
}

}  // namespace

namespace {

// The rig pose estimation with the true intrinsics: 5 % outliers of 5 to 50 px and a corrupted
// view pull the plain estimate's poses away; with rejection every moved point is rejected and
// the poses are those of the clean data, for both objectives.
TEST(OutlierRejection, RigPoseEstimationRejectsTheOutliers) {
    const cctest::MulticameraWorld clean = cctest::makeMulticameraWorld(rigOptions(2, 4));
    const std::vector<ccPhysicalAtZEquals1FromImageParams> intrinsics =
        cctest::truthParams(clean).physicalAtZEquals1FromImageParams();
    Params reference;
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(intrinsics, clean.zRotationGroups,
                                                           clean.arbitraryPlates, reference);
    const double cleanError = cctest::platePoseError(reference, clean);

    cctest::MulticameraWorld world = clean;
    std::vector<cctest::InjectedOutlier> injected =
        cctest::injectOutliers(world.zRotationGroups, world.arbitraryPlates, 0.05, 5.0, 50.0, 9);
    const auto view = cctest::corruptView(world.zRotationGroups, world.arbitraryPlates, 1,
                                          {true, 3}, 5.0, 50.0, 10);
    injected.insert(injected.end(), view.begin(), view.end());
    Params plain;
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(intrinsics, world.zRotationGroups,
                                                           world.arbitraryPlates, plain);
    for (const auto objective : {ccCalibrationObjective::eRay, ccCalibrationObjective::eImage}) {
        SCOPED_TRACE(static_cast<int>(objective));
        Params rejecting;
        ccOutlierRejectionOutcome rejection;
        cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
            intrinsics, world.zRotationGroups, world.arbitraryPlates, rejecting,
            ccCalibrationOptions{.objective = objective,
                                 .outlierRejection = ccOutlierRejectionSettings{}},
            rejection);
        ASSERT_EQ(rejecting.cameraPoseInverses().size(), 2u);
        for (const auto& o : injected) {
            EXPECT_TRUE(isRejected(rejection, o)) << "point " << o.index;
        }
        // The corrupted view's points that were moved twice count once.
        std::set<std::tuple<size_t, bool, size_t, size_t>> moved;
        for (const auto& o : injected) {
            moved.insert({o.camera, o.platePose.arbitrary, o.platePose.index, o.index});
        }
        EXPECT_LE(rejection.rejectedCount() - moved.size(), 10u);
        for (size_t i = 0; i < 2; ++i) {
            const double poseError = cctest::rigCameraErrors(rejecting, world, i).pose;
            EXPECT_LT(poseError, 2.0 * cctest::rigCameraErrors(reference, clean, i).pose + 1e-5);
        }
        EXPECT_LT(cctest::platePoseError(rejecting, world), 2.0 * cleanError + 1e-5);
        EXPECT_GT(cctest::platePoseError(plain, world),
                  5.0 * cctest::platePoseError(rejecting, world));
    }
}

}  // namespace

namespace {

// Under a progress session the estimation pass completes (it computes nothing) and the real pass
// gives the calibration and rejected set of a run without a session, with progress reaching 1.
TEST(OutlierRejection, ProgressSessionsSeeTheSameCalibration) {
    cctest::MulticameraWorld world = cctest::makeMulticameraWorld(rigOptions(2, 5));
    cctest::injectOutliers(world.zRotationGroups, world.arbitraryPlates, 0.05, 5.0, 50.0, 13);
    const Calibrated direct = calibrate(world, rejecting());
    Calibrated tracked;
    ccProgressSession session;
    EXPECT_NO_THROW(session.estimate([&] { tracked = calibrate(world, rejecting()); }));
    double last = 0.0;
    session.run([&] { tracked = calibrate(world, rejecting()); },
                [&](double fraction) { last = fraction; });
    EXPECT_EQ(last, 1.0);
    EXPECT_EQ(tracked.rejection.rejected, direct.rejection.rejected);
    expectIdentical(tracked.params, direct.params, world);
}

}  // namespace

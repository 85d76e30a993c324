// Outlier rejection of the telecentric calibrations against a known camera: gross outliers put
// into noisy data are found and the calibration comes back to the one of the clean data; without
// the options nothing changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "ccal/outlier_rejection.h"
#include "platform/base/exception.h"
#include "support/outlier_injection.h"
#include "support/seed_statistics.h"
#include "support/telecentric_world.h"

namespace {

using Views = std::vector<std::vector<ccCrspPairWeighted>>;
using Params = ccCalibrateTelecentricCameraParams;

constexpr double kSigma = 0.1;

struct Calibrated {
    std::vector<double> rms, max;
    cc2XformCalib2 result;
    ccOutlierRejectionOutcome rejection;
};

Calibrated calibrate(const cctest::TelecentricWorld& world, const Views& views,
                     bool knownIntrinsics, const ccCalibrationOptions& options) {
    Calibrated run;
    if (knownIntrinsics) {
        cfCalibrateTelecentricCamera(views, world.poses, Params(), world.camera.intrinsic(),
                                     run.rms, run.max, run.result, options, run.rejection);
    } else {
        cfCalibrateTelecentricCamera(views, world.poses, Params(), run.rms, run.max, run.result,
                                     options, run.rejection);
    }
    return run;
}

// What a calibration predicts: the images of a few world points spread over the plates.
std::vector<double> prediction(const cc2XformCalib2& c) {
    std::vector<double> out;
    for (const ccVector<3> w : {ccVector<3>(0, 0, 0), ccVector<3>(10, 0, 2), ccVector<3>(0, 10, -2),
                                ccVector<3>(10, 10, 0)}) {
        const ccVector<2> p = c.imageFromWorld(w);
        out.insert(out.end(), {p.x(), p.y()});
    }
    return out;
}

cctest::TelecentricWorld world(uint64_t seed) {
    return cctest::makeTelecentricWorld(
        {.poses = 5, .skew = 0.4, .noisePx = kSigma, .seed = seed, .grid = 12});
}

TEST(TelecentricRejection, GrossOutliersAreRejectedAndTheCleanCalibrationComesBack) {
    for (const bool known : {false, true}) {
        // The spread of clean solves over noise seeds: the yardstick of "as good as clean data".
        std::vector<std::vector<double>> samples;
        for (uint64_t s = 0; s < 6; ++s) {
            const cctest::TelecentricWorld w = world(100 + s);
            samples.push_back(prediction(calibrate(w, w.views, known, {}).result));
        }
        const std::vector<double> sd = cctest::sampleStandardDeviations(samples);
        for (const double fraction : {0.0, 0.05}) {
            SCOPED_TRACE(testing::Message() << (known ? "known intrinsics, " : "full, ")
                                            << fraction * 100 << " % outliers");
            const cctest::TelecentricWorld w = world(7);
            const std::vector<double> clean = prediction(calibrate(w, w.views, known, {}).result);
            Views views = w.views;
            const auto injected = cctest::injectOutliers(views, fraction, 5.0, 50.0, 3);
            const Calibrated run = calibrate(w, views, known, cctest::rejectingOptions());
            ASSERT_TRUE(run.rejection.used);
            std::set<std::pair<size_t, size_t>> rejected;
            for (const auto& o : run.rejection.rejected) {
                rejected.insert({o.platePose.index, o.index});
            }
            size_t found = 0;
            for (const auto& o : injected) {
                ASSERT_GT(o.offsetPx, 10 * kSigma);
                found += rejected.count({o.platePose.index, o.index});
            }
            EXPECT_EQ(found, injected.size());
            size_t points = 0;
            for (const auto& v : views)
                points += v.size();
            EXPECT_LE(static_cast<double>(rejected.size() - found),
                      0.005 * static_cast<double>(points - injected.size()));
            const std::vector<double> p = prediction(run.result);
            const std::vector<double> bent = prediction(calibrate(w, views, known, {}).result);
            double worstBent = 0.0;
            for (size_t j = 0; j < p.size(); ++j) {
                EXPECT_LE(std::abs(p[j] - clean[j]), 3 * sd[j]) << "coordinate " << j;
                worstBent = std::max(worstBent, std::abs(bent[j] - clean[j]) / sd[j]);
            }
            // The outliers do bend the plain calibration beyond that bound.
            EXPECT_TRUE(fraction == 0.0 || worstBent > 3.0) << worstBent;
            // The error report is over the kept points: near the noise.
            for (const double rms : run.rms)
                EXPECT_LT(rms, 3 * kSigma);
            for (const double max : run.max)
                EXPECT_LT(max, 10 * kSigma);

            const Calibrated again = calibrate(w, views, known, cctest::rejectingOptions());
            EXPECT_EQ(again.result, run.result);
            EXPECT_EQ(again.rms, run.rms);
            EXPECT_EQ(again.rejection.rejected, run.rejection.rejected);
        }
    }
}

TEST(TelecentricRejection, WithoutRejectionItIsThePlainCalibration) {
    const cctest::TelecentricWorld w = world(7);
    Views views = w.views;
    cctest::injectOutliers(views, 0.05, 5.0, 50.0, 3);
    for (const bool known : {false, true}) {
        Calibrated plain;
        if (known) {
            cfCalibrateTelecentricCamera(views, w.poses, Params(), w.camera.intrinsic(), plain.rms,
                                         plain.max, plain.result);
        } else {
            cfCalibrateTelecentricCamera(views, w.poses, Params(), plain.rms, plain.max,
                                         plain.result);
        }
        const Calibrated run = calibrate(w, views, known, {});
        EXPECT_FALSE(run.rejection.used);
        EXPECT_EQ(run.result, plain.result);
        EXPECT_EQ(run.rms, plain.rms);
        EXPECT_EQ(run.max, plain.max);
    }
}

TEST(TelecentricRejection, BadOptionsAndInputAreRefusedWithoutOutputs) {
    const cctest::TelecentricWorld w = world(7);
    ccCalibrationOptions huber = cctest::rejectingOptions();
    huber.robustLoss = ccRobustLoss::eHuber;
    ccCalibrationOptions badK = cctest::rejectingOptions();
    badK.outlierRejection->k = 0.0;
    for (const auto& options : {huber, badK}) {
        Calibrated run;
        run.rms = {-1.0};
        EXPECT_THROW(cfCalibrateTelecentricCamera(w.views, w.poses, Params(), run.rms, run.max,
                                                  run.result, options, run.rejection),
                     ccInvariantFailure);
        EXPECT_EQ(run.rms, std::vector<double>{-1.0});
    }
    // The plain calibration's own errors, as there.
    Calibrated run;
    EXPECT_THROW(
        cfCalibrateTelecentricCamera(w.views, {w.poses[0]}, Params(), run.rms, run.max, run.result,
                                     cctest::rejectingOptions(), run.rejection),
        ccException);
}

}  // namespace

// Outlier rejection of the line-scan calibration against a known camera: gross outliers put into
// noisy data are found and the calibration comes back to the one of the clean data; without the
// options nothing changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "ccal/outlier_rejection.h"
#include "platform/base/exception.h"
#include "support/line_scan_world.h"
#include "support/outlier_injection.h"
#include "support/seed_statistics.h"

namespace {

using Pairs = std::vector<ccPair<ccVector<2>>>;
using Params = ccCalibrateLineScanCameraParams;

// Noise level in pixels. The first test scales its bounds from it: 3 * kSigma = 0.3 for the RMS,
// 10 * kSigma = 1.0 for the largest residual and for the smallest injected offset.
constexpr double kSigma = 0.1;

// Both measures start at -1, a value no residual can have, so a call that throws before writing
// its outputs can be told from one that reports 0.
struct Calibrated {
    double rms = -1.0;
    double max = -1.0;
    cc2XformCalib2 result;
    ccOutlierRejectionOutcome rejection;
};

// With default options nothing is rejected. Each call fills a fresh Calibrated, so two runs can be
// compared without one leaving traces in the other.
Calibrated calibrate(const Pairs& pairs, const ccCalibrationOptions& options,
                     const Params& params = {}) {
    Calibrated run;
    cfCalibrateLineScanCamera(pairs, params, run.rms, run.max, run.result, options, run.rejection);
    return run;
}

// The camera and grid are fixed and only the seed varies, so two data sets differ in their noise
// alone.
Pairs observed(uint64_t seed) {
    const cctest::SyntheticLineScanCamera camera =
        cctest::makeLineScanCamera(cctest::lineScanSetups().at(0));
    return cctest::observeLineScanGrid(camera, 25.0, 3000.0, kSigma, seed).pairs();
}

// What a calibration predicts: the images of a few target points spread over the grid.
std::vector<double> prediction(const cc2XformCalib2& c, const Pairs& pairs) {
    std::vector<double> out;
    // For 100 pairs these are indices 0, 33, 66 and 99, which gives eight numbers. The list must
    // not be empty, or size() - 1 wraps around.
    for (const size_t k : {size_t{0}, pairs.size() / 3, 2 * pairs.size() / 3, pairs.size() - 1}) {
        const ccVector<2> p = c.mapPoint(pairs[k].second());
        out.insert(out.end(), {p.x(), p.y()});
    }
    return out;
}

// The pairs' image points moved as the views' injection moves them (one view).
std::vector<cctest::InjectedOutlier> inject(Pairs& pairs, double fraction) {
    std::vector<std::vector<ccCrspPairWeighted>> views(1);
    for (const auto& p : pairs) {
        // The injection works on weighted 3D correspondences, so the client points go in on the
        // plane z = 0 with weight 1.
        views[0].emplace_back(p.first(), ccVector<3>(p.second().x(), p.second().y(), 0.0), 1.0);
    }
    const auto injected = cctest::injectOutliers(views, fraction, 5.0, 50.0, 3);
    for (size_t k = 0; k < pairs.size(); ++k) {
        // Only the image point is taken back. The order stays the same, so an injected index k
        // also names pair k in the rejection outcome.
        pairs[k] = ccPair<ccVector<2>>(views[0][k].image(), pairs[k].second());
    }
    return injected;
}

TEST(LineScanRejection, GrossOutliersAreRejectedAndTheCleanCalibrationComesBack) {
    const Pairs reference = observed(5);
    // The spread of clean solves over noise seeds: the yardstick of "as good as clean data".
    std::vector<std::vector<double>> samples;
    // Six noise seeds, none equal to the reference's 5, give six samples for each of the eight
    // predicted coordinates.
    for (uint64_t s = 0; s < 6; ++s) {
        samples.push_back(prediction(calibrate(observed(100 + s), {}).result, reference));
    }
    const std::vector<double> sd = cctest::sampleStandardDeviations(samples);
    // The zero fraction shows that rejection does no harm to data without outliers.
    for (const double fraction : {0.0, 0.05}) {
        SCOPED_TRACE(testing::Message() << fraction * 100 << " % outliers");
        const std::vector<double> clean = prediction(calibrate(reference, {}).result, reference);
        Pairs pairs = reference;
        const auto injected = inject(pairs, fraction);
        const Calibrated run = calibrate(pairs, cctest::rejectingOptions());
        ASSERT_TRUE(run.rejection.used);
        std::set<size_t> rejected;
        for (const auto& o : run.rejection.rejected) {
            rejected.insert(o.index);
        }
        size_t found = 0;
        for (const auto& o : injected) {
            // An offset has to stand clear of the noise, above 1.0 px here, before it is fair to
            // demand that every one is found.
            ASSERT_GT(o.offsetPx, 10 * kSigma);
            // The set makes count() 0 or 1, so an index reported twice cannot raise the score.
            found += rejected.count(o.index);
        }
        EXPECT_EQ(found, injected.size());
        // Up to 0.5 % of the untouched points may be lost as well: of 2000 such points, 10.
        EXPECT_LE(static_cast<double>(rejected.size() - found),
                  0.005 * static_cast<double>(pairs.size() - injected.size()));
        const std::vector<double> p = prediction(run.result, reference);
        // The same spoiled pairs without rejection, to show that the injected outliers matter.
        const std::vector<double> bent = prediction(calibrate(pairs, {}).result, reference);
        double worstBent = 0.0;
        for (size_t j = 0; j < p.size(); ++j) {
            EXPECT_LE(std::abs(p[j] - clean[j]), 3 * sd[j]) << "coordinate " << j;
            worstBent = std::max(worstBent, std::abs(bent[j] - clean[j]) / sd[j]);
        }
        // The outliers do bend the plain calibration beyond that bound.
        EXPECT_TRUE(fraction == 0.0 || worstBent > 3.0) << worstBent;
        // A point displaced by more than 1.0 px would be expected to break the second bound, so
        // the measures have to describe the kept points.
        EXPECT_LT(run.rms, 3 * kSigma);
        EXPECT_LT(run.max, 10 * kSigma);

        // A second run on the same input must agree exactly, not just within a tolerance.
        const Calibrated again = calibrate(pairs, cctest::rejectingOptions());
        EXPECT_EQ(again.result, run.result);
        EXPECT_EQ(again.rms, run.rms);
        EXPECT_EQ(again.rejection.rejected, run.rejection.rejected);
    }
}

TEST(LineScanRejection, WithoutRejectionItIsThePlainCalibration) {
    Pairs pairs = observed(5);
    inject(pairs, 0.05);
    Params aligned;
    aligned.calibrationYAxisAdjustmentMode(
        ccCalibrateLineScanCameraDefs::eCalibrationYAxisAdjustmentAlignToScannerMotion);
    // Both Y axis modes are tried, as the overload without options must match in each.
    for (const Params& params : {Params(), aligned}) {
        Calibrated plain;
        cfCalibrateLineScanCamera(pairs, params, plain.rms, plain.max, plain.result);
        const Calibrated run = calibrate(pairs, {}, params);
        EXPECT_FALSE(run.rejection.used);
        EXPECT_EQ(run.result, plain.result);
        EXPECT_EQ(run.rms, plain.rms);
        EXPECT_EQ(run.max, plain.max);
    }
}

TEST(LineScanRejection, AlignedResultIsTheAlignedCleanCalibration) {
    // Judged in the input's frame, then turned: the same as turning the calibration of the
    // kept points.
    Pairs pairs = observed(5);
    inject(pairs, 0.05);
    Params aligned;
    aligned.calibrationYAxisAdjustmentMode(
        ccCalibrateLineScanCameraDefs::eCalibrationYAxisAdjustmentAlignToScannerMotion);
    const Calibrated plainFrame = calibrate(pairs, cctest::rejectingOptions());
    const Calibrated run = calibrate(pairs, cctest::rejectingOptions(), aligned);
    EXPECT_EQ(run.rejection.rejected, plainFrame.rejection.rejected);
    // Turned as a copy, because the alignment changes its argument in place.
    cc2XformCalib2 turned = plainFrame.result;
    cfAlignClientCoordinatesToScannerMotion(turned);
    EXPECT_EQ(run.result, turned);
}

TEST(LineScanRejection, BadOptionsAreRefusedWithoutOutputs) {
    ccCalibrationOptions cauchy = cctest::rejectingOptions();
    // Each option set differs from a working one in a single value, so each refusal has one cause.
    cauchy.robustLoss = ccRobustLoss::eCauchy;
    ccCalibrationOptions badRounds = cctest::rejectingOptions();
    badRounds.outlierRejection->maxRounds = -1;
    for (const auto& options : {cauchy, badRounds}) {
        Calibrated run;
        EXPECT_THROW(cfCalibrateLineScanCamera(observed(5), {}, run.rms, run.max, run.result,
                                               options, run.rejection),
                     ccInvariantFailure);
        // Still the starting value: the refusal comes before the RMS is written.
        EXPECT_EQ(run.rms, -1.0);
    }
}

}  // namespace

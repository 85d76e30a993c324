#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ccal/flow_uncertainty.h"
#include "ccal/line_scan.h"
#include "platform/base/quaternion.h"
#include "platform/kernel/xform_calib2.h"
#include "support/line_scan_world.h"

namespace {

using namespace cctest;

// A camera in the calibration's own gauge (viewing plane perpendicular to the target, motion in
// its plane), so that the truth and the fitted cameras are the same kind of camera.
SyntheticLineScanCamera gaugeCamera() {
    for (const LineScanSetup& setup : lineScanSetups()) {
        if (setup.name == "perpendicularViewingPlane") {
            return makeLineScanCamera(setup);
        }
    }
    throw std::runtime_error("no such setup");
}

ccCalibrateLineScanCameraParams withDistance(double distance) {
    ccCalibrateLineScanCameraParams p;
    p.useDistanceFromCameraToTarget(true);
    p.distanceFromCameraToTarget(distance);
    return p;
}

ccMatrix<3> rotationOf(const cc2XformCalib2& c) {
    const clnsc_xformLineScan* t = nullptr;
    ccal_getLineScanTransform(&c.kernelRecord(), &t);
    const cmath_quaternion& q = t->cameraParams.cameraPoseInverse.rotation.q;
    return cc3Quaternion(q.w, q.x, q.y, q.z).matrix();
}

}  // namespace

// Seeded Monte Carlo over re-noised images of one target, the distance known: the standard
// deviations predicted from one calibration match the spread of the calibrations for the lens's
// k2, the pose and the motion (rx, rz, ty, mx, my; ry, tx and tz trade against the optical centre).
// The focal length, the optical centre and k1 lie along the one weakly fixed direction of a flat
// target: how well it is fixed varies a hundredfold from draw to draw (sigma of f from about 60 to
// 5000 px), so one draw's prediction says little about the spread of all; the median of the
// draws' predictions matches it.
TEST(LineScanCovariance, PredictsTheSpreadOfRepeatedCalibrations) {
    constexpr double kNoisePx = 0.3;
    constexpr int kDraws = 80;
    const SyntheticLineScanCamera camera = gaugeCamera();
    const ccCalibrateLineScanCameraParams options = withDistance(camera.distanceToImagedLine());
    ccLineScanCovarianceSettings settings;
    settings.options = options;
    const std::vector<size_t> matched{3, 4, 6, 8, 10, 11};  // k2, rx, rz, ty, mx, my
    const std::vector<size_t> valley{0, 1, 2};              // f, u0, k1
    std::vector<double> sum(13, 0.0), sumSquares(13, 0.0);
    ccParameterCovariance first;
    ccMatrix<3> firstRotation;
    std::vector<std::vector<double>> valleySigmas(3);
    for (int draw = 0; draw < kDraws; ++draw) {
        const LineScanData data =
            observeLineScanGrid(camera, 25.0, 3000.0, kNoisePx, 50 + static_cast<uint64_t>(draw));
        double rms = 0.0, max = 0.0;
        cc2XformCalib2 fitted;
        cfCalibrateLineScanCamera(data.pairs(), options, rms, max, fitted);
        ccParameterCovariance cov = cfLineScanParameterCovariance(fitted, data.pairs(), settings);
        ASSERT_TRUE(cov.available) << cov.reason;
        // The rotation increments are about each calibration's own rotation: read the spread of
        // the rotation from the first calibration's frame.
        for (size_t k = 0; k < 3; ++k) {
            valleySigmas[k].push_back(cov.standardDeviation(k));
        }
        std::vector<double> v = cov.parameters;
        const ccMatrix<3> R = rotationOf(fitted);
        if (draw == 0) {
            first = cov;
            firstRotation = R;
        }
        const ccMatrix<3> D = R * firstRotation.transpose();
        v[4] = 0.5 * (D(2, 1) - D(1, 2));
        v[5] = 0.5 * (D(0, 2) - D(2, 0));
        v[6] = 0.5 * (D(1, 0) - D(0, 1));
        for (size_t i = 0; i < v.size(); ++i) {
            sum[i] += v[i];
            sumSquares[i] += v[i] * v[i];
        }
    }
    EXPECT_EQ(first.rank, 10u);
    EXPECT_TRUE(first.unidentifiable.empty());
    EXPECT_NEAR(std::sqrt(first.residualVariance), kNoisePx, 0.1 * kNoisePx);
    // The conventions hold exactly: the motion along the target normal has no variance.
    EXPECT_LT(first.standardDeviation(12), 1e-9 * std::abs(first.parameters[11]));
    const auto empirical = [&](size_t i) {
        const double mean = sum[i] / kDraws;
        return std::sqrt(std::max(sumSquares[i] / kDraws - mean * mean, 0.0));
    };
    for (size_t i : matched) {
        SCOPED_TRACE(first.parameterName(i));
        EXPECT_NEAR(first.standardDeviation(i) / empirical(i), 1.0, 0.25);
    }
    for (size_t i : valley) {
        SCOPED_TRACE(first.parameterName(i));
        std::vector<double>& sigmas = valleySigmas[i];
        std::nth_element(sigmas.begin(), sigmas.begin() + kDraws / 2, sigmas.end());
        EXPECT_NEAR(sigmas[kDraws / 2] / empirical(i), 1.0, 0.3);
    }
}

// Without a known distance the focal length is the convention's (the span of the observed
// pixels): it has no variance, and the other parameters still have theirs.
TEST(LineScanCovariance, TheConventionalFocalLengthHasNoVariance) {
    const SyntheticLineScanCamera camera = gaugeCamera();
    const LineScanData data = observeLineScanGrid(camera, 100.0, 3000.0, 0.2, 3);
    double rms = 0.0, max = 0.0;
    cc2XformCalib2 fitted;
    cfCalibrateLineScanCamera(data.pairs(), {}, rms, max, fitted);
    const ccParameterCovariance cov = cfLineScanParameterCovariance(fitted, data.pairs());
    ASSERT_TRUE(cov.available) << cov.reason;
    EXPECT_LT(cov.standardDeviation(0), 1e-9 * cov.parameters[0]);
    EXPECT_GT(cov.standardDeviation(1), 0.0);
    EXPECT_GT(cov.standardDeviation(2), 0.0);
    EXPECT_EQ(cov.blocks[0].names, (std::vector<std::string>{"f", "u0", "k1", "k2"}));
}

// Four points fix a lens without distortion and leave eight residuals for eight free
// parameters: not available, with the reason. A calibration without a line-scan camera and a
// non-finite point are refused.
TEST(LineScanCovariance, TooFewResidualsAndBadInput) {
    const SyntheticLineScanCamera camera = gaugeCamera();
    const LineScanData data = observeLineScanGrid(camera, 100.0, 3000.0, 0.2, 3);
    std::vector<ccPair<ccVector<2>>> pairs = data.pairs();
    ASSERT_GE(pairs.size(), 17u);
    pairs = {pairs[0], pairs[5], pairs[11], pairs[16]};
    double rms = 0.0, max = 0.0;
    cc2XformCalib2 fitted;
    cfCalibrateLineScanCamera(pairs, {}, rms, max, fitted);
    const ccParameterCovariance cov = cfLineScanParameterCovariance(fitted, pairs);
    EXPECT_FALSE(cov.available);
    EXPECT_NE(cov.reason.find("(8) than parameters (8)"), std::string::npos) << cov.reason;
    EXPECT_TRUE(cov.covariance.empty());

    EXPECT_THROW(cfLineScanParameterCovariance(cc2XformCalib2(), pairs), ccInvariantFailure);
    pairs[0] = ccPair<ccVector<2>>(ccVector<2>(NAN, 0.0), pairs[0].second());
    EXPECT_THROW(cfLineScanParameterCovariance(fitted, pairs), ccInvariantFailure);
}

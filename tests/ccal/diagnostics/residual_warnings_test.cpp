// The residual checks of the cameras without a perspective model, on residuals we make: Gaussian
// scatter passes, a gross outlier is named by its index, a point of weight 0 is not read, image
// points spanning a few pixels are not pixels.

#include <gtest/gtest.h>

#include <vector>

#include "ccal/calibration_warnings.h"
#include "support/synthetic_camera.h"

namespace {

// 300 points on a 20 x 15 grid 30 px apart, predicted exactly, observed with sigma of noise.
std::vector<ccObservedAndPredicted> grid(double sigma, double spacingPx = 30.0) {
    cctest::GaussianNoise noise(5);
    std::vector<ccObservedAndPredicted> out;
    for (int j = 0; j < 15; ++j) {
        for (int i = 0; i < 20; ++i) {
            const ccVector<2> p(100.0 + spacingPx * i, 80.0 + spacingPx * j);
            out.push_back({p + noise.next2(sigma), p, 1.0});
        }
    }
    return out;
}

bool has(const std::vector<ccCalibrationWarning>& warnings, ccCalibrationWarningKind kind) {
    for (const ccCalibrationWarning& w : warnings) {
        if (w.kind == kind) {
            return true;
        }
    }
    return false;
}

TEST(ResidualWarnings, ScatterOutliersWeightsAndExtent) {
    EXPECT_TRUE(cfResidualWarnings(grid(0.0)).empty());
    EXPECT_TRUE(cfResidualWarnings(grid(0.1)).empty());

    std::vector<ccObservedAndPredicted> outlier = grid(0.1);
    outlier[123].observed = outlier[123].observed + ccVector<2>(0.0, 6.0);
    const std::vector<ccCalibrationWarning> found = cfResidualWarnings(outlier);
    ASSERT_TRUE(has(found, ccCalibrationWarningKind::eGrossOutliers));
    bool named = false;
    for (const ccCalibrationWarning& w : found) {
        named = named || w.message.find("point 123") != std::string::npos;
    }
    EXPECT_TRUE(named);

    outlier[123].weight = 0.0;
    EXPECT_TRUE(cfResidualWarnings(outlier).empty());

    EXPECT_TRUE(has(cfResidualWarnings(grid(0.0, 0.2)),
                    ccCalibrationWarningKind::eImagePointsLikePlatePoints));
    EXPECT_TRUE(cfResidualWarnings({}).empty());
}

}  // namespace

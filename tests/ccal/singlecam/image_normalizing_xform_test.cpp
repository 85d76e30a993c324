/*
 * Checks the map that moves image points to zero mean and scales them by their spread, against
 * moments computed separately here. Per-axis mode divides each axis by three times its own
 * standard deviation, while averaged mode divides both axes by three times the mean of the two
 * deviations. Inputs that leave no usable scale must give exactly the identity.
 */
#include "ccal/singlecam/image_normalizing_xform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Mode = ccImageNormalizationMode;

// Population mean and standard deviation of one coordinate, computed here directly.
void moments(const std::vector<ccVector<2>>& points, int axis, double& mean, double& sd) {
    mean = 0.0;
    for (const ccVector<2>& p : points) {
        mean += p[axis];
    }
    // Needs at least one point, since an empty vector would make this 0/0.
    mean /= static_cast<double>(points.size());
    double ss = 0.0;
    for (const ccVector<2>& p : points) {
        ss += (p[axis] - mean) * (p[axis] - mean);
    }
    // Divides by n, not n - 1. For six points the other form would be larger by sqrt(6/5), about
    // 9.5 percent.
    sd = std::sqrt(ss / static_cast<double>(points.size()));
}

const std::vector<ccVector<2>> kPoints = {{12.0, 700.0},  {640.0, 30.0},   {1210.5, 512.0},
                                          {300.0, 990.0}, {900.0, 250.25}, {55.0, 66.0}};

TEST(ImageNormalizingXform, PerAxisCentresAndScalesEachAxisByThreeSigma) {
    double mx, sx, my, sy;
    moments(kPoints, 0, mx, sx);
    moments(kPoints, 1, my, sy);
    const ccXform<2> N = cfImageNormalizingXform(kPoints, Mode::ePerAxis);
    for (const ccVector<2>& p : kPoints) {
        const ccVector<2> n = N * p;
        EXPECT_NEAR(n.x(), (p.x() - mx) / (3.0 * sx), 1e-14);
        EXPECT_NEAR(n.y(), (p.y() - my) / (3.0 * sy), 1e-14);
    }
    EXPECT_EQ(N.matrix()(0, 1), 0.0);
    EXPECT_EQ(N.matrix()(1, 0), 0.0);
}

TEST(ImageNormalizingXform, AveragedModeScalesBothAxesAlike) {
    double mx, sx, my, sy;
    moments(kPoints, 0, mx, sx);
    moments(kPoints, 1, my, sy);
    const ccXform<2> N = cfImageNormalizingXform(kPoints, Mode::eAveraged);
    const double scale = 3.0 * (sx + sy) / 2.0;
    // For kPoints the scale is about 1178 and its reciprocal about 8.5e-4, so the tolerance must
    // be this small to check many digits.
    EXPECT_NEAR(N.matrix()(0, 0), 1.0 / scale, 1e-17);
    EXPECT_NEAR(N.matrix()(1, 1), 1.0 / scale, 1e-17);
    const ccVector<2> centre = N * ccVector<2>(mx, my);
    EXPECT_NEAR(centre.x(), 0.0, 1e-14);
    EXPECT_NEAR(centre.y(), 0.0, 1e-14);
}

// Inputs whose scales give no invertible map fall back to the identity.
TEST(ImageNormalizingXform, DegenerateSpreadsGiveTheIdentity) {
    struct Case {
        const char* name;
        std::vector<ccVector<2>> points;
        Mode mode;
    };
    // A single point has zero deviation on both axes, so even the averaged scale vanishes. The
    // horizontal line is flat in y alone.
    const std::vector<Case> cases = {
        {"empty", {}, Mode::ePerAxis},
        {"one point", {{3.0, 4.0}}, Mode::eAveraged},
        {"horizontal line, per axis", {{1.0, 5.0}, {2.0, 5.0}, {7.0, 5.0}}, Mode::ePerAxis},
        {"spread whose determinant overflows", {{-1e300, -1e300}, {1e300, 1e300}}, Mode::ePerAxis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cfImageNormalizingXform(c.points, c.mode), ccXform<2>());
    }
    // In averaged mode one flat axis still leaves a usable common scale.
    const ccXform<2> N =
        cfImageNormalizingXform({{1.0, 5.0}, {2.0, 5.0}, {7.0, 5.0}}, Mode::eAveraged);
    EXPECT_NE(N, ccXform<2>());
    EXPECT_EQ(N.matrix()(0, 0), N.matrix()(1, 1));
}

}  // namespace

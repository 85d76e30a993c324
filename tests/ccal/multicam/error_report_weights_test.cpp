#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ccal/multicam/error_report.h"
#include "support/multicamera_world.h"

namespace {

// Any finite weight is valid, the largest double included: the weighted RMS stays the ratio of
// the sums, where the sums themselves would overflow (found by fuzzing the calibration, which
// then succeeded with an infinite error).
TEST(MulticameraErrorReport, HugeWeightsGiveTheSameRmsAsTheirRatio) {
    cctest::MulticameraWorld world = cctest::makeMulticameraWorld({.cameras = 1});
    const auto params = cctest::truthParams(world);
    std::vector<ccCrspPairWeighted>& list = world.arbitraryPlates[0][0];
    ASSERT_GE(list.size(), 2u);
    list[0].image(list[0].image() + ccVector<2>(3.0, 4.0));  // 5 px off
    list[1].image(list[1].image() + ccVector<2>(0.0, 1.0));  // 1 px off
    const auto rmsWith = [&](double scale) {
        auto plates = world.arbitraryPlates;
        for (auto& plate : plates) {
            for (ccCrspPairWeighted& c : plate[0]) {
                c.weight(c.weight() * scale);
            }
        }
        plates[0][0][0].weight(std::numeric_limits<double>::max());
        plates[0][0][1].weight(std::numeric_limits<double>::max() * 0.5);
        std::vector<double> rmsZ, maxZ, rmsA, maxA;
        cfComputeMulticameraErrorReport(world.zRotationGroups, plates, params, rmsZ, maxZ, rmsA,
                                        maxA);
        return rmsA.at(0);
    };
    // The other points (weight 1 or 0, error 0 to rounding) vanish beside the huge weights:
    // sqrt((25 + 0.5) / 1.5).
    const double expected = std::sqrt((25.0 + 0.5) / 1.5);
    EXPECT_NEAR(rmsWith(1.0), expected, 1e-9);
    EXPECT_NEAR(rmsWith(0.0), expected, 1e-9);
}

}  // namespace

#include "platform/core/gram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// The upper triangle of sum_k g_k g_k^T added to what the sum held, against the plain triple
// loop; the lower triangle keeps its values. Sizes around the blocked kernel's steps, one row,
// and no rows at all.
TEST(Gram, AddsTheUpperTriangleOfTheSumOfOuterProducts) {
    const struct {
        long count;
        long m;
    } cases[] = {{108, 20}, {101, 17}, {1, 5}, {3, 1}, {0, 4}, {250, 40}};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.m);
        std::vector<double> rows(static_cast<size_t>(c.count * c.m));
        for (double& v : rows) {
            v = u(rng);
        }
        std::vector<double> sum(static_cast<size_t>(c.m * c.m));
        for (double& v : sum) {
            v = u(rng);
        }
        const std::vector<double> before = sum;
        cfAddGram(rows.data(), c.count, c.m, sum.data());
        for (long r = 0; r < c.m; ++r) {
            for (long col = 0; col < c.m; ++col) {
                const size_t at = static_cast<size_t>(r * c.m + col);
                if (col < r) {
                    EXPECT_EQ(sum[at], before[at]);
                    continue;
                }
                double expected = before[at];
                for (long k = 0; k < c.count; ++k) {
                    expected += rows[static_cast<size_t>(k * c.m + r)] *
                                rows[static_cast<size_t>(k * c.m + col)];
                }
                EXPECT_NEAR(sum[at], expected, 1e-12 * (1.0 + std::fabs(expected)));
            }
        }
    }
}

}  // namespace

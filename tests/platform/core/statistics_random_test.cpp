#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/base/exception.h"
#include "platform/core/random.h"
#include "platform/core/statistics.h"

namespace {

TEST(Statistics, MatchesTheDefinitionsOnKnownValues) {
    ccStatistics s;
    EXPECT_EQ(s.count(), 0);
    EXPECT_EQ(s.mean(), 0.0);
    EXPECT_EQ(s.stdDev(), 0.0);

    s.add(7.0);
    EXPECT_EQ(s.stdDev(), 0.0);  // a single value has no spread
    EXPECT_EQ(s.min(), 7.0);
    EXPECT_EQ(s.max(), 7.0);

    // 2, 4, 4, 4, 5, 5, 7, 9: mean 5, population standard deviation 2.
    ccStatistics t;
    for (const double v : {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}) {
        t += v;
    }
    EXPECT_EQ(t.count(), 8);
    EXPECT_DOUBLE_EQ(t.sum(), 40.0);
    EXPECT_DOUBLE_EQ(t.mean(), 5.0);
    EXPECT_DOUBLE_EQ(t.stdDev(), 2.0);
    EXPECT_EQ(t.min(), 2.0);
    EXPECT_EQ(t.max(), 9.0);
}

TEST(Statistics, KeepsItsAccuracyFarFromZero) {
    // The naive sum-of-squares formula loses every digit here; Welford's update does not.
    ccStatistics s;
    for (int i = 0; i < 1000; ++i) {
        s.add(1e9 + (i % 2 == 0 ? -1.0 : 1.0));
    }
    EXPECT_NEAR(s.mean(), 1e9, 1e-6);
    EXPECT_NEAR(s.stdDev(), 1.0, 1e-9);
}

TEST(Statistics, RejectsNonFiniteValuesAndStaysUnchanged) {
    ccStatistics s;
    s.add(1.0);
    s.add(3.0);
    EXPECT_THROW(s.add(std::numeric_limits<double>::quiet_NaN()), ccInvariantFailure);
    EXPECT_THROW(s.add(std::numeric_limits<double>::infinity()), ccInvariantFailure);
    EXPECT_EQ(s.count(), 2);
    EXPECT_EQ(s.mean(), 2.0);
    EXPECT_EQ(s.stdDev(), 1.0);
}

// The first values for seed 1, fixed once: any change of generator or conversion shows here,
// on every platform.
TEST(RandomUniform, SequenceForSeedOneIsPinned) {
    ccRandomUniform bits(1);
    EXPECT_EQ(bits.nextBits(), UINT64_C(0x910a2dec89025cc1));
    EXPECT_EQ(bits.nextBits(), UINT64_C(0xbeeb8da1658eec67));
    EXPECT_EQ(bits.nextBits(), UINT64_C(0xf893a2eefb32555e));

    ccRandomUniform r(1);
    EXPECT_EQ(r.next(0.0, 1.0), 0x1.22145bd91204bp-1);
    EXPECT_EQ(r.next(0.0, 1000.0), 0x1.74e4109f3a5b2p+9);
    EXPECT_EQ(r.next(5.0, 6.0), 0x1.7e24e8bbbecc9p+2);
}

TEST(RandomUniform, StaysInTheHalfOpenRange) {
    ccRandomUniform r(12345);
    for (int i = 0; i < 100000; ++i) {
        const double v = r.next(3.0, 4.0);
        ASSERT_GE(v, 3.0);
        ASSERT_LT(v, 4.0);
        // A range of one representable step can only give its lower end.
        ASSERT_EQ(r.next(1.0, std::nextafter(1.0, 2.0)), 1.0);
    }
    // The subset formulas: truncating next(k, n - 1) never reaches n - 1, next(0, n) never n.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_LT(static_cast<long>(r.next(0.0, 7.0)), 7);
        ASSERT_LE(static_cast<long>(r.next(5.0, 6.0)), 5);
    }
    EXPECT_EQ(r.next(2.5, 2.5), 2.5);
}

TEST(RandomUniform, DrawsHaveTheUniformMeanAndVariance) {
    ccRandomUniform r(7);
    ccStatistics s;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        s.add(r.next(-2.0, 6.0));
    }
    // Uniform on [-2, 6): mean 2, variance 64 / 12; tolerances are five standard errors.
    const double variance = 64.0 / 12.0;
    EXPECT_NEAR(s.mean(), 2.0, 5.0 * std::sqrt(variance / n));
    // Var(s^2) = (mu4 - sigma^4) / n with mu4 - sigma^4 = 8^4 / 180 for this width.
    EXPECT_NEAR(s.stdDev() * s.stdDev(), variance, 5.0 * std::sqrt(std::pow(8.0, 4) / 180.0 / n));
    EXPECT_GE(s.min(), -2.0);
    EXPECT_LT(s.max(), 6.0);
}

TEST(RandomUniform, RejectsBadBoundsWithoutDrawing) {
    ccRandomUniform r(1);
    const double inf = std::numeric_limits<double>::infinity();
    const double bad[][2] = {{1.0, 0.0}, {0.0, inf}, {std::nan(""), 1.0}, {-1e308, 1e308}};
    for (const auto& b : bad) {
        EXPECT_THROW(r.next(b[0], b[1]), ccInvariantFailure) << b[0] << ", " << b[1];
    }
    EXPECT_EQ(r.nextBits(), UINT64_C(0x910a2dec89025cc1));
}

}  // namespace

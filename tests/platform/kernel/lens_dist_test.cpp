/*
 * Exercises the lens kernel's two point mappings, forward (lensw2i) and inverse (lensi2w), on
 * seven-value coefficient blocks. The forward map is first held against a formula written out by
 * hand; the inverse is then judged by composing it with that forward map in both orders. Both
 * calls need a record that has been through ccal_distData_init and both rewrite the point in
 * place, so the helpers work on copies. The remaining tests cover distorted points out of the
 * inverse's reach and refused arguments, which must leave the point as it was.
 */
#include "platform/kernel/lens_dist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace {

using Block = std::array<double, 7>;  // {p1, p2, k1, k2, k3, cx, cy}

// Kind 2 is the one these mappings accept. A record that is only value-initialised has kind 0 and
// is answered with NOT_SET.
ccal_distData lensRecord() {
    ccal_distData record{};
    EXPECT_EQ(ccal_distData_init(&record, 2), CSYS_STATUS_OK);
    return record;
}

cmath_vect distort(const Block& block, cmath_vect z) {
    const ccal_distData record = lensRecord();
    EXPECT_EQ(ccal_distData_lensw2i(block.data(), 7, &z, &record), CSYS_STATUS_OK);
    return z;
}

// The expected status is a parameter because a search that stops short still writes a usable point
// and reports it through a status other than OK.
cmath_vect undistort(const Block& block, cmath_vect q, int32_t expectedStatus = CSYS_STATUS_OK) {
    const ccal_distData record = lensRecord();
    EXPECT_EQ(ccal_distData_lensi2w(block.data(), 7, &q, 0, &record, 0), expectedStatus);
    return q;
}

// The formula written out term by term, against which the kernel's grouping is checked.
TEST(LensDistortion, ForwardMapIsBrownConradyAboutTheCentre) {
    struct Case {
        std::string name;
        Block block;
        cmath_vect z;
        cmath_vect expected;
    };
    // delta = (0.2, 0.1), r^2 = 0.05 in every case (centre (0.1, -0.3), point (0.3, -0.2)).
    const double r2 = 0.05;
    // For k1 the radial factor is 1 + 0.5 * 0.05 = 1.025, giving (0.305, -0.1975). For p1 the
    // shifts are 0.0004 in x and 0.01 * (0.05 + 0.02) = 0.0007 in y. Each case switches on one
    // kind of term, so a failure names the term at fault.
    const std::vector<Case> cases = {
        {"identity", {0, 0, 0, 0, 0, 0.1, -0.3}, {0.3, -0.2}, {0.3, -0.2}},
        {"k1",
         {0, 0, 0.5, 0, 0, 0.1, -0.3},
         {0.3, -0.2},
         {0.1 + 0.2 * (1 + 0.5 * r2), -0.3 + 0.1 * (1 + 0.5 * r2)}},
        {"k2 k3",
         {0, 0, 0, -0.4, 2.0, 0.1, -0.3},
         {0.3, -0.2},
         {0.1 + 0.2 * (1 - 0.4 * r2 * r2 + 2.0 * r2 * r2 * r2),
          -0.3 + 0.1 * (1 - 0.4 * r2 * r2 + 2.0 * r2 * r2 * r2)}},
        {"p1",
         {0.01, 0, 0, 0, 0, 0.1, -0.3},
         {0.3, -0.2},
         {0.3 + 2 * 0.01 * 0.2 * 0.1, -0.2 + 0.01 * (r2 + 2 * 0.1 * 0.1)}},
        {"p2",
         {0, 0.01, 0, 0, 0, 0.1, -0.3},
         {0.3, -0.2},
         {0.3 + 0.01 * (r2 + 2 * 0.2 * 0.2), -0.2 + 2 * 0.01 * 0.2 * 0.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cmath_vect q = distort(c.block, c.z);
        // Doubles near 0.3 are about 5.6e-17 apart, so this bound leaves room for a single
        // rounding step in x. Regrouping the kernel's arithmetic can be enough to break it.
        EXPECT_NEAR(q.x, c.expected.x, 1e-16);
        EXPECT_NEAR(q.y, c.expected.y, 1e-16);
    }
}

TEST(LensDistortion, ZeroCoefficientsAreTheIdentityBothWays) {
    const Block block{0, 0, 0, 0, 0, 0.37, -1.2};
    // The first point is the distortion centre itself, where the radius is zero. The comparisons
    // are exact: subtracting the centre from 1e-9 and adding it back could already lose low bits.
    for (const cmath_vect z : {cmath_vect{0.37, -1.2}, cmath_vect{0.0, 0.0}, cmath_vect{-0.8, 0.45},
                               cmath_vect{1e-9, 3.0}}) {
        const cmath_vect q = distort(block, z);
        EXPECT_EQ(q.x, z.x);
        EXPECT_EQ(q.y, z.y);
        const cmath_vect back = undistort(block, z);
        EXPECT_EQ(back.x, z.x);
        EXPECT_EQ(back.y, z.y);
    }
}

// Realistic lenses, and the strongest start of the distortion search that is still invertible on
// the grid; the grid covers |z - c| <= 0.7 (a field of view of about 70 degrees).
TEST(LensDistortion, InverseUndoesTheForwardMapInsideTheMonotoneRegion) {
    const std::vector<std::pair<std::string, Block>> lenses = {
        {"barrel", {0, 0, -0.28, 0.08, -0.01, 0, 0}},
        {"pincushion", {0, 0, 0.15, 0.02, 0.003, 0, 0}},
        {"decentred", {1.2e-3, -7e-4, -0.2, 0.05, 0, 0.013, -0.021}},
        {"search start", {0, 0, -0.1, 0.01, -0.001, 0, 0}},
        {"strong tangential", {0.03, 0.02, 0.1, 0, 0, -0.05, 0.04}},
    };
    for (const auto& [name, block] : lenses) {
        SCOPED_TRACE(name);
        double worst = 0.0;
        for (int i = -10; i <= 10; ++i) {
            for (int j = -10; j <= 10; ++j) {
                // Dividing by sqrt(2) keeps the corners inside the stated radius: at i = j = 10
                // each offset is 0.495, and their length is 0.7.
                const cmath_vect offset{0.07 * i / std::sqrt(2.0), 0.07 * j / std::sqrt(2.0)};
                // Elements 5 and 6 are the centre, so the grid moves with it and the radius stays
                // bounded for the decentred lenses too.
                const cmath_vect z{block[5] + offset.x, block[6] + offset.y};
                const cmath_vect back = undistort(block, distort(block, z));
                worst = std::max(worst, std::hypot(back.x - z.x, back.y - z.y));
                // And the other way round: the distorted grid point is reproduced.
                const cmath_vect again = distort(block, undistort(block, z));
                worst = std::max(worst, std::hypot(again.x - z.x, again.y - z.y));
            }
        }
        EXPECT_LE(worst, 1e-12);
    }
}

// Beyond the turning point of a strong barrel no undistorted point exists: the result is the
// best iterate, finite, with a non-negative status, and the call returns.
TEST(LensDistortion, BeyondTheInvertibleRegionReturnsTheBestIterate) {
    const std::vector<Block> blocks = {
        {0, 0, -1.0, 0, 0, 0, 0},          // peak 2/(3 sqrt 3) = 0.385 at |z| = 0.577
        {0, 0, -1.0, 1.0, -1.0, 0, 0},     // the search's largest negative start
        {0.5, -0.5, 1.0, 1.0, 1.0, 0, 0},  // tangential terms that fold the plane
    };
    for (const Block& block : blocks) {
        for (const cmath_vect q :
             {cmath_vect{0.5, 0.2}, cmath_vect{3.0, -4.0}, cmath_vect{-40, 1}}) {
            // Called directly and not through undistort, because no particular status is required
            // here: converged and not converged both pass, and only a negative code fails.
            const ccal_distData record = lensRecord();
            cmath_vect z = q;
            const int32_t status = ccal_distData_lensi2w(block.data(), 7, &z, 0, &record, 0);
            EXPECT_GE(status, 0);
            EXPECT_TRUE(std::isfinite(z.x) && std::isfinite(z.y));
        }
    }
    // For the first, the best iterate along the ray is near the turning point, flagged.
    const cmath_vect z = undistort(blocks[0], {0.5, 0.0}, CCAL_DISTDATA_STATUS_NOT_CONVERGED);
    // With k1 = -1 the radius maps to r - r^3, which is flat at r = 0.577. An error of 1e-3 there
    // changes the distorted radius by only about 1.7e-6, so the position cannot be held more
    // tightly.
    EXPECT_NEAR(z.x, 1 / std::sqrt(3.0), 1e-3);
    EXPECT_NEAR(z.y, 0.0, 1e-12);
}

TEST(LensDistortion, RejectsBadArgumentsAndLeavesThePoint) {
    const Block block{0, 0, 0.1, 0, 0, 0, 0};
    const ccal_distData record = lensRecord();
    const ccal_distData notInitialised{};
    const ccal_distData otherKind{3, 0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Block nanBlock{0, 0, nan, 0, 0, 0, 0};

    struct Call {
        std::string name;
        const double* block;
        int32_t blockSize;
        cmath_vect point;
        const ccal_distData* record;
        int32_t flags;
        int32_t expected;
    };
    const std::vector<Call> calls = {
        {"block size 6", block.data(), 6, {0.2, 0.1}, &record, 0, CSYS_STATUS_INVALID_ARGUMENT},
        {"null block", nullptr, 7, {0.2, 0.1}, &record, 0, CSYS_STATUS_INVALID_ARGUMENT},
        {"null record", block.data(), 7, {0.2, 0.1}, nullptr, 0, CSYS_STATUS_INVALID_ARGUMENT},
        {"record not initialised",
         block.data(),
         7,
         {0.2, 0.1},
         &notInitialised,
         0,
         CSYS_STATUS_NOT_SET},
        {"other kind", block.data(), 7, {0.2, 0.1}, &otherKind, 0, CSYS_STATUS_INVALID_ARGUMENT},
        {"non-finite coefficient",
         nanBlock.data(),
         7,
         {0.2, 0.1},
         &record,
         0,
         CSYS_STATUS_NON_FINITE},
        {"non-finite point", block.data(), 7, {nan, 0.1}, &record, 0, CSYS_STATUS_NON_FINITE},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        cmath_vect point = c.point;
        EXPECT_EQ(ccal_distData_lensw2i(c.block, c.blockSize, &point, c.record), c.expected);
        EXPECT_EQ(ccal_distData_lensi2w(c.block, c.blockSize, &point, 0, c.record, 0), c.expected);
        // Compared as bytes because the NaN point would not equal itself. The same point passes
        // through both calls, so a write by either one shows up here.
        EXPECT_EQ(std::memcmp(&point, &c.point, sizeof point), 0);
    }
    cmath_vect point{0.2, 0.1};
    EXPECT_EQ(ccal_distData_lensw2i(block.data(), 7, nullptr, &record),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(ccal_distData_lensi2w(block.data(), 7, &point, 1, &record, 0),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(ccal_distData_lensi2w(block.data(), 7, &point, 0, &record, 1),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(point.x, 0.2);
    // A longer block is fine: only the first seven values are read.
    const std::array<double, 9> longer{0, 0, 0.1, 0, 0, 0, 0, nan, nan};
    // The block's two trailing values are NaN; reading them as coefficients would turn this OK
    // into NON_FINITE.
    EXPECT_EQ(ccal_distData_lensw2i(longer.data(), 9, &point, &record), CSYS_STATUS_OK);

    ccal_distData fresh{};
    EXPECT_EQ(ccal_distData_init(&fresh, 1), CSYS_STATUS_INVALID_ARGUMENT);
    // A refused init must not leave the record half set: kind stays 0, which the mappings treat as
    // not initialised.
    EXPECT_EQ(fresh.kind, 0);
    EXPECT_EQ(ccal_distData_init(nullptr, 2), CSYS_STATUS_INVALID_ARGUMENT);
}

}  // namespace

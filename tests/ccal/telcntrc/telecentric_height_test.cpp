/*
 * Tests which camera heights the telecentric calibration accepts, measured against the size of the
 * scene. The three overloads are wrapped to one signature, so the same heights run through each of
 * them. Accepted heights must leave the errors tiny, and refused ones must throw one common
 * message with the outputs unchanged. A last test scales the data until the arithmetic overflows
 * and accepts either an exception or finite numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ccal/telecentric.h"
#include "support/telecentric_world.h"

namespace {

using Params = ccCalibrateTelecentricCameraParams;

// The largest side of the bounding box of the world points.
double worldExtent(const cctest::TelecentricWorld& world) {
    ccVector<3> low(HUGE_VAL, HUGE_VAL, HUGE_VAL);
    ccVector<3> high(-HUGE_VAL, -HUGE_VAL, -HUGE_VAL);
    for (size_t i = 0; i < world.poses.size(); ++i) {
        for (const ccCrspPairWeighted& c : world.views[i]) {
            const ccVector<3> W = world.poses[i] * c.physical3D();
            for (int k = 0; k < 3; ++k) {
                low[k] = std::min(low[k], W[k]);
                high[k] = std::max(high[k], W[k]);
            }
        }
    }
    return std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
}

// Pairs a label for the failure trace with a call of uniform shape, hiding that the overloads take
// different points and that one needs intrinsics as well.
struct Overload {
    const char* name;
    std::function<void(const cctest::TelecentricWorld&, const Params&, std::vector<double>&,
                       std::vector<double>&, cc2XformCalib2&)>
        calibrate;
};

// The list is built at the first call and kept for the whole run, so the returned reference stays
// valid. An overload added here takes part in both tests below.
const std::vector<Overload>& overloads() {
    static const std::vector<Overload> all = {
        {"unweighted",
         [](const cctest::TelecentricWorld& w, const Params& p, std::vector<double>& rms,
            std::vector<double>& max, cc2XformCalib2& result) {
             cfCalibrateTelecentricCamera(w.planarViews(), w.poses, p, rms, max, result);
         }},
        {"weighted",
         [](const cctest::TelecentricWorld& w, const Params& p, std::vector<double>& rms,
            std::vector<double>& max, cc2XformCalib2& result) {
             cfCalibrateTelecentricCamera(w.views, w.poses, p, rms, max, result);
         }},
        {"known intrinsics",
         [](const cctest::TelecentricWorld& w, const Params& p, std::vector<double>& rms,
            std::vector<double>& max, cc2XformCalib2& result) {
             cfCalibrateTelecentricCamera(w.views, w.poses, p, w.camera.intrinsic(), rms, max,
                                          result);
         }},
    };
    return all;
}

// A height up to a million times the scene's size keeps the calibration exact; a larger one (which
// would cost the result its accuracy, and from about 1e200 its finiteness) is refused by every
// overload before any output is written.
TEST(TelecentricCameraHeight, IsAcceptedUpToAMillionExtentsAndRefusedBeyond) {
    const cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.poses = 4, .skew = 0.3});
    const double extent = worldExtent(world);
    ASSERT_GT(extent, 1.0);
    for (const Overload& overload : overloads()) {
        SCOPED_TRACE(overload.name);
        // The ratios are multiples of the extent, so an extent of 200 makes the last height
        // 1.98e8, just inside the limit of 2e8. The negative one shows that heights below the
        // plane are accepted too.
        for (const double ratio : {0.0, 0.5, -40.0, 1e3, 0.99e6}) {
            SCOPED_TRACE(ratio);
            Params params;
            params.useCameraHeight(true);
            params.cameraHeight(ratio * extent);
            std::vector<double> rms;
            std::vector<double> max;
            cc2XformCalib2 result;
            overload.calibrate(world, params, rms, max, result);
            ASSERT_EQ(max.size(), world.poses.size());
            for (const double e : max) {
                EXPECT_LT(e, 1e-6);
            }
            EXPECT_TRUE(std::isfinite(result.extrinsicParams().translation().z()));
        }
        // The first two lie one percent beyond the limit on either side. The fixed heights from
        // 1e12 on are beyond it as long as the extent stays below 1e6. At the top of the double
        // range, a check that multiplies the height could itself overflow.
        for (const double height : {1.01e6 * extent, -1.01e6 * extent, 1e12, 1e15, 1e20, 1e200,
                                    -8.8e307, 1.7976931348623157e308}) {
            SCOPED_TRACE(height);
            Params params;
            params.useCameraHeight(true);
            params.cameraHeight(height);
            // The presets are values a calibration cannot return, so any write before the refusal
            // shows.
            std::vector<double> rms{-1.0};
            std::vector<double> max{-2.0};
            cc2XformCalib2 result;
            try {
                overload.calibrate(world, params, rms, max, result);
                ADD_FAILURE() << "no exception";
            } catch (const ccExceptionWithString& e) {
                EXPECT_EQ(e.message(), L"|cameraHeight| > 1e6 * extent of the world points");
            }
            EXPECT_EQ(rms, std::vector<double>{-1.0});
            EXPECT_EQ(max, std::vector<double>{-2.0});
            EXPECT_EQ(result, cc2XformCalib2());
        }
        // An unused height is never looked at.
        Params unused;
        // useCameraHeight is left off, so even a height far beyond the limit must not cause a
        // refusal.
        unused.cameraHeight(1e300);
        std::vector<double> rms;
        std::vector<double> max;
        cc2XformCalib2 result;
        EXPECT_NO_THROW(overload.calibrate(world, unused, rms, max, result));
    }
}

// Finite points so large that the fit overflows never give a success with a non-finite result.
TEST(TelecentricCameraHeight, AnOverflowingFitIsNeverASuccess) {
    // The inputs remain finite, but squares of coordinates near 1e200 exceed the double range of
    // about 1.8e308. The value checks therefore pass and the overflow happens inside the fit.
    cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.poses = 3});
    for (auto& view : world.views) {
        for (ccCrspPairWeighted& c : view) {
            c = ccCrspPairWeighted(c.image() * 1e300, c.physical3D() * 1e200, c.weight());
        }
    }
    for (const Overload& overload : overloads()) {
        SCOPED_TRACE(overload.name);
        std::vector<double> rms;
        std::vector<double> max;
        cc2XformCalib2 result;
        // Either outcome passes: a library exception ends the attempt and is accepted by the empty
        // handler, while a normal return must bring finite errors, translation and scale. Which
        // one occurs may differ between overloads.
        try {
            overload.calibrate(world, Params(), rms, max, result);
            for (const double e : rms) {
                EXPECT_TRUE(std::isfinite(e));
            }
            for (const double e : max) {
                EXPECT_TRUE(std::isfinite(e));
            }
            EXPECT_TRUE(std::isfinite(result.extrinsicParams().translation().x()));
            EXPECT_TRUE(std::isfinite(result.intrinsicParams().scale().x()));
        } catch (const ccException&) {
        }
    }
}

}  // namespace

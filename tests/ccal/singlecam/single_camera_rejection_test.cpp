// The single-camera pipeline with outlier rejection against a known camera: 5 % of the world
// correspondences moved by 5 to 50 px are rejected and the camera is the clean data's; without
// the options the pipeline is the one without them, bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <vector>

#include "ccal/outlier_rejection.h"
#include "platform/core/random.h"
#include "support/single_camera_world.h"

namespace {

using Defs = cc2XformCalib2Defs;

// Moves every 20th correspondence by 5 to 50 px (fixed seed); their indices.
std::set<size_t> injectOutliers(std::vector<ccWeightedCorrespondence2D3D>& V) {
    ccRandomUniform random(3);
    std::set<size_t> moved;
    for (size_t k = 7; k < V.size(); k += 20) {
        const double length = random.next(5.0, 50.0);
        const double angle = random.next(0.0, 2.0 * std::numbers::pi);
        V[k].first.first =
            V[k].first.first + ccVector<2>(length * std::cos(angle), length * std::sin(angle));
        moved.insert(k);
    }
    return moved;
}

TEST(SingleCameraRejection, OutliersAreRejectedAndTheCleanCameraComesBack) {
    for (const auto model : {Defs::eRadial1Param, Defs::eRadial2ParamProjection}) {
        SCOPED_TRACE(model);
        cctest::SingleCameraWorldOptions o;
        o.noisePx = 0.1;
        const cctest::SingleCameraWorld clean = cctest::makeSingleCameraWorld(model, o);
        ccCameraCalibrationParams reference;
        cfComputeCalibrationSingleCamera_internal(model, clean.V, clean.plates, clean.plateXforms,
                                                  reference);
        const double cleanError = cctest::projectionErrorPx(reference, clean);

        cctest::SingleCameraWorld world = clean;
        const std::set<size_t> moved = injectOutliers(world.V);
        ccCalibrationOptions options;
        ccCameraCalibrationParams plain;
        ccOutlierRejectionOutcome none;
        cfComputeCalibrationSingleCamera(model, world.V, world.plates, world.plateXforms, options,
                                         plain, none);
        EXPECT_FALSE(none.used);
        options.outlierRejection = ccOutlierRejectionSettings{};
        ccCameraCalibrationParams rejecting;
        ccOutlierRejectionOutcome rejection;
        cfComputeCalibrationSingleCamera(model, world.V, world.plates, world.plateXforms, options,
                                         rejecting, rejection);
        std::set<size_t> rejected;
        for (const ccRejectedObservation& r : rejection.rejected) {
            rejected.insert(r.index);
        }
        for (const size_t k : moved) {
            EXPECT_TRUE(rejected.count(k)) << "point " << k;
        }
        EXPECT_LE(rejected.size() - moved.size(), world.V.size() / 200);
        EXPECT_LT(cctest::projectionErrorPx(rejecting, world), 1.5 * cleanError + 0.02);
        EXPECT_GT(cctest::projectionErrorPx(plain, world),
                  5.0 * cctest::projectionErrorPx(rejecting, world));

        // Without the options: the plain pipeline, bit for bit.
        ccCameraCalibrationParams internal;
        cfComputeCalibrationSingleCamera_internal(model, world.V, world.plates, world.plateXforms,
                                                  internal);
        EXPECT_EQ(plain.physicalAtZEquals1FromImageParams().cameraScale().first(),
                  internal.physicalAtZEquals1FromImageParams().cameraScale().first());
        EXPECT_EQ(plain.invWarpPoint(world.V[0].first.second),
                  internal.invWarpPoint(world.V[0].first.second));
    }
}

}  // namespace

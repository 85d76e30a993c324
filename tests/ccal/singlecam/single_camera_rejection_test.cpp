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
    // The generator is created anew on each call, so lists of equal length get the same indices
    // and the same shifts.
    ccRandomUniform random(3);
    std::set<size_t> moved;
    // Takes indices 7, 27, 47 and so on: for 100 points these are 7, 27, 47, 67 and 87, which is 5
    // %.
    for (size_t k = 7; k < V.size(); k += 20) {
        const double length = random.next(5.0, 50.0);
        const double angle = random.next(0.0, 2.0 * std::numbers::pi);
        // Length and angle are drawn separately, so each shift has the drawn length whatever its
        // direction: 10 px at an angle of pi / 2 moves the point by (0, 10). World point and
        // weight stay as they were.
        V[k].first.first =
            V[k].first.first + ccVector<2>(length * std::cos(angle), length * std::sin(angle));
        moved.insert(k);
    }
    return moved;
}

// Every moved point rejected, and at most 0.5 % of the others.
void expectMovedPointsRejected(const ccOutlierRejectionOutcome& rejection,
                               const std::set<size_t>& moved, size_t points) {
    std::set<size_t> rejected;
    for (const ccRejectedObservation& r : rejection.rejected) {
        rejected.insert(r.index);
    }
    for (const size_t k : moved) {
        EXPECT_TRUE(rejected.count(k)) << "point " << k;
    }
    // The difference is the number of wrongly rejected points once the loop above has found every
    // moved one. The limit is an integer division over all points: 1000 points allow 5, fewer than
    // 200 allow none.
    EXPECT_LE(rejected.size() - moved.size(), points / 200);
}

TEST(SingleCameraRejection, OutliersAreRejectedAndTheCleanCameraComesBack) {
    for (const auto model : {Defs::eRadial1Param, Defs::eRadial2ParamProjection}) {
        SCOPED_TRACE(model);
        cctest::SingleCameraWorldOptions o;
        o.noisePx = 0.1;
        const cctest::SingleCameraWorld clean = cctest::makeSingleCameraWorld(model, o);
        ccCameraCalibrationParams reference;
        // The reference comes from the undisturbed points through the pipeline that has no
        // rejection, so its error shows what the noise alone costs.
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
        // Default settings are enough to turn rejection on; until this assignment the options
        // leave it off, as the check on none.used confirms.
        options.outlierRejection = ccOutlierRejectionSettings{};
        ccCameraCalibrationParams rejecting;
        ccOutlierRejectionOutcome rejection;
        cfComputeCalibrationSingleCamera(model, world.V, world.plates, world.plateXforms, options,
                                         rejecting, rejection);
        expectMovedPointsRejected(rejection, moved, world.V.size());
        // The fixed 0.02 px keeps the limit usable when the clean error is very small: an error of
        // 0.01 px gives a limit of 0.035 px.
        EXPECT_LT(cctest::projectionErrorPx(rejecting, world), 1.5 * cleanError + 0.02);
        // Shows that the outliers really do harm. If the plain camera were nearly as good, the
        // check above would prove little about rejection.
        EXPECT_GT(cctest::projectionErrorPx(plain, world),
                  5.0 * cctest::projectionErrorPx(rejecting, world));

        // Without the options: the plain pipeline, bit for bit.
        ccCameraCalibrationParams internal;
        // Runs on the disturbed world, not the clean one, since it has to see the same input as
        // the plain run.
        cfComputeCalibrationSingleCamera_internal(model, world.V, world.plates, world.plateXforms,
                                                  internal);
        EXPECT_EQ(plain.physicalAtZEquals1FromImageParams().cameraScale().first(),
                  internal.physicalAtZEquals1FromImageParams().cameraScale().first());
        EXPECT_EQ(plain.invWarpPoint(world.V[0].first.second),
                  internal.invWarpPoint(world.V[0].first.second));
    }
}

// From a start (the true camera, converted), full and uniform-scale (on a camera of one scale and
// no skew): the outliers of a 5 % row are rejected, the result is as good as the clean data's
// from the same start and the plain pipeline's is not; a clean row
// rejects at most 0.5 % of its points; the same input gives the same bits and the same set.
TEST(SingleCameraRejection, FromAStartFullAndUniformScale) {
    const auto model = Defs::eRadial2ParamProjection;
    for (const bool uniform : {false, true}) {
        cctest::SingleCameraWorldOptions o;
        o.noisePx = 0.1;
        o.uniformScale = uniform;
        const cctest::SingleCameraWorld clean = cctest::makeSingleCameraWorld(model, o);
        cc2XformCalib2 start;
        // The start is the truth of this very world, so in the uniform round it already has one
        // scale and no skew.
        cfConvert(clean.truth, start);
        // The two lambdas choose the entry point by the uniform flag and pass the same start, so
        // the checks below are written once for both variants.
        const auto plainRun = [&](const cctest::SingleCameraWorld& w,
                                  ccCameraCalibrationParams& out) {
            if (uniform) {
                cfComputeCalibrationUniformScaleZeroSkewSingleCamera_internal(
                    model, start, w.V, w.plates, w.plateXforms, out);
            } else {
                cfComputeCalibrationSingleCamera_internal(model, start, w.V, w.plates,
                                                          w.plateXforms, out);
            }
        };
        const auto run = [&](const cctest::SingleCameraWorld& w,
                             const ccCalibrationOptions& options, ccCameraCalibrationParams& out,
                             ccOutlierRejectionOutcome& rejection) {
            if (uniform) {
                cfComputeCalibrationUniformScaleZeroSkewSingleCamera(
                    model, start, w.V, w.plates, w.plateXforms, options, out, rejection);
            } else {
                cfComputeCalibrationSingleCamera(model, start, w.V, w.plates, w.plateXforms,
                                                 options, out, rejection);
            }
        };
        ccCameraCalibrationParams reference;
        // Uses the same start as the later runs, so that a difference in error comes from the
        // points and not from where the solve began.
        plainRun(clean, reference);
        const double cleanError = cctest::projectionErrorPx(reference, clean);
        for (const bool outliers : {false, true}) {
            SCOPED_TRACE(testing::Message() << (uniform ? "uniform scale" : "full")
                                            << (outliers ? ", 5 % outliers" : ", clean"));
            cctest::SingleCameraWorld world = clean;
            // Besides returning the indices, the call changes world.V, so it has to come before
            // any run on this world. In the clean round the set is empty, and every rejected point
            // counts against the 0.5 % limit.
            const std::set<size_t> moved = outliers ? injectOutliers(world.V) : std::set<size_t>{};
            ccCalibrationOptions options;
            ccCameraCalibrationParams plain;
            ccOutlierRejectionOutcome none;
            run(world, options, plain, none);
            EXPECT_FALSE(none.used);
            ccCameraCalibrationParams internal;
            plainRun(world, internal);
            // The probe is a world point, which the injection leaves alone; equal projections are
            // required to the last bit.
            EXPECT_EQ(plain.invWarpPoint(world.V[0].first.second),
                      internal.invWarpPoint(world.V[0].first.second));

            options.outlierRejection = ccOutlierRejectionSettings{};
            ccCameraCalibrationParams rejecting;
            ccOutlierRejectionOutcome rejection;
            run(world, options, rejecting, rejection);
            // Fatal, unlike the other checks: without a rejection run there is no outcome worth
            // examining further.
            ASSERT_TRUE(rejection.used);
            expectMovedPointsRejected(rejection, moved, world.V.size());
            EXPECT_LT(cctest::projectionErrorPx(rejecting, world), 1.5 * cleanError + 0.02);
            // Only the disturbed round can ask for this gap, since on clean points the plain
            // camera is not pulled away.
            if (outliers) {
                EXPECT_GT(cctest::projectionErrorPx(plain, world),
                          5.0 * cctest::projectionErrorPx(rejecting, world));
            }
            if (uniform) {
                const auto& m = rejecting.physicalAtZEquals1FromImageParams();
                // Removing points and solving again must not loosen the constraint, so the two
                // scales have to be equal exactly.
                EXPECT_EQ(m.cameraScale().first(), m.cameraScale().second());
            }

            ccCameraCalibrationParams again;
            ccOutlierRejectionOutcome againRejection;
            // Repeats the run with fresh outputs, so nothing can carry over from the first result
            // through them. Any state kept between runs that affected the outcome would show up in
            // the two comparisons below.
            run(world, options, again, againRejection);
            EXPECT_EQ(again.invWarpPoint(world.V[3].first.second),
                      rejecting.invWarpPoint(world.V[3].first.second));
            EXPECT_EQ(againRejection.rejected, rejection.rejected);
        }
    }
}

}  // namespace

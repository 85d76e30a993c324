/*
 * Checks the predicted uncertainty of a telecentric calibration against evidence gathered
 * independently of it. Synthetic views and known plate poses are calibrated, and the fitted result
 * goes back with the same views and poses into the residual Jacobian or covariance functions.
 * Their output is then compared with the scatter of repeated fits, with finite differences and
 * with directly recomputed image errors. The comparisons rely on one layout: two rows per
 * correspondence, view after view, and columns for the two scales, skew, three rotations and two
 * translations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ccal/flow_uncertainty.h"
#include "ccal/telecentric.h"
#include "platform/base/quaternion.h"
#include "support/telecentric_world.h"

namespace {

cc2XformCalib2 calibrate(const cctest::TelecentricWorld& world) {
    std::vector<double> rms, max;
    cc2XformCalib2 result;
    cfCalibrateTelecentricCamera(world.views, world.poses, {}, rms, max, result);
    return result;
}

// The order must match the covariance's first block, because the Monte Carlo test compares the two
// index by index.
std::vector<double> intrinsics(const cc2XformCalib2& c) {
    const ccCalib2ParamsIntrinsic i = c.intrinsicParams();
    return {i.scale().x(), i.scale().y(), i.skew()};
}

}  // namespace

// Seeded Monte Carlo over re-noised views of one camera and one set of plate poses: the standard
// deviations of fx, fy and skew predicted from one calibration match their spread.
TEST(TelecentricCovariance, PredictsTheSpreadOfRepeatedCalibrations) {
    constexpr double kNoisePx = 0.3;
    constexpr int kDraws = 400;
    const cctest::TelecentricCamera camera = cctest::makeTelecentricWorld({}).camera;
    // Subtracting the truth cancels out of the spread; it keeps the sums small, so the later
    // difference of squares loses few digits.
    const std::vector<double> truth{camera.fx, camera.fy, camera.skew};
    std::vector<double> sum(3, 0.0), sumSquares(3, 0.0), predicted;
    for (int draw = 0; draw < kDraws; ++draw) {
        // Seeds run from 100 to 499, giving each draw its own noise while the whole run stays
        // repeatable.
        const cctest::TelecentricWorld world = cctest::makeTelecentricWorld(
            {.poses = 3, .noisePx = kNoisePx, .seed = 100 + static_cast<uint64_t>(draw)});
        const cc2XformCalib2 fitted = calibrate(world);
        const std::vector<double> v = intrinsics(fitted);
        for (size_t i = 0; i < 3; ++i) {
            sum[i] += v[i] - truth[i];
            sumSquares[i] += (v[i] - truth[i]) * (v[i] - truth[i]);
        }
        if (draw == 0) {
            const ccParameterCovariance cov =
                cfTelecentricParameterCovariance(fitted, world.views, world.poses);
            // A failed assertion leaves the test here, so the final loop never indexes an empty
            // prediction.
            ASSERT_TRUE(cov.available) << cov.reason;
            // Three intrinsics plus five pose parameters: moving along the viewing direction
            // leaves a parallel projection unchanged, so there is no tz.
            EXPECT_EQ(cov.rank, 8u);
            EXPECT_NEAR(std::sqrt(cov.residualVariance), kNoisePx, 0.1 * kNoisePx);
            predicted = cov.standardDeviations(cov.blocks[0]);
        }
    }
    for (size_t i = 0; i < 3; ++i) {
        const double mean = sum[i] / kDraws;
        // Removing the squared mean leaves the scatter alone, without any bias. With 400 draws a
        // standard deviation is itself uncertain by about 1/sqrt(800), or 3.5 %, well inside the
        // 15 % allowed.
        const double empirical = std::sqrt(sumSquares[i] / kDraws - mean * mean);
        SCOPED_TRACE(i);
        EXPECT_NEAR(predicted[i] / empirical, 1.0, 0.15);
    }
}

// The closed-form Jacobian against central differences of the calibration's own projection,
// each parameter moved as the covariance names it (a rotation increment applied after the pose).
TEST(TelecentricCovariance, JacobianIsTheDerivativeOfTheProjection) {
    const cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.skew = 0.4});
    const cc2XformCalib2 fitted = calibrate(world);
    const ccResidualJacobian J = cfTelecentricResidualJacobian(fitted, world.views, world.poses);
    const ccCalib2ParamsIntrinsic i0 = fitted.intrinsicParams();
    const ccXform<3>& pose0 = fitted.extrinsicXform();
    // Rebuilds the fitted calibration with only column j displaced by h: 0 and 1 are the scales, 2
    // the skew, 3 to 5 the rotation, 6 and 7 the x and y translation.
    const auto moved = [&](size_t j, double h) {
        ccVector<2> scale = i0.scale();
        double skew = i0.skew();
        ccMatrix<3> R = pose0.matrix();
        ccVector<3> t = pose0.translation();
        if (j < 2) {
            scale[static_cast<int>(j)] += h;
        } else if (j == 2) {
            skew += h;
        } else if (j < 6) {
            ccVector<3> axis;
            axis[static_cast<int>(j - 3)] = 1.0;
            const cc3Quaternion dq(std::cos(h / 2), std::sin(h / 2) * axis.x(),
                                   std::sin(h / 2) * axis.y(), std::sin(h / 2) * axis.z());
            // The increment multiplies from the left and t stays unrotated; the other order would
            // differentiate about the plate-side axes and disagree with the columns.
            R = dq.matrix() * R;
        } else {
            t[static_cast<int>(j - 6)] += h;
        }
        cc2XformCalib2 c;
        // The image translation stays at its fitted value, since a shift of it cannot be told
        // apart from tx and ty.
        c.init(ccCalib2ParamsIntrinsic(scale, skew, i0.translation(),
                                       cc2XformCalib2Defs::eTelecentric, {}),
               ccCalib2ParamsExtrinsic(ccXform<3>(R, t)));
        return c;
    };
    for (size_t j = 0; j < J.cols; ++j) {
        // The image is linear in scale, skew and translation, so a larger step costs no accuracy
        // there; rotation is nonlinear and gets a smaller one.
        const double h = j >= 3 && j < 6 ? 1e-6 : 1e-4;
        const cc2XformCalib2 up = moved(j, h), down = moved(j, -h);
        size_t row = 0;
        for (size_t view = 0; view < world.views.size(); ++view) {
            for (const ccCrspPairWeighted& c : world.views[view]) {
                const ccVector<3> W = world.poses[view].mapPoint(c.physical3D());
                const ccVector<2> d = (up.imageFromWorld(W) - down.imageFromWorld(W)) * (0.5 / h);
                // Storage is row by row: with 8 columns, row 4 and parameter 2 sit at index 34,
                // and the matching y entry at 42. The tolerance is absolute near zero and relative
                // for large derivatives.
                EXPECT_NEAR(J.jacobian[row * J.cols + j], d.x(), 1e-6 * (1.0 + std::abs(d.x())));
                EXPECT_NEAR(J.jacobian[(row + 1) * J.cols + j], d.y(),
                            1e-6 * (1.0 + std::abs(d.y())));
                row += 2;
            }
        }
    }
}

// The residuals are the calibration's own image errors, every row names its pose, and with the
// intrinsics given the pose is all that is estimated.
TEST(TelecentricCovariance, ResidualsViewsAndBlocksFollowTheCalibration) {
    const cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.noisePx = 0.2});
    const cc2XformCalib2 fitted = calibrate(world);
    const ccResidualJacobian J = cfTelecentricResidualJacobian(fitted, world.views, world.poses);
    ASSERT_EQ(J.cols, 8u);
    ASSERT_EQ(J.views.size(), world.poses.size());
    size_t row = 0;
    for (size_t view = 0; view < world.views.size(); ++view) {
        for (const ccCrspPairWeighted& c : world.views[view]) {
            const ccVector<2> e =
                fitted.imageFromWorld(world.poses[view].mapPoint(c.physical3D())) - c.image();
            EXPECT_NEAR(J.residuals[row], e.x(), 1e-9);
            EXPECT_NEAR(J.residuals[row + 1], e.y(), 1e-9);
            EXPECT_EQ(J.rowViews[row], view);
            row += 2;
        }
    }
    // Catches surplus rows that the loop would not have visited.
    EXPECT_EQ(row, J.rows);

    ccTelecentricCovarianceSettings known;
    known.intrinsicsEstimated = false;
    const ccParameterCovariance pose =
        cfTelecentricParameterCovariance(fitted, world.views, world.poses, known);
    ASSERT_TRUE(pose.available);
    ASSERT_EQ(pose.blocks.size(), 1u);
    EXPECT_EQ(pose.blocks[0].kind, ccParameterBlockKind::eCameraPose);
    EXPECT_EQ(pose.blocks[0].names, (std::vector<std::string>{"rx", "ry", "rz", "tx", "ty"}));
}

// Four points for eight parameters: not available, with the reason; bad input is refused.
TEST(TelecentricCovariance, TooFewResidualsAndBadInput) {
    cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.poses = 2, .noisePx = 0.2});
    const cc2XformCalib2 fitted = calibrate(world);
    // Two points in each of two views give 8 residuals for 8 parameters. Equality is already
    // refused, as no degree of freedom remains to estimate the noise.
    std::vector<std::vector<ccCrspPairWeighted>> few{{world.views[0][0], world.views[0][5]},
                                                     {world.views[1][0], world.views[1][7]}};
    const ccParameterCovariance cov = cfTelecentricParameterCovariance(fitted, few, world.poses);
    EXPECT_FALSE(cov.available);
    EXPECT_NE(cov.reason.find("(8) than parameters (8)"), std::string::npos) << cov.reason;
    EXPECT_TRUE(cov.covariance.empty());

    // Two views with a single pose: the counts must agree.
    EXPECT_THROW(cfTelecentricResidualJacobian(fitted, world.views, {world.poses[0]}),
                 ccInvariantFailure);
    // Default constructed and never initialised with the telecentric model, so it must be
    // rejected.
    cc2XformCalib2 perspective;
    EXPECT_THROW(cfTelecentricResidualJacobian(perspective, world.views, world.poses),
                 ccInvariantFailure);
}

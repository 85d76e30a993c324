/*
 * Tests the line-scan camera kernel from its one-dimensional lens polynomial up to the calibration
 * record that carries a fitted camera. A synthetic camera supplies matching client and image
 * points; the model tests feed its true parameters to the mappings, and the fit tests recover
 * parameters from the points and map the data back through them. The fit is free to choose some of
 * the camera's frame, so most fits are judged by mapping errors and not by comparing parameters.
 * Kernel records are constructed before they are fitted into or assigned to, and the calibration
 * results and records that own a transform are destructed at the end.
 */
#include "platform/kernel/line_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/base/attention.h"
#include "platform/base/status.h"
#include "platform/core/kernel_vector.h"
#include "platform/kernel/xform_calib2.h"
#include "support/line_scan_world.h"

namespace {

using cctest::LineScanData;
using cctest::LineScanSetup;
using cctest::SyntheticLineScanCamera;

using Params = clnsc_lineScanCameraUnconstrainedCalibrationParams;

// Puts known parameters straight into a constructed record, bypassing the fit. With w2i = 1 the
// record maps client to image, with 0 image to client, from the same camera parameters.
clnsc_xformLineScan transformOf(const Params& p, int32_t w2i = 1) {
    clnsc_xformLineScan x{};
    clnsc_xformLineScan_construct(&x);
    x.cameraParams = p;
    x.w2i = w2i;
    return x;
}

// A failed mapping is recorded as a test failure but does not stop the caller, which then carries
// on with whatever the kernel left in out.
ccVector<2> map(const clnsc_xformLineScan& x, const ccVector<2>& p) {
    const cmath_vect in{p.x(), p.y()};
    cmath_vect out{};
    EXPECT_EQ(clnsc_xformLineScan_mapPoint(&x, &in, &out), CSYS_STATUS_OK);
    return ccVector<2>(out.x, out.y);
}

double distance(const ccVector<2>& a, const ccVector<2>& b) {
    return (a - b).length();
}

// The first and second of a fitted transform's direction: image residual (px) and back-mapped
// client error over the data.
struct FitErrors {
    double maxImage = 0.0;
    double maxClient = 0.0;
};

// Uses one fitted camera in both directions: client points go forward and are compared in pixels,
// image points go through the inverse record and are compared in client units. Both figures are
// maxima, so a single bad point decides the result.
FitErrors fitErrors(const clnsc_xformLineScan& fitted, const LineScanData& data) {
    clnsc_xformLineScan inverse{};
    clnsc_xformLineScan_getInverse(&fitted, &inverse);
    FitErrors e;
    for (std::size_t i = 0; i < data.image.size(); ++i) {
        e.maxImage = std::max(e.maxImage, distance(map(fitted, data.client[i]), data.image[i]));
        e.maxClient = std::max(e.maxClient, distance(map(inverse, data.image[i]), data.client[i]));
    }
    return e;
}

// The image points are the target and the client points the source, in that order, so the fitted
// transform runs client to image. The kernel vectors are named locals so that they outlive the
// call that uses their pointers.
int32_t fit(clnsc_xformLineScan* x, const LineScanData& data, int32_t useValue = 0,
            double value = 0.0) {
    const ccKernelVector<cstd_vector_cmath_vect> to = data.kernelImage();
    const ccKernelVector<cstd_vector_cmath_vect> from = data.kernelClient();
    return clnsc_xformLineScan_initPoints(x, to.get(), from.get(), useValue, value);
}

TEST(LineScanLens, InverseOnTheIncreasingBranch) {
    struct Case {
        double k1, k2;
        double limit;  // |x~| where the polynomial stops increasing (inf: nowhere)
    };
    // The limits are roots of the slope 1 + 3 k1 x^2 + 5 k2 x^4. For k1 = 0.5, k2 = -0.1 and s =
    // x^2 this is 1 + 1.5 s - 0.5 s^2, zero at s = 3.56, so the branch ends at 1.887. For k1 =
    // -0.1, k2 = 0.3 the discriminant is negative and the slope never reaches zero.
    const double inf = std::numeric_limits<double>::infinity();
    // k1 < 0: limit 1/sqrt(-3 k1); k2 < 0 alone: (-1/(5 k2))^(1/4); k1 > 0, k2 > 0: none.
    const std::vector<Case> cases = {
        {0.0, 0.0, inf},  {-0.3, 0.0, 1.0 / std::sqrt(0.9)},
        {0.2, 0.05, inf}, {0.0, -0.2, 1.0},
        {-0.1, 0.3, inf}, {0.5, -0.1, std::sqrt((1.5 + std::sqrt(2.25 + 2.0)) / 1.0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "k1 " << c.k1 << " k2 " << c.k2);
        // Offset -0.5 and scale 0.001 turn pixel u into x~ = 0.001 u - 0.5, so pixel 500 lies on
        // the axis. The loop below inverts this line to choose its pixels.
        const clnsc_physicalAtZEquals1FromLineScanImageParams d{-0.5, 0.001, c.k1, c.k2};
        // Pixels up to just inside the branch map to x and back to themselves.
        const double reach = std::min(c.limit, 3.0) * 0.999;
        for (double xt = -reach; xt <= reach; xt += reach / 20.0) {
            const double u = (xt + 0.5) / 0.001;
            double x = 0.0;
            double back = 0.0;
            ASSERT_EQ(clnsc_physicalAtZEquals1FromLineScanImageParams_physicalFromImage(&d, u, &x),
                      CSYS_STATUS_OK);
            const double expected = xt * (1.0 + c.k1 * xt * xt + c.k2 * xt * xt * xt * xt);
            EXPECT_NEAR(x, expected, 1e-14 * std::max(1.0, std::fabs(expected)));
            ASSERT_EQ(
                clnsc_physicalAtZEquals1FromLineScanImageParams_imageFromPhysical(&d, x, &back),
                CSYS_STATUS_OK);
            // Near the end of the branch the inverse is badly conditioned: for k1 = -0.3 the slope
            // at 0.999 of the limit is about 0.002, which magnifies rounding in x some 500 times,
            // and the division by the scale adds another factor of 1000.
            EXPECT_NEAR(back, u, 1e-9);
        }
        if (std::isfinite(c.limit)) {
            // Beyond the branch there is no pixel, and a pixel there has no position.
            double x = 0.0;
            const double beyond = (1.01 * c.limit + 0.5) / 0.001;
            clnsc_physicalAtZEquals1FromLineScanImageParams_physicalFromImage(&d, beyond, &x);
            EXPECT_TRUE(std::isnan(x));
            // The largest position the branch can reach. For k1 = -0.3 it is 1.054 * (1 - 0.3333)
            // = 0.703, so a position one percent above it has no pixel on the branch and must come
            // back as NaN.
            const double top =
                c.limit * (1.0 + c.k1 * c.limit * c.limit + c.k2 * std::pow(c.limit, 4));
            double u = 0.0;
            clnsc_physicalAtZEquals1FromLineScanImageParams_imageFromPhysical(&d, 1.01 * top, &u);
            EXPECT_TRUE(std::isnan(u));
        }
    }
}

TEST(LineScanModel, MapsAsTheCameraIsDefined) {
    // The kernel's mappings against the world's own projection, for every placement.
    for (const LineScanSetup& setup : cctest::lineScanSetups()) {
        SCOPED_TRACE(setup.name);
        const SyntheticLineScanCamera truth = cctest::makeLineScanCamera(setup);
        const LineScanData data = cctest::observeLineScanGrid(truth);
        // Guards the loop below, which would pass without checking anything on an empty grid.
        ASSERT_GT(data.client.size(), 100u);
        const clnsc_xformLineScan w2i = transformOf(truth.params(), 1);
        const clnsc_xformLineScan i2w = transformOf(truth.params(), 0);
        for (std::size_t i = 0; i < data.client.size(); ++i) {
            EXPECT_LT(distance(map(w2i, data.client[i]), data.image[i]), 1e-8);
            EXPECT_LT(distance(map(i2w, data.image[i]), data.client[i]), 1e-9);
        }
        // A world point off the target: the calibration record projects it too.
        const ccVector<3> world(120.0, 80.0, 15.0);
        const cmath_vect3 in{world.x(), world.y(), world.z()};
        cmath_vect pixel{};
        const Params p = truth.params();
        ASSERT_EQ(clnsc_lineScanCameraUnconstrainedCalibrationParams_worldToImage(&p, &in, &pixel),
                  CSYS_STATUS_OK);
        // The plane mappings above take two coordinates only; the height of 15 makes this point
        // depend on the full three-dimensional pose and on the motion during the scan.
        EXPECT_LT(distance(ccVector<2>(pixel.x, pixel.y), truth.project(world)), 1e-8);
    }
}

TEST(LineScanModel, DefaultIsTheIdentityAndLinear) {
    clnsc_xformLineScan x{};
    ASSERT_EQ(clnsc_xformLineScan_construct(&x), CSYS_STATUS_OK);
    EXPECT_EQ(x.w2i, 1);
    for (const ccVector<2>& p : {ccVector<2>(0, 0), ccVector<2>(12.5, -3.0), ccVector<2>(-7, 40)}) {
        EXPECT_LT(distance(map(x, p), p), 1e-14);
    }
    // Starts at the wrong answer, so the check fails if the call returns OK without writing its
    // output.
    int32_t linear = 0;
    ASSERT_EQ(clnsc_xformLineScan_getIsLinear(&x, &linear), CSYS_STATUS_OK);
    EXPECT_EQ(linear, 1);
}

TEST(LineScanModel, LinearOnlyWhenAffine) {
    const SyntheticLineScanCamera tilted = cctest::makeLineScanCamera(LineScanSetup{});
    struct Case {
        const char* name;
        Params params;
        int32_t linear;
    };
    // Each variant changes one thing against this affine camera: a lens coefficient, or motion
    // along Z, which makes the depth and with it the magnification vary from line to line.
    Params straight{};
    clnsc_lineScanCameraUnconstrainedCalibrationParams_construct(&straight);
    straight.distortion = {-2.0, 0.001, 0.0, 0.0};
    straight.scannerMotion = {0.01, 0.2, 0.0};  // in the target plane: the depth stays the same
    Params distorted = straight;
    distorted.distortion.firstCoefficient = -0.05;
    Params climbing = straight;
    climbing.scannerMotion.z = 0.01;  // the camera approaches the target as it scans
    const std::vector<Case> cases = {{"straight", straight, 1},
                                     {"distorted", distorted, 0},
                                     {"climbing", climbing, 0},
                                     {"tilted", tilted.params(), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both directions must agree, since the inverse of an affine map is affine and the inverse
        // of one that is not affine cannot be.
        for (const int32_t w2i : {0, 1}) {
            const clnsc_xformLineScan x = transformOf(c.params, w2i);
            int32_t linear = -1;
            ASSERT_EQ(clnsc_xformLineScan_getIsLinear(&x, &linear), CSYS_STATUS_OK);
            EXPECT_EQ(linear, c.linear);
        }
    }
}

TEST(LineScanModel, LinearXformIsTheDerivative) {
    // Both directions against central differences of mapPoint, at points across the view.
    const SyntheticLineScanCamera truth = cctest::makeLineScanCamera(LineScanSetup{});
    const LineScanData data = cctest::observeLineScanGrid(truth, 80.0);
    for (const int32_t w2i : {1, 0}) {
        SCOPED_TRACE(w2i);
        const clnsc_xformLineScan x = transformOf(truth.params(), w2i);
        // The sample points have to be in the space the transform reads from: client points for
        // w2i = 1, pixels for 0.
        const std::vector<ccVector<2>>& at = w2i == 1 ? data.client : data.image;
        for (const ccVector<2>& p : at) {
            const cmath_vect kp{p.x(), p.y()};
            cmath_xformLinear L{};
            ASSERT_EQ(clnsc_xformLineScan_getLinearXform(&x, &kp, &L), CSYS_STATUS_OK);
            const ccVector<2> value = map(x, p);
            // L is the tangent map at p as a complete affine transform, so it must reproduce the
            // mapped point itself and not only the slopes. Its t is therefore not the mapped point
            // but whatever remains after the matrix part at p is taken away.
            EXPECT_LT(distance(ccVector<2>(L.m[0] * p.x() + L.m[1] * p.y() + L.t[0],
                                           L.m[2] * p.x() + L.m[3] * p.y() + L.t[1]),
                               value),
                      1e-9 * std::max(1.0, value.length()));
            // The error of a central difference shrinks with h squared while rounding grows as h
            // gets smaller; this step keeps both below the tolerance used here.
            const double h = 1e-3;
            const ccVector<2> dx =
                (map(x, p + ccVector<2>(h, 0)) - map(x, p - ccVector<2>(h, 0))) / (2 * h);
            const ccVector<2> dy =
                (map(x, p + ccVector<2>(0, h)) - map(x, p - ccVector<2>(0, h))) / (2 * h);
            // The bound is relative to the largest of the four slopes, so an entry that is close
            // to zero is not held to a tolerance that is close to zero as well.
            const double size = std::max(
                {std::fabs(dx.x()), std::fabs(dx.y()), std::fabs(dy.x()), std::fabs(dy.y())});
            // The matrix is stored row by row: m[0] and m[1] give the output x, m[2] and m[3] the
            // output y. The x step therefore fills m[0] and m[2].
            EXPECT_NEAR(L.m[0], dx.x(), 1e-6 * size);
            EXPECT_NEAR(L.m[2], dx.y(), 1e-6 * size);
            EXPECT_NEAR(L.m[1], dy.x(), 1e-6 * size);
            EXPECT_NEAR(L.m[3], dy.y(), 1e-6 * size);
        }
    }
}

TEST(LineScanModel, CopiesInverseAndEquality) {
    const SyntheticLineScanCamera truth = cctest::makeLineScanCamera(LineScanSetup{});
    const clnsc_xformLineScan x = transformOf(truth.params());
    clnsc_xformLineScan copy{};
    ASSERT_EQ(clnsc_xformLineScan_constructCopy(&copy, &x), CSYS_STATUS_OK);
    int32_t equal = 0;
    clnsc_xformLineScan_compareEqual(&copy, &x, &equal);
    EXPECT_EQ(equal, 1);

    clnsc_xformLineScan inverse{};
    ASSERT_EQ(clnsc_xformLineScan_getInverse(&x, &inverse), CSYS_STATUS_OK);
    EXPECT_EQ(inverse.w2i, 0);
    clnsc_xformLineScan_compareEqual(&inverse, &x, &equal);
    EXPECT_EQ(equal, 0);  // the direction is part of the transform
    // Inverting twice has to restore exact equality, so inversion may not recompute the camera
    // parameters in a way that rounds them.
    clnsc_xformLineScan twice{};
    clnsc_xformLineScan_getInverse(&inverse, &twice);
    clnsc_xformLineScan_compareEqual(&twice, &x, &equal);
    EXPECT_EQ(equal, 1);

    clnsc_xformLineScan assigned{};
    clnsc_xformLineScan_construct(&assigned);
    ASSERT_EQ(clnsc_xformLineScan_assign(&assigned, &inverse), CSYS_STATUS_OK);
    // Assigning a record to itself must succeed and keep its contents, which the comparison with
    // the source then confirms.
    ASSERT_EQ(clnsc_xformLineScan_assign(&assigned, &assigned), CSYS_STATUS_OK);
    clnsc_xformLineScan_compareEqual(&assigned, &inverse, &equal);
    EXPECT_EQ(equal, 1);
    assigned.cameraParams.scannerMotion.z = 1e-12;
    clnsc_xformLineScan_compareEqual(&assigned, &inverse, &equal);
    EXPECT_EQ(equal, 0);
}

TEST(LineScanModel, AccessorsRefuseBadValues) {
    Params p{};
    clnsc_lineScanCameraUnconstrainedCalibrationParams_construct(&p);
    const Params before = p;
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // The second lens has scale 0: all pixels would share one position, so a pixel could not be
    // recovered from it, and it is refused as singular.
    const clnsc_physicalAtZEquals1FromLineScanImageParams badLens[] = {{nan, 1.0, 0.0, 0.0},
                                                                       {0.0, 0.0, 0.0, 0.0}};
    EXPECT_EQ(clnsc_lineScanCameraUnconstrainedCalibrationParams_setDistortion(&p, &badLens[0]),
              CSYS_STATUS_NON_FINITE);
    EXPECT_EQ(clnsc_lineScanCameraUnconstrainedCalibrationParams_setDistortion(&p, &badLens[1]),
              CSYS_STATUS_SINGULAR);
    cmath_xform3Rigid pose{};
    // A quaternion of length zero cannot be normalised and describes no rotation.
    pose.rotation.q = {0.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(clnsc_lineScanCameraUnconstrainedCalibrationParams_setCameraPoseInverse(&p, &pose),
              CSYS_STATUS_SINGULAR);
    const cmath_vect3 motion{0.0, nan, 0.0};
    EXPECT_EQ(clnsc_lineScanCameraUnconstrainedCalibrationParams_setScannerMotion(&p, &motion),
              CSYS_STATUS_NON_FINITE);
    // One byte comparison after all four refused setters shows that none of them wrote any part of
    // the parameters before failing.
    EXPECT_EQ(std::memcmp(&p, &before, sizeof(Params)), 0);

    // A pose is stored with its quaternion normalised.
    pose.rotation.q = {2.0, 0.0, 0.0, 0.0};
    pose.translation = {1.0, 2.0, 3.0};
    ASSERT_EQ(clnsc_lineScanCameraUnconstrainedCalibrationParams_setCameraPoseInverse(&p, &pose),
              CSYS_STATUS_OK);
    cmath_xform3Rigid got{};
    clnsc_lineScanCameraUnconstrainedCalibrationParams_getCameraPoseInverse(&p, &got);
    EXPECT_EQ(got.rotation.q.w, 1.0);
    EXPECT_EQ(got.translation.z, 3.0);
}

TEST(LineScanModel, AlignmentTurnsTheClientFrameAboutZ) {
    for (const LineScanSetup& setup : cctest::lineScanSetups()) {
        SCOPED_TRACE(setup.name);
        const SyntheticLineScanCamera truth = cctest::makeLineScanCamera(setup);
        const Params p = truth.params();
        Params aligned{};
        ASSERT_EQ(clnsc_lineScanCameraSyntheticallyAlignToScannerMotion(&p, &aligned),
                  CSYS_STATUS_OK);
        // Alignment turns the motion onto +Y and keeps its length, so the speed per scan line is
        // unchanged.
        const cmath_vect3& m = aligned.scannerMotion;
        EXPECT_NEAR(m.x, 0.0, 1e-15);
        EXPECT_NEAR(m.y, setup.motion.length(), 1e-15);
        EXPECT_EQ(m.z, 0.0);
        // Image -> client differs from the original by one rotation Q about the origin: the new
        // coordinates of every point are Q times the old ones.
        const double phi = std::atan2(setup.motion.x(), setup.motion.y());
        const ccMatrix<2> Q(std::cos(phi), -std::sin(phi), std::sin(phi), std::cos(phi));
        const clnsc_xformLineScan before = transformOf(p, 0);
        const clnsc_xformLineScan after = transformOf(aligned, 0);
        const LineScanData data = cctest::observeLineScanGrid(truth, 60.0);
        for (const ccVector<2>& image : data.image) {
            EXPECT_LT(distance(map(after, image), Q * map(before, image)), 1e-9);
        }
        // In place gives the same.
        Params inPlace = p;
        // Input and output are the same record here, so the function must not read an input field
        // after overwriting it. The comparison is by bytes, which demands the same arithmetic in
        // both uses.
        clnsc_lineScanCameraSyntheticallyAlignToScannerMotion(&inPlace, &inPlace);
        EXPECT_EQ(std::memcmp(&inPlace, &aligned, sizeof(Params)), 0);
    }
}

TEST(LineScanFit, ExactDataAreReproduced) {
    // Every placement, with and without a known distance: the fitted transform maps every client
    // point to its image point and back, and its inverse composes with it to the identity.
    for (const LineScanSetup& setup : cctest::lineScanSetups()) {
        const SyntheticLineScanCamera truth = cctest::makeLineScanCamera(setup);
        const LineScanData data = cctest::observeLineScanGrid(truth);
        for (const int32_t useValue : {0, 1}) {
            SCOPED_TRACE(testing::Message() << setup.name << " known distance " << useValue);
            clnsc_xformLineScan x{};
            clnsc_xformLineScan_construct(&x);
            // The true distance is passed in both rounds. With the switch at 0 the fit succeeds
            // even for a distance of 0, as the other tests use it, so the value matters only when
            // the switch is 1.
            ASSERT_EQ(fit(&x, data, useValue, truth.distanceToImagedLine()), CSYS_STATUS_OK);
            EXPECT_EQ(x.w2i, 1);
            const FitErrors e = fitErrors(x, data);
            EXPECT_LT(e.maxImage, 1e-6);
            EXPECT_LT(e.maxClient, 1e-9);
            // The fit's gauge: motion in the target plane, camera on -Z, positive lens scale.
            EXPECT_EQ(x.cameraParams.scannerMotion.z, 0.0);
            EXPECT_GT(x.cameraParams.distortion.scale, 0.0);
            cmath_xform3Linear pose{};
            cmath_xform3Rigid_getXform3Linear(&x.cameraParams.cameraPoseInverse, &pose);
            const double* R = pose.m;
            const double* t = pose.t;
            // The pose takes client to camera coordinates, X_cam = R X + t, so the camera centre
            // is -R^T t, and its z uses the third column of the row-ordered R. With R the identity
            // and t = (0, 0, 500) this gives cz = -500.
            const double cz = -(R[2] * t[0] + R[5] * t[1] + R[8] * t[2]);
            EXPECT_LT(cz, 0.0);
            EXPECT_NEAR(R[5], 0.0, 1e-12);  // the viewing plane's normal lies in the target
            if (useValue == 1) {
                // The centre lies on the negative side of Z, hence the minus sign. The distance
                // given to the fit has to be reproduced, not merely used as a starting value.
                EXPECT_NEAR(-cz, truth.distanceToImagedLine(), 1e-9 * setup.height);
            }
        }
    }
}

TEST(LineScanFit, KnownDistanceRecoversACameraInTheGauge) {
    // A camera already in the fit's gauge, with its true distance: the fit gives it back.
    LineScanSetup setup;
    // The fit's gauge puts the viewing plane's normal in the target plane. A tilted camera would
    // come back as a different but equivalent one, and its parameters could not be compared one by
    // one.
    setup.viewingPlaneTilt = 0.0;
    setup.k2 = 0.01;
    const SyntheticLineScanCamera truth = cctest::makeLineScanCamera(setup);
    const LineScanData data = cctest::observeLineScanGrid(truth);
    clnsc_xformLineScan x{};
    clnsc_xformLineScan_construct(&x);
    ASSERT_EQ(fit(&x, data, 1, setup.height), CSYS_STATUS_OK);
    const Params expected = truth.params();
    const Params& got = x.cameraParams;
    EXPECT_NEAR(got.distortion.scale, expected.distortion.scale, 1e-9 * expected.distortion.scale);
    EXPECT_NEAR(got.distortion.offset, expected.distortion.offset, 1e-8);
    // The tolerances widen from k1 to k2, because the fifth-order term is weaker over the view and
    // the data fix it less firmly.
    EXPECT_NEAR(got.distortion.firstCoefficient, setup.k1, 1e-7);
    EXPECT_NEAR(got.distortion.secondCoefficient, setup.k2, 1e-6);
    EXPECT_NEAR(got.scannerMotion.x, setup.motion.x(), 1e-12);
    EXPECT_NEAR(got.scannerMotion.y, setup.motion.y(), 1e-12);
    cmath_xform3Linear a{};
    cmath_xform3Linear b{};
    cmath_xform3Rigid_getXform3Linear(&got.cameraPoseInverse, &a);
    cmath_xform3Rigid_getXform3Linear(&expected.cameraPoseInverse, &b);
    // Matrices are compared and not quaternions, because q and -q describe the same rotation and
    // either could come out of the fit.
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(a.m[i], b.m[i], 1e-9);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a.t[i], b.t[i], 1e-6);
    }
}

TEST(LineScanFit, FewPointsDetermineACameraWithoutDistortion) {
    // Down to 4 points the geometry (7 unknowns) is determined; below 10 the lens is not fitted,
    // so a camera without distortion is recovered over the whole view.
    LineScanSetup setup;
    setup.k1 = 0.0;
    const SyntheticLineScanCamera truth = cctest::makeLineScanCamera(setup);
    const LineScanData grid = cctest::observeLineScanGrid(truth);
    // Four points give 8 values for the 7 unknowns; three would give only 6, which the fit refuses
    // as too few. Nine is the largest count still fitted without the lens.
    for (const std::size_t n : {4u, 5u, 6u, 9u}) {
        SCOPED_TRACE(n);
        LineScanData few;
        for (std::size_t i = 0; i < n; ++i) {
            // Before wrapping, the indices run 13, 110, 207, 304, so the points do not come from
            // one row as the first n would.
            const std::size_t k = (i * 97 + 13) % grid.image.size();  // spread over the grid
            few.image.push_back(grid.image[k]);
            few.client.push_back(grid.client[k]);
        }
        clnsc_xformLineScan x{};
        clnsc_xformLineScan_construct(&x);
        ASSERT_EQ(fit(&x, few), CSYS_STATUS_OK);
        // Exactly zero, because the coefficient is not an unknown at these counts; a fitted one
        // would only come close.
        EXPECT_EQ(x.cameraParams.distortion.firstCoefficient, 0.0);
        // Measured over the whole grid, since a fit that merely passes through its few points
        // could be far off elsewhere.
        EXPECT_LT(fitErrors(x, grid).maxImage, 1e-6);
    }
}

TEST(LineScanFit, NoisyDataReachTheNoiseFloor) {
    const double sigma = 0.1;
    for (const LineScanSetup& setup : cctest::lineScanSetups()) {
        SCOPED_TRACE(setup.name);
        const SyntheticLineScanCamera truth = cctest::makeLineScanCamera(setup);
        const LineScanData noisy = cctest::observeLineScanGrid(truth, 25.0, 3000.0, sigma, 7);
        const LineScanData exact = cctest::observeLineScanGrid(truth);
        clnsc_xformLineScan x{};
        clnsc_xformLineScan_construct(&x);
        ASSERT_EQ(fit(&x, noisy), CSYS_STATUS_OK);
        double sum = 0.0;
        double truthError = 0.0;
        for (std::size_t i = 0; i < noisy.image.size(); ++i) {
            sum += (map(x, noisy.client[i]) - noisy.image[i]).squaredLength();
            // The same index is used in both sets, so the exact grid must hold the same points in
            // the same order as the noisy one.
            truthError = std::max(truthError, distance(map(x, exact.client[i]), exact.image[i]));
        }
        // Per point the residual of two axes has 2 sigma^2 expected square; 10 unknowns are
        // fitted from about 500 values.
        const double rms = std::sqrt(sum / static_cast<double>(noisy.image.size()));
        // The expected value is sqrt(2) * 0.1 = 0.141, and the bounds are 0.127 and 0.156. Ten
        // unknowns in some 500 values lower it by only about one percent. The lower bound matters
        // as well: a smaller residual would mean that the fit follows the noise.
        EXPECT_GT(rms, 0.9 * std::sqrt(2.0) * sigma);
        EXPECT_LT(rms, 1.1 * std::sqrt(2.0) * sigma);
        // The fitted camera is closer to the truth than the noise is to the data.
        EXPECT_LT(truthError, sigma);
    }
}

TEST(LineScanFit, BadInputFailsAndLeavesTheRecord) {
    const SyntheticLineScanCamera truth = cctest::makeLineScanCamera(LineScanSetup{});
    const LineScanData data = cctest::observeLineScanGrid(truth);
    LineScanData three;
    three.image.assign(data.image.begin(), data.image.begin() + 3);
    three.client.assign(data.client.begin(), data.client.begin() + 3);
    LineScanData mismatched = data;
    mismatched.client.pop_back();
    LineScanData collinear;  // a row of target points: their pixels, but no second dimension
    for (int i = 0; i < 12; ++i) {
        collinear.client.emplace_back(10.0 * i, 50.0 + 3.0 * i);
        collinear.image.push_back(truth.project(collinear.client.back()));
    }
    LineScanData nonFinite = data;
    nonFinite.image[5] = ccVector<2>(std::numeric_limits<double>::infinity(), 1.0);
    LineScanData sameLine = data;  // every point on one scan line
    // With all pixels on one line the data say nothing about the motion from line to line,
    // although the client points still fill the plane.
    for (ccVector<2>& p : sameLine.image) {
        p.y(100.0);
    }

    struct Case {
        const char* name;
        const LineScanData* data;
        int32_t useValue;
        double value;
        int32_t status;
    };
    const std::vector<Case> cases = {
        {"mismatched", &mismatched, 0, 0.0, CLNSC_STATUS_SIZE_MISMATCH},
        {"three", &three, 0, 0.0, CLNSC_STATUS_TOO_FEW_POINTS},
        {"collinear", &collinear, 0, 0.0, CLNSC_STATUS_SINGULAR},
        {"one scan line", &sameLine, 0, 0.0, CLNSC_STATUS_SINGULAR},
        {"non-finite", &nonFinite, 0, 0.0, CSYS_STATUS_NON_FINITE},
        {"zero distance", &data, 1, 0.0, CSYS_STATUS_INVALID_ARGUMENT},
        {"infinite distance", &data, 1, std::numeric_limits<double>::infinity(),
         CSYS_STATUS_INVALID_ARGUMENT},
        {"switch 2", &data, 2, 500.0, CSYS_STATUS_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with a real camera and the direction 0, where a constructed record has 1, so a
        // fit that resets or partly writes the record before failing is noticed.
        const clnsc_xformLineScan before = transformOf(truth.params(), 0);
        clnsc_xformLineScan x = before;
        EXPECT_EQ(fit(&x, *c.data, c.useValue, c.value), c.status);
        int32_t unchanged = 0;
        clnsc_xformLineScan_compareEqual(&x, &before, &unchanged);
        EXPECT_EQ(unchanged, 1);
    }
}

TEST(LineScanFit, StopRequestEndsTheFit) {
    const SyntheticLineScanCamera truth = cctest::makeLineScanCamera(LineScanSetup{});
    const LineScanData data = cctest::observeLineScanGrid(truth);
    clnsc_xformLineScan x{};
    clnsc_xformLineScan_construct(&x);
    csys_attention_request();
    const int32_t status = fit(&x, data);
    // The request stays set until it is cleared, so it is cleared before the status is checked;
    // otherwise it could cancel the fits of later tests.
    csys_attention_clear();
    EXPECT_EQ(status, CSYS_STATUS_CANCELLED);
}

TEST(LineScanCalibrate, ResultHoldsTheFittedTransform) {
    const SyntheticLineScanCamera truth = cctest::makeLineScanCamera(LineScanSetup{});
    const LineScanData data = cctest::observeLineScanGrid(truth, 25.0, 3000.0, 0.1, 3);
    const ccKernelVector<cstd_vector_cmath_vect> image = data.kernelImage();
    const ccKernelVector<cstd_vector_cmath_vect> client = data.kernelClient();
    // A separate fit of the same points serves as the reference for what the calibration should
    // hold.
    clnsc_xformLineScan fitted{};
    clnsc_xformLineScan_construct(&fitted);
    ASSERT_EQ(clnsc_xformLineScan_initPoints(&fitted, image.get(), client.get(), 0, 0.0),
              CSYS_STATUS_OK);

    for (const int32_t adjust : {0, 1}) {
        SCOPED_TRACE(adjust);
        clnsc_calibrateLineScanCameraParams params{};
        clnsc_calibrateLineScanCameraParams_construct(&params);
        params.adjustYAxis = adjust;
        clnsc_calibrateLineScanCameraResult result{};
        ASSERT_EQ(clnsc_calibrateLineScanCameraResult_construct(&result), CSYS_STATUS_OK);
        ASSERT_EQ(clnsc_calibrateLineScanCamera(image.get(), client.get(), &params, &result),
                  CSYS_STATUS_OK);
        const clnsc_xformLineScan* held = nullptr;
        ASSERT_EQ(ccal_getLineScanTransform(&result.calib, &held), CSYS_STATUS_OK);
        // first and second are the RMS and the largest pixel residual of the fit.
        double sum = 0.0;
        double largest = 0.0;
        for (std::size_t i = 0; i < data.image.size(); ++i) {
            // Taken from the fit before alignment for both values of adjust: turning the client
            // frame must not change the reported residuals.
            const double e = distance(map(fitted, data.client[i]), data.image[i]);
            sum += e * e;
            largest = std::max(largest, e);
        }
        // The mean is per point, with both axes summed into one squared distance, and not per
        // coordinate.
        EXPECT_NEAR(result.first, std::sqrt(sum / data.image.size()), 1e-12);
        EXPECT_NEAR(result.second, largest, 1e-12);
        Params expected = fitted.cameraParams;
        if (adjust == 1) {
            clnsc_lineScanCameraSyntheticallyAlignToScannerMotion(&expected, &expected);
            EXPECT_NEAR(held->cameraParams.scannerMotion.x, 0.0, 1e-15);
        }
        // Byte equality requires the calibration to run the same fit and the same alignment as the
        // separate calls; an equivalent computation that rounds differently would fail.
        EXPECT_EQ(std::memcmp(&held->cameraParams, &expected, sizeof(Params)), 0);
        clnsc_calibrateLineScanCameraResult_destruct(&result);
    }
}

TEST(LineScanCalibrate, FailuresLeaveTheResult) {
    const SyntheticLineScanCamera truth = cctest::makeLineScanCamera(LineScanSetup{});
    const LineScanData data = cctest::observeLineScanGrid(truth);
    LineScanData three;
    three.image.assign(data.image.begin(), data.image.begin() + 3);
    three.client.assign(data.client.begin(), data.client.begin() + 3);
    const ccKernelVector<cstd_vector_cmath_vect> image = data.kernelImage();
    const ccKernelVector<cstd_vector_cmath_vect> client = data.kernelClient();
    const ccKernelVector<cstd_vector_cmath_vect> threeImages = three.kernelImage();
    const ccKernelVector<cstd_vector_cmath_vect> threeClients = three.kernelClient();

    clnsc_calibrateLineScanCameraParams params{};
    clnsc_calibrateLineScanCameraParams_construct(&params);
    clnsc_calibrateLineScanCameraResult result{};
    clnsc_calibrateLineScanCameraResult_construct(&result);
    // A marker value that no failed call may replace. It is checked once, after all three
    // failures.
    result.first = 7.0;
    EXPECT_EQ(clnsc_calibrateLineScanCamera(image.get(), threeClients.get(), &params, &result),
              CLNSC_STATUS_SIZE_MISMATCH);
    EXPECT_EQ(
        clnsc_calibrateLineScanCamera(threeImages.get(), threeClients.get(), &params, &result),
        CLNSC_STATUS_TOO_FEW_POINTS);
    // The points are valid this time, so the refusal can only come from the distance.
    params.useDistance = 1;  // with distance 0
    EXPECT_EQ(clnsc_calibrateLineScanCamera(image.get(), client.get(), &params, &result),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(result.first, 7.0);
    const clnsc_xformLineScan* held = nullptr;
    // The calibration part of the result must still be without a transform, and the refused query
    // must not set the pointer.
    EXPECT_EQ(ccal_getLineScanTransform(&result.calib, &held), CSYS_STATUS_NOT_SET);
    EXPECT_EQ(held, nullptr);
    clnsc_calibrateLineScanCameraResult_destruct(&result);
}

TEST(LineScanCalib2Record, OwnsACopyOfItsTransform) {
    const SyntheticLineScanCamera truth = cctest::makeLineScanCamera(LineScanSetup{});
    clnsc_xformLineScan x = transformOf(truth.params());
    ccal_xformCalib2 record{};
    ccal_xformCalib2_construct(&record);
    ASSERT_EQ(ccal_setFromLineScanTransform(&record, &x), CSYS_STATUS_OK);
    // Changing the source after it was handed over shows whether the record refers to it or owns a
    // copy.
    x.cameraParams.scannerMotion.x = 99.0;  // the record holds its own copy
    const clnsc_xformLineScan* held = nullptr;
    ASSERT_EQ(ccal_getLineScanTransform(&record, &held), CSYS_STATUS_OK);
    EXPECT_NE(held, &x);
    EXPECT_EQ(held->cameraParams.scannerMotion.x, truth.motion.x());

    ccal_xformCalib2 copy{};
    ASSERT_EQ(ccal_xformCalib2_constructCopy(&copy, &record), CSYS_STATUS_OK);
    const clnsc_xformLineScan* copied = nullptr;
    ASSERT_EQ(ccal_getLineScanTransform(&copy, &copied), CSYS_STATUS_OK);
    // Two records sharing one transform would both release it in their destruct calls, so a copied
    // record needs its own.
    EXPECT_NE(copied, held);
    int32_t equal = 0;
    clnsc_xformLineScan_compareEqual(copied, held, &equal);
    EXPECT_EQ(equal, 1);

    // Projection through the record is the line-scan camera's.
    const cmath_vect3 world{130.0, 90.0, 0.0};
    cmath_vect pixel{};
    ASSERT_EQ(ccal_xformCalib2_worldToImage(&copy, &world, &pixel), CSYS_STATUS_OK);
    EXPECT_LT(distance(ccVector<2>(pixel.x, pixel.y), truth.project(ccVector<2>(130.0, 90.0))),
              1e-8);

    ccal_xformCalib2 assigned{};
    ccal_xformCalib2_construct(&assigned);
    ASSERT_EQ(ccal_xformCalib2_copy(&assigned, &copy), CSYS_STATUS_OK);
    // Copying a record onto itself must not release the transform before it has been read; the
    // query that follows expects it to be there.
    ASSERT_EQ(ccal_xformCalib2_copy(&assigned, &assigned), CSYS_STATUS_OK);
    ASSERT_EQ(ccal_getLineScanTransform(&assigned, &held), CSYS_STATUS_OK);
    // Passing null removes the transform from the record. The pointer obtained just before
    // belonged to the record, so held must not be read from here on.
    ASSERT_EQ(ccal_setFromLineScanTransform(&assigned, nullptr), CSYS_STATUS_OK);
    EXPECT_EQ(ccal_getLineScanTransform(&assigned, &held), CSYS_STATUS_NOT_SET);

    ccal_xformCalib2_destruct(&record);
    ccal_xformCalib2_destruct(&copy);
    ccal_xformCalib2_destruct(&assigned);
    // Destruct also resets the pointer, so the record does not keep an address it no longer owns.
    EXPECT_EQ(record.lineScan, nullptr);
}

}  // namespace

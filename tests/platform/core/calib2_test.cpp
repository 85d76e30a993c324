/*
 * Checks the plate-to-image camera calibration at three levels: the intrinsic record, the
 * extrinsic record, and the transform that joins them. A client point is taken as a world point on
 * the plane z = 0, moved into the camera frame by the extrinsic pose, then projected, distorted
 * and mapped linearly to pixels. Expected values come from formulas written out in the tests, from
 * the synthetic camera, or from a round trip through the inverse. Exact comparison is used where
 * stored values must come back unchanged, and a tolerance where they are computed. The closing
 * test stores a calibration in an archive and loads it back, whole and cut short.
 */
#include "platform/core/calib2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/base/archive.h"
#include "platform/base/exception.h"
#include "platform/core/real_eq.h"
#include "support/synthetic_camera.h"

namespace {

using cctest::makeCamera;
using cctest::makeRigid;
using Defs = cc2XformCalib2Defs;

// A camera that sees the plate at 0.6 m from a tilted pose, in each model.
cc2XformCalib2 calibrationOf(const cctest::SyntheticCamera& camera) {
    const ccXform<3> pose = cctest::makePlatePose(600.0, 0.3, -0.2, 0.4, ccVector<2>(2, -1));
    return cc2XformCalib2(camera.intrinsic(), ccCalib2ParamsExtrinsic(pose));
}

TEST(Calib2Intrinsic, StoresWhatItIsGivenAndRejectsAnOverlongArray) {
    const std::vector<double> D = {0.1, 0.2, 0.003, -0.004};
    const ccCalib2ParamsIntrinsic in(ccVector<2>(1000, 1010), 0.5, ccVector<2>(640, 480),
                                     Defs::eRadial2Param, D);
    EXPECT_EQ(in.scale(), ccVector<2>(1000, 1010));
    EXPECT_EQ(in.skew(), 0.5);
    EXPECT_EQ(in.translation(), ccVector<2>(640, 480));
    EXPECT_EQ(in.distortionModel(), Defs::eRadial2Param);
    EXPECT_EQ(in.distortionParams(), D);
    // The kernel record has to carry scale, skew, translation, model and distortion values, since
    // the object rebuilt from it is compared with the original as a whole.
    EXPECT_EQ(ccCalib2ParamsIntrinsic(in.kernelRecord()), in);

    const ccCalib2ParamsIntrinsic identity;
    EXPECT_EQ(identity.distortionModel(), Defs::eNoDistortion);
    EXPECT_EQ(identity.mapPoint(ccVector<2>(3, 4)), ccVector<2>(3, 4));

    // Nine values are refused at construction whatever the model needs. The five values in the
    // next test are accepted by the constructor and fail only when a mapping uses them.
    EXPECT_THROW(ccCalib2ParamsIntrinsic(ccVector<2>(1, 1), 0, ccVector<2>(), Defs::eSinTan,
                                         std::vector<double>(9, 1.0)),
                 ccInvariantFailure);
    ccal_xformCalib2Intrinsic bad = in.kernelRecord();
    // The record is otherwise valid, so the count alone must cause the refusal. The braces in the
    // next statement matter: with parentheses it would declare a new variable named bad and the
    // constructor under test would not run.
    bad.nParams = 9;
    EXPECT_THROW(ccCalib2ParamsIntrinsic{bad}, ccInvariantFailure);
}

TEST(Calib2Intrinsic, MappingsRejectAShortArrayAndASingularLinearMap) {
    // The record holds a short D (it stores what it is given), but nothing reads past it.
    const ccCalib2ParamsIntrinsic shortD(ccVector<2>(1000, 1000), 0, ccVector<2>(), Defs::eSinTan,
                                         {1, 1, 1, 1, 0.0});
    // Both directions between the z = 1 plane and the image use the distortion values, and so does
    // the projection of a camera point, so each has to check the length of D itself.
    EXPECT_THROW(shortD.imageFromZ1(ccVector<2>(0.1, 0.1)), ccInvariantFailure);
    EXPECT_THROW(shortD.z1FromImage(ccVector<2>(10, 10)), ccInvariantFailure);
    EXPECT_THROW(shortD.imageFromCamera(ccVector<3>(1, 1, 2)), ccInvariantFailure);
    EXPECT_NO_THROW(shortD.mapPoint(ccVector<2>(0.1, 0.1)));  // the linear map reads no D

    // A y scale of 0 with no skew gives the matrix (1000, 0; 0, 0), whose determinant is 0.
    // Construction accepts it; the failure comes when an inverse is needed.
    const ccCalib2ParamsIntrinsic singular(ccVector<2>(1000, 0), 0, ccVector<2>(),
                                           Defs::eNoDistortion, {});
    EXPECT_THROW(singular.invMapPoint(ccVector<2>(1, 1)), ccMathError::Singular);
    // Even without distortion, going from the image back to the z = 1 plane has to undo the linear
    // map, so it reports the same error as invMapPoint.
    EXPECT_THROW(singular.z1FromImage(ccVector<2>(1, 1)), ccMathError::Singular);
}

TEST(Calib2Intrinsic, LinearMapAndItsInverse) {
    const ccCalib2ParamsIntrinsic in(ccVector<2>(1000, 1010), 0.5, ccVector<2>(640, 480),
                                     Defs::eNoDistortion, {});
    // Worked through: x = 100 - 0.1 + 640 = 739.9 and y = -202 + 480 = 278. Skew multiplies y and
    // adds to x, so the y result does not depend on q.x().
    const ccVector<2> q(0.1, -0.2);
    const ccVector<2> pixel = in.mapPoint(q);
    EXPECT_DOUBLE_EQ(pixel.x(), 1000 * 0.1 + 0.5 * -0.2 + 640);
    EXPECT_DOUBLE_EQ(pixel.y(), 1010 * -0.2 + 480);
    EXPECT_TRUE(cfRealEq(in.invMapPoint(pixel), q, 1e-15));
    EXPECT_EQ(in.linearXform().mapPoint(q), pixel);
}

TEST(Calib2Extrinsic, DefaultIsIdentityAndMatrixIsProjectedOntoARotation) {
    EXPECT_EQ(ccCalib2ParamsExtrinsic().xform(), ccXform<3>());
    const ccXform<3> R = makeRigid(ccVector<3>(0.2, -0.4, 0.3), ccVector<3>(1, 2, 3));
    // A perturbed, slightly non-orthogonal estimate of R.
    ccMatrix<3> noisy = R.matrix();
    // The two changes break the unit length of rows 0 and 2 and their right angles to the other
    // rows, so the input is no longer a rotation.
    noisy(0, 1) += 1e-4;
    noisy(2, 0) -= 2e-4;
    const ccCalib2ParamsExtrinsic e(ccXform<3>(noisy, R.translation()));
    const ccMatrix<3> M = e.xform().matrix();
    EXPECT_TRUE(cfRealEq(M * M.transpose(), ccMatrix<3>(), 1e-14));
    // M times its transpose is the identity for a reflection too; the determinant of +1 is what
    // rules that out.
    EXPECT_NEAR(M.determinant(), 1.0, 1e-14);
    // The projection may not wander off: the result must stay within 2e-4 of the true rotation,
    // the size of the larger disturbance.
    EXPECT_TRUE(cfRealEq(M, R.matrix(), 2e-4));
    EXPECT_EQ(e.translation(), R.translation());
}

TEST(Calib2Xform, InitStoresBothRecordsVerbatim) {
    const cctest::SyntheticCamera camera = makeCamera(Defs::eLensDistData);
    const ccCalib2ParamsExtrinsic extrinsic(cc3AngleVect(ccVector<3>(0.1, 0.2, -0.3)),
                                            ccVector<3>(5, -6, 700));
    cc2XformCalib2 cal;
    cal.init(camera.intrinsic(), extrinsic);
    // The parameters are compared exactly, because init must keep them as given. The transform
    // further down is computed from the angles and therefore gets a tolerance.
    EXPECT_EQ(cal.intrinsicParams(), camera.intrinsic());
    EXPECT_EQ(cal.extrinsicParams(), extrinsic);
    // The extrinsic transform is the rotation of the angle vector (checked against Rodrigues'
    // formula written out in the fixture).
    EXPECT_TRUE(cfRealEq(cal.extrinsicXform(),
                         makeRigid(ccVector<3>(0.1, 0.2, -0.3), ccVector<3>(5, -6, 700)), 1e-15));
    const cmath_xformLinear linear = cal.intrinsicLinearXform();
    // The 2 x 2 matrix is laid out row by row: fx and skew in the first row, 0 and fy in the
    // second. Swapping m[1] and m[2] would move the skew to the wrong axis.
    EXPECT_EQ(linear.m[0], camera.fx);
    EXPECT_EQ(linear.m[1], camera.skew);
    EXPECT_EQ(linear.m[2], 0.0);
    EXPECT_EQ(linear.m[3], camera.fy);
    EXPECT_EQ(linear.t[0], camera.principalPoint.x());

    // Copies, assignment, the kernel record and clone all give the same calibration.
    const cc2XformCalib2 copy(cal);
    EXPECT_EQ(copy, cal);
    cc2XformCalib2 assigned;
    // The default object must differ first, otherwise the equality after the assignment would
    // prove nothing.
    EXPECT_NE(assigned, cal);
    assigned = cal;
    EXPECT_EQ(assigned, cal);
    EXPECT_EQ(cc2XformCalib2(cal.kernelRecord()), cal);
    // The clone comes back as a handle to the base class, so it is compared by what it maps and
    // not with the equality of cc2XformCalib2.
    const ccPtrHandle<cc2XformBase> clone = cal.clone();
    const ccVector<2> client(12.5, -30.0);
    EXPECT_EQ(clone->mapPoint(client), cal.mapPoint(client));

    ccal_xformCalib2 bad = cal.kernelRecord();
    // This is the lower bound of the count, checked through the record of the whole calibration;
    // the nine values earlier test the upper side on the intrinsic record alone.
    bad.intrinsic.nParams = -1;
    EXPECT_THROW(cc2XformCalib2{bad}, ccInvariantFailure);
}

TEST(Calib2Xform, PinholeMappingMatchesTheFormula) {
    // Model 4 with a pose: pixel = K (R W + t) / depth, written out.
    const cctest::SyntheticCamera camera = makeCamera(Defs::eNoDistortion);
    const ccXform<3> pose = makeRigid(ccVector<3>(0.3, -0.1, 0.2), ccVector<3>(-15, 10, 500));
    const cc2XformCalib2 cal(camera.intrinsic(), ccCalib2ParamsExtrinsic(pose));
    for (const ccVector<3>& W : cctest::makePlateGrid(5, 4, 25.0)) {
        // The pose takes the plate point to the camera frame, and dividing by the depth K.z()
        // gives its position on the z = 1 plane.
        const ccVector<3> K = pose * W;
        const double u = K.x() / K.z();
        const double v = K.y() / K.z();
        const ccVector<2> expected(camera.fx * u + camera.skew * v + camera.principalPoint.x(),
                                   camera.fy * v + camera.principalPoint.y());
        // The same expected pixel is asked of the calibration object and of the free projection
        // function, which receives the pose separately, so the two paths cannot drift apart.
        EXPECT_TRUE(cfRealEq(cal.mapPoint(ccVector<2>(W.x(), W.y())), expected, 1e-9));
        EXPECT_TRUE(cfRealEq(cfCalib2Project(cal.intrinsicParams(), pose, W), expected, 1e-9));
    }
}

TEST(Calib2Xform, ClientAndImageRoundTripForEveryModel) {
    for (const auto model : cctest::platformModels()) {
        SCOPED_TRACE(model);
        const cctest::SyntheticCamera camera = makeCamera(model);
        const cc2XformCalib2 cal = calibrationOf(camera);
        const ccPtrHandle<cc2XformBase> inverse = cal.inverseBase();
        // The telecentric camera images 50 px per world unit, the others about 1.7 px per unit
        // at this distance: a plate that fills much of the image in each case.
        const double pitch = model == Defs::eTelecentric ? 2.0 : 30.0;
        for (const ccVector<3>& W : cctest::makePlateGrid(7, 5, pitch)) {
            const ccVector<2> client(W.x(), W.y());
            const ccVector<2> pixel = cal.mapPoint(client);
            // A pixel outside the image ends the test here, so the round trips below are judged
            // only where the camera can see the plate.
            ASSERT_TRUE(camera.inImage(pixel));
            EXPECT_EQ(pixel, cal.imageFromWorld(W));
            EXPECT_TRUE(cfRealEq(cal.invMapPoint(pixel), client, 1e-9));
            EXPECT_TRUE(cfRealEq(inverse->mapPoint(pixel), client, 1e-9));
        }
        // The inverse of the inverse maps forward again.
        EXPECT_TRUE(cfRealEq(inverse->inverseBase()->mapPoint(ccVector<2>(10, 20)),
                             cal.mapPoint(ccVector<2>(10, 20)), 1e-12));
    }
}

TEST(Calib2Xform, TelecentricIsAffineAndPerspectiveIsLinearisedToFirstOrder) {
    const cc2XformCalib2 telecentric = calibrationOf(makeCamera(Defs::eTelecentric));
    ASSERT_TRUE(telecentric.isLinear());
    // For an affine map the point of linearisation does not matter, so the transform taken at (3,
    // 4) must also hold at points as far away as (120, -7).
    const cc2XformLinear affine = telecentric.linearXform(ccVector<2>(3, 4));
    for (const ccVector<2> p : {ccVector<2>(0, 0), ccVector<2>(-50, 80), ccVector<2>(120, -7)}) {
        EXPECT_TRUE(cfRealEq(affine.mapPoint(p), telecentric.mapPoint(p), 1e-9));
    }
    // Depth does not enter: the telecentric image of a point does not change along the axis.
    const ccXform<3>& E = telecentric.extrinsicXform();
    const ccVector<3> W(10, 20, 0);
    // The transpose of a rotation is its inverse. This turns 100 units along the camera axis into
    // world coordinates, so adding it to W changes only the depth in the camera frame.
    const ccVector<3> alongAxis = E.matrix().transpose() * ccVector<3>(0, 0, 100);
    EXPECT_TRUE(
        cfRealEq(telecentric.imageFromWorld(W + alongAxis), telecentric.imageFromWorld(W), 1e-9));

    const cc2XformCalib2 perspective = calibrationOf(makeCamera(Defs::eRadial2Param));
    EXPECT_FALSE(perspective.isLinear());
    const ccVector<2> p(15, -20);
    const cc2XformLinear local = perspective.linearXform(p);
    EXPECT_TRUE(cfRealEq(local.mapPoint(p), perspective.mapPoint(p), 1e-9));
    // The error of the linearisation shrinks with the square of the step.
    const double e1 =
        (local.mapPoint(p + ccVector<2>(1, 1)) - perspective.mapPoint(p + ccVector<2>(1, 1)))
            .length();
    const double e2 = (local.mapPoint(p + ccVector<2>(0.1, 0.1)) -
                       perspective.mapPoint(p + ccVector<2>(0.1, 0.1)))
                          .length();
    // The second step is ten times smaller, so a second-order error drops by about 100; the factor
    // 50 leaves room for higher terms. A wrong first derivative would leave an error that drops
    // only by about 10 and fail.
    EXPECT_LT(e2, e1 / 50.0);
    EXPECT_LT(e1, 0.1);
}

TEST(Calib2Xform, ExtrinsicSetterKeepsIntrinsics) {
    cc2XformCalib2 cal = calibrationOf(makeCamera(Defs::eRadial1Param));
    const ccCalib2ParamsIntrinsic before = cal.intrinsicParams();
    const ccXform<3> pose = makeRigid(ccVector<3>(-0.2, 0.1, 1.0), ccVector<3>(1, 2, 300));
    cal.extrinsicXform(pose);
    // The pose is read back both from the calibration and from its parameter record, so the setter
    // must leave the two in step.
    EXPECT_TRUE(cfRealEq(cal.extrinsicXform(), pose, 1e-14));
    EXPECT_TRUE(cfRealEq(cal.extrinsicParams().xform(), pose, 1e-14));
    EXPECT_EQ(cal.intrinsicParams(), before);
}

}  // namespace

namespace {

TEST(Calib2Xform, ArchiveRoundTripAndTruncatedLoad) {
    const cc2XformCalib2 original = calibrationOf(makeCamera(Defs::eSinTan));
    ccArchive out;
    // The same archive operator stores and loads, so it takes a pointer it could change; storing
    // needs the cast from const. Going through the base pointer makes the archive keep the
    // concrete type.
    cc2XformBase* stored = const_cast<cc2XformCalib2*>(&original);
    out || stored;

    ccArchive in(out.bytes());
    cc2XformBase* loaded = nullptr;
    in || loaded;
    // The load creates the object and the caller owns it. Ownership is taken before the assertion
    // below, so a failed check does not leak it.
    const std::unique_ptr<cc2XformBase> owner(loaded);
    const auto* calibration = dynamic_cast<const cc2XformCalib2*>(loaded);
    ASSERT_NE(calibration, nullptr);
    EXPECT_EQ(*calibration, original);
    EXPECT_EQ(calibration->extrinsicXform(), original.extrinsicXform());

    // Every truncation of the content fails and leaves the destination as it was.
    ccArchive content;
    // Here the object is stored by reference and not through a base pointer, so the bytes can be
    // loaded straight into an existing calibration.
    content || *const_cast<cc2XformCalib2*>(&original);
    const std::vector<unsigned char>& bytes = content.bytes();
    // The loop runs from no bytes at all to one byte less than the full content, so each cut must
    // be noticed, even one inside the last value.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        cc2XformCalib2 target;
        ccArchive truncated(bytes.data(), n);
        EXPECT_THROW(truncated || target, ccArchive::FormatError) << n;
        // A load that filled the fields as it read them would leave a half-changed target here.
        // The values must be taken over only after the whole content has been read.
        EXPECT_EQ(target, cc2XformCalib2());
    }
}

}  // namespace

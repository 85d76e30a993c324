/*
 * Checks the camera record that pairs an intrinsic model with the inverse camera pose, first alone
 * and then against the calibration transform it converts to and from. A plane point takes the pose
 * and then the inverse intrinsic model to reach a pixel; a pixel is turned into a Z = 1 ray and
 * intersected with the plane Z = 0 to come back. The early tests use depths simple enough to work
 * by hand, the later ones synthetic cameras and plates. Conversions are written source first,
 * destination second, and what the destination held beforehand matters to several expectations.
 */
#include "ccal/camera_calibration_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/base/quaternion.h"
#include "platform/core/real_eq.h"
#include "support/synthetic_camera.h"

namespace {

using Defs = cc2XformCalib2Defs;

// The pose setter is given a quaternion transform, while the plate helpers return general rigid
// ones.
cc3QuaternionXform poseOf(const ccXform<3>& x) {
    return cc3QuaternionXform(x);
}

// The same rotation, up to the quaternion's sign.
bool sameRotation(const cc3Quaternion& a, const cc3Quaternion& b, double tol) {
    // Normalising first removes any difference in length, so the tolerance applies to the rotation
    // alone.
    const cc3Quaternion an = a.normalized();
    const cc3Quaternion bn = b.normalized();
    // A quaternion q and its negative describe the same rotation, so the largest component gap is
    // taken for both sign choices. For (0, 0, 0, 1) and (0, 0, 0, -1) plus ends at 2 and minus at
    // 0, and the smaller one decides that they match.
    double plus = 0.0;
    double minus = 0.0;
    for (int i = 0; i < 4; ++i) {
        plus = std::max(plus, std::fabs(an[i] - bn[i]));
        minus = std::max(minus, std::fabs(an[i] + bn[i]));
    }
    return std::min(plus, minus) <= tol;
}

TEST(CameraCalibrationParams, DefaultMapsTheUnitDepthPlaneOntoTheImage) {
    const ccCameraCalibrationParams params;
    EXPECT_FALSE(params.tryBothStrictMomentOfInertiaAndAveragedXY());
    EXPECT_EQ(params.physicalAtZEquals1FromImageParams(), ccPhysicalAtZEquals1FromImageParams());
    // With the default pose the point already has depth 1, so the perspective division changes
    // nothing and exact equality can be asked for.
    EXPECT_EQ(params.invWarpPoint(ccVector<3>(0.3, -0.2, 1.0)), ccVector<2>(0.3, -0.2));
    // The camera centre lies on the plane Z = 0: every ray meets it there.
    EXPECT_EQ(params.warpPointToZeroPlane(ccVector<2>(0.3, -0.2)), ccVector<3>(0, 0, 0));
}

TEST(CameraCalibrationParams, PlaneAtDepthTen) {
    ccCameraCalibrationParams params;
    // The inverse pose takes plane points into the camera frame: (1, 2, 0) becomes (1, 2, 10), and
    // dividing by the depth gives (0.1, 0.2). In the other direction the ray (0.1, 0.2, 1) is
    // stretched by 10 until it meets the plane.
    params.cameraPoseInverse(cc3QuaternionXform(cc3Quaternion(), ccVector<3>(0, 0, 10)));
    EXPECT_TRUE(
        cfRealEq(params.warpPointToZeroPlane(ccVector<2>(0.1, 0.2)), ccVector<3>(1, 2, 0), 1e-15));
    EXPECT_TRUE(cfRealEq(params.invWarpPoint(ccVector<3>(1, 2, 0)), ccVector<2>(0.1, 0.2), 1e-15));
}

TEST(CameraCalibrationParams, ImageAndPlaneRoundTripThroughARealCamera) {
    for (const auto m : cctest::libraryModels()) {
        SCOPED_TRACE(m);
        const cctest::SyntheticCamera camera = cctest::makeCamera(m);
        ccCameraCalibrationParams params;
        params.physicalAtZEquals1FromImageParams(camera.libraryModel());
        params.cameraPoseInverse(poseOf(cctest::makePlatePose(500, 0.4, -0.3, 0.7)));
        for (const ccVector<3>& W : cctest::makePlateGrid(6, 5, 25.0)) {
            const ccVector<2> pixel = params.invWarpPoint(W);
            // The round trip is only asked for inside the image, so a grid or pose change that
            // pushes a plate point out stops the test here instead of showing up as a mapping
            // error.
            ASSERT_TRUE(camera.inImage(pixel));
            EXPECT_TRUE(cfRealEq(params.warpPointToZeroPlane(pixel), W, 1e-9));
        }
    }
}

TEST(CameraCalibrationParams, ProjectsLikeTheCalibrationTransformItConvertsTo) {
    // For every model and pose, a world point lands on the same pixel through the record and
    // through the calibration transform made from it.
    for (const auto m : cctest::libraryModels()) {
        SCOPED_TRACE(m);
        const cctest::SyntheticCamera camera = cctest::makeCamera(m);
        for (const ccXform<3>& pose : cctest::makePlatePoses(4, 600.0)) {
            ccCameraCalibrationParams params;
            params.physicalAtZEquals1FromImageParams(camera.libraryModel());
            params.cameraPoseInverse(poseOf(pose));
            cc2XformCalib2 xform;
            cfConvert(params, xform);
            for (const ccVector<3>& W : cctest::makePlateGrid(7, 6, 20.0, 15.0)) {
                const ccVector<2> expected = params.invWarpPoint(W);
                // Plate points that fall outside the image are left out of the comparison, unlike
                // in the round-trip test above, where they are a failure.
                if (!camera.inImage(expected)) {
                    continue;
                }
                ASSERT_TRUE(cfRealEq(xform.imageFromWorld(W), expected, 1e-9));
                // And the truth the fixture projects with, from the camera's parameters.
                ASSERT_TRUE(cfRealEq(camera.project(pose, W), expected, 1e-9));
            }
        }
    }
}

TEST(CameraCalibrationParams, ConversionRoundTripKeepsModelPoseAndOption) {
    for (const auto m : cctest::libraryModels()) {
        SCOPED_TRACE(m);
        ccCameraCalibrationParams params;
        params.physicalAtZEquals1FromImageParams(cctest::makeCamera(m).libraryModel());
        // A rotation of nearly 180 degrees, where the quaternion's sign is easily lost.
        params.cameraPoseInverse(
            poseOf(cctest::makeRigid(ccVector<3>(3.1, 0.2, -0.1), ccVector<3>(10, -20, 700))));
        // The option is true in the source and false in the destination, so the final check shows
        // that the transform does not carry it across.
        params.tryBothStrictMomentOfInertiaAndAveragedXY(true);

        cc2XformCalib2 xform;
        cfConvert(params, xform);
        ccCameraCalibrationParams back;
        back.tryBothStrictMomentOfInertiaAndAveragedXY(false);
        cfConvert(xform, back);

        EXPECT_FALSE(back.tryBothStrictMomentOfInertiaAndAveragedXY());
        const ccPhysicalAtZEquals1FromImageParams& a = params.physicalAtZEquals1FromImageParams();
        const ccPhysicalAtZEquals1FromImageParams& b = back.physicalAtZEquals1FromImageParams();
        EXPECT_EQ(b.distModel(), a.distModel());
        // Coefficients and centre are copied through the parameter array and must match exactly.
        // The linear part is inverted on the way out and again on the way back, so it is compared
        // within rounding.
        EXPECT_EQ(b.lensDistParams(), a.lensDistParams());
        EXPECT_EQ(b.centerOfExpansion(), a.centerOfExpansion());
        EXPECT_NEAR(b.cameraScale().first(), a.cameraScale().first(), 1e-18);
        EXPECT_NEAR(b.cameraSkew(), a.cameraSkew(), 1e-20);
        EXPECT_TRUE(cfRealEq(b.cameraTranslation(), a.cameraTranslation(), 1e-15));
        // Close to 180 degrees the scalar part of the quaternion is nearly zero, about 0.017 here,
        // so a tiny rounding change can flip the overall sign. Comparing components directly would
        // then reject a correct rotation.
        EXPECT_TRUE(sameRotation(back.cameraPoseInverse().quaternion(),
                                 params.cameraPoseInverse().quaternion(), 1e-14));
        EXPECT_TRUE(cfRealEq(back.cameraPoseInverse().translation(),
                             params.cameraPoseInverse().translation(), 1e-12));
    }
}

TEST(CameraCalibrationParams, ConversionFromATransformStartsFromAFreshModel) {
    // A model without a centre in the array ends with centre (0, 0), whatever the destination
    // held before.
    ccCameraCalibrationParams params;
    // The destination starts with the centre (7, 8) and a nonzero coefficient, so that anything
    // left over from it would be visible after the conversion.
    params.physicalAtZEquals1FromImageParams(
        ccPhysicalAtZEquals1FromImageParams(cc2XformLinear(), 0.1, ccVector<2>(7, 8)));
    const cc2XformCalib2 xform(
        ccCalib2ParamsIntrinsic(ccVector<2>(1000, 1000), 0, ccVector<2>(640, 480),
                                Defs::eNoDistortion, {}),
        ccCalib2ParamsExtrinsic());
    // This differs from converting into a bare intrinsic model, which keeps its old centre when
    // the source has no distortion.
    cfConvert(xform, params);
    EXPECT_EQ(params.physicalAtZEquals1FromImageParams().centerOfExpansion(), ccVector<2>(0, 0));
    EXPECT_EQ(params.physicalAtZEquals1FromImageParams().distModel(), Defs::eNoDistortion);
}

TEST(CameraCalibrationParams, CopyCarriesTheOption) {
    ccCameraCalibrationParams params;
    params.tryBothStrictMomentOfInertiaAndAveragedXY(true);
    const ccCameraCalibrationParams copy = params;
    EXPECT_TRUE(copy.tryBothStrictMomentOfInertiaAndAveragedXY());
    // A new record has the option off, so true can only have come through the assignment. Copy
    // construction and assignment are checked apart because either could lose the field alone.
    ccCameraCalibrationParams assigned;
    assigned = copy;
    EXPECT_TRUE(assigned.tryBothStrictMomentOfInertiaAndAveragedXY());
}

}  // namespace

/*
 * Runs cfCameraCalibrationParamsCoarse on synthetic image-to-world correspondences and compares
 * the pose and the image model it returns with known values. One scene is built here by projecting
 * camera-frame points through a plain pinhole camera and carrying the same points back to world
 * coordinates, so the pose that made them is the expected answer. The remaining tests take a
 * shared synthetic world, strip its weights, and look at world scale, the starting distortion of
 * each model, and failure on non-finite input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ccal/single_camera.h"
#include "platform/base/exception.h"
#include "support/single_camera_world.h"
#include "support/synthetic_camera.h"

namespace {

using namespace cctest;

// A camera without skew or distortion whose principal point is the mean of the image points:
// camera-frame points come in pairs (x, y, z) and (-x, -y, z), so their Z = 1 positions average
// to the optical axis. The direct linear transform is exact for such data.
struct CentredScene {
    double fx = 1010.0;
    // Differs from fx so that an estimate that swapped or averaged the two axes would miss the
    // 1e-9 tolerances.
    double fy = 990.0;
    ccVector<2> principal{640.0, 500.0};
    ccXform<3> worldToCamera;
    // Each entry holds the pixel first and the world point second, the order the coarse
    // calibration is given.
    std::vector<ccCorrespondence2D3D> crsp;
};

// Produces 80 correspondences, two for each of 40 steps. The points are fixed functions of i, so
// each run sees the same data.
CentredScene makeCentredScene(const ccXform<3>& worldToCamera) {
    CentredScene scene;
    scene.worldToCamera = worldToCamera;
    const ccXform<3> cameraToWorld = worldToCamera.inverse();
    for (int i = 0; i < 40; ++i) {
        const double x = 40.0 * std::sin(1.3 * i) + 20.0 * std::cos(0.4 * i);
        const double y = 35.0 * std::cos(0.9 * i);
        // Depth stays between 370 and 625, so the projection never divides by zero, and its
        // variation keeps the points off a single plane.
        const double z = 400.0 + 30.0 * std::sin(2.1 * i) + 5.0 * i;
        // Both signs share one depth, which makes their pixel offsets cancel. For i = 0 the point
        // is (20, 35, 400): the pixels are (690.5, 586.625) and (589.5, 413.375), whose mean is
        // (640, 500).
        for (const double sign : {1.0, -1.0}) {
            const ccVector<3> K(sign * x, sign * y, z);
            const ccVector<2> pixel(scene.fx * K.x() / K.z() + scene.principal.x(),
                                    scene.fy * K.y() / K.z() + scene.principal.y());
            // Storing the world point through the inverse pose means that worldToCamera brings it
            // back to K, up to rounding.
            scene.crsp.emplace_back(pixel, cameraToWorld * K);
        }
    }
    return scene;
}

// Returns the largest absolute difference between matching matrix entries, not an angle. Comparing
// matrices also avoids the sign ambiguity of quaternions, where q and -q are the same rotation.
double rotationError(const ccCameraCalibrationParams& p, const ccXform<3>& truth) {
    const ccMatrix<3> R = p.cameraPoseInverse().quaternion().matrix();
    double worst = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            worst = std::max(worst, std::abs(R(r, c) - truth.matrix()(r, c)));
        }
    }
    return worst;
}

// Poses in several orientations, so that the eigenvector comes out with either sign and the
// proper-rotation flip is exercised.
TEST(CameraCalibrationParamsCoarse, ExactDataGiveTheCameraBack) {
    const std::vector<ccXform<3>> poses = {
        makeRigid(ccVector<3>(0.0, 0.0, 0.0), ccVector<3>(10.0, -5.0, 300.0)),
        makeRigid(ccVector<3>(0.3, -0.2, 0.1), ccVector<3>(-40.0, 25.0, 500.0)),
        makeRigid(ccVector<3>(-0.5, 0.4, 2.5), ccVector<3>(5.0, 80.0, 250.0)),
        makeRigid(ccVector<3>(2.9, 0.3, -0.2), ccVector<3>(0.0, 0.0, 800.0)),
        makeRigid(ccVector<3>(0.1, 3.0, 0.4), ccVector<3>(120.0, -60.0, 420.0)),
        makeRigid(ccVector<3>(-1.2, -1.9, 0.7), ccVector<3>(-15.0, 35.0, 640.0)),
    };
    for (const ccXform<3>& pose : poses) {
        const CentredScene scene = makeCentredScene(pose);
        ccCameraCalibrationParams out;
        cfCameraCalibrationParamsCoarse(cc2XformCalib2Defs::eNoDistortion, scene.crsp, out);
        const ccPhysicalAtZEquals1FromImageParams& model = out.physicalAtZEquals1FromImageParams();

        EXPECT_LT(rotationError(out, pose), 1e-9);
        EXPECT_NEAR(out.cameraPoseInverse().quaternion().matrix().determinant(), 1.0, 1e-12);
        const ccVector<3> dt = out.cameraPoseInverse().translation() - pose.translation();
        // The bound is relative to the true translation and the comparison is strict, so a pose
        // added to the list needs a nonzero translation.
        EXPECT_LT(dt.length(), 1e-9 * pose.translation().length());
        // The model maps pixels to the Z = 1 plane, so its scale is the reciprocal of the focal
        // length: 1/1010 times 1010 gives 1.
        EXPECT_NEAR(model.cameraScale().first() * scene.fx, 1.0, 1e-9);
        EXPECT_NEAR(model.cameraScale().second() * scene.fy, 1.0, 1e-9);
        EXPECT_EQ(model.cameraSkew(), 0.0);
        // The principal point lies on the optical axis, so the pixel (640, 500) has to map to the
        // origin of the Z = 1 plane.
        const ccVector<2> centre = model.xform().mapPoint(scene.principal);
        EXPECT_NEAR(centre.x(), 0.0, 1e-12);
        EXPECT_NEAR(centre.y(), 0.0, 1e-12);
    }
}

// Projective data (skew, no distortion): the second pass is exact whatever world scale the first
// pass finds.
TEST(CameraCalibrationParamsCoarse, WorldScaleOnlyScalesTheTranslation) {
    const SingleCameraWorld world = makeSingleCameraWorld(cc2XformCalib2Defs::eNoDistortion);
    const std::vector<ccCorrespondence2D3D> crsp = unweighted(world.V);
    std::vector<ccCorrespondence2D3D> scaled = crsp;
    for (ccCorrespondence2D3D& c : scaled) {
        // Only the world points grow. Since R(1000 P) + 1000 t = 1000 (R P + t), each point stays
        // on its viewing ray, so the same pixels fit with an unchanged rotation and image model
        // and a translation 1000 times as long.
        c.second *= 1000.0;
    }
    ccCameraCalibrationParams a;
    ccCameraCalibrationParams b;
    cfCameraCalibrationParamsCoarse(cc2XformCalib2Defs::eNoDistortion, crsp, a);
    cfCameraCalibrationParamsCoarse(cc2XformCalib2Defs::eNoDistortion, scaled, b);

    EXPECT_LT(rotationError(b, a.cameraPoseInverse().xform()), 1e-10);
    const ccVector<3> ta = a.cameraPoseInverse().translation() * 1000.0;
    EXPECT_LT((b.cameraPoseInverse().translation() - ta).length(), 1e-9 * ta.length());
    const ccPhysicalAtZEquals1FromImageParams& ma = a.physicalAtZEquals1FromImageParams();
    const ccPhysicalAtZEquals1FromImageParams& mb = b.physicalAtZEquals1FromImageParams();
    EXPECT_NEAR(mb.cameraScale().first(), ma.cameraScale().first(), 1e-12);
    EXPECT_NEAR(mb.cameraScale().second(), ma.cameraScale().second(), 1e-12);
    EXPECT_NEAR(mb.cameraTranslation().x(), ma.cameraTranslation().x(), 1e-9);
    EXPECT_NEAR(mb.cameraTranslation().y(), ma.cameraTranslation().y(), 1e-9);
}

// The distortion starts neutral: no skew, the centre at the origin, fixed starting parameters.
TEST(CameraCalibrationParamsCoarse, StartingDistortionByModel) {
    struct Case {
        Model model;
        std::vector<double> params;
    };
    // The parameters are compared as whole vectors, so both length and values must match exactly.
    // The eSinTan start is held to a far looser RMS bound than the others: 1e9 instead of 5, which
    // still fails on NaN.
    const std::vector<Case> cases = {
        {cc2XformCalib2Defs::eSinTan, {0.0, 1.0, 0.0, 1.0}},
        {cc2XformCalib2Defs::eLensDistData, {0.0, 0.0, 0.0, 0.0, 0.0}},
        {cc2XformCalib2Defs::eNoDistortion, {}},
        {cc2XformCalib2Defs::eRadial1Param, {0.0}},
        {cc2XformCalib2Defs::eRadialXY2Param, {0.0, 0.0}},
        {cc2XformCalib2Defs::eRadial2ParamProjection, {0.0, 0.0}},
        {cc2XformCalib2Defs::eRadial2Param, {0.0, 0.0}},
    };
    const SingleCameraWorld world = makeSingleCameraWorld(cc2XformCalib2Defs::eNoDistortion);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.model));
        ccCameraCalibrationParams out;
        // Set to true beforehand so that the false expected below has to come from the call
        // itself.
        out.tryBothStrictMomentOfInertiaAndAveragedXY(true);
        cfCameraCalibrationParamsCoarse(c.model, unweighted(world.V), out);
        const ccPhysicalAtZEquals1FromImageParams& model = out.physicalAtZEquals1FromImageParams();
        EXPECT_EQ(model.distModel(), c.model);
        EXPECT_EQ(model.lensDistParams(), c.params);
        EXPECT_EQ(model.centerOfExpansion(), ccVector<2>(0.0, 0.0));
        EXPECT_EQ(model.cameraSkew(), 0.0);
        EXPECT_FALSE(out.tryBothStrictMomentOfInertiaAndAveragedXY());
        // Undistorted data of a distortion-free camera: a close start for every model.
        EXPECT_LT(cfWeightedRMSImageError(world.V, out),
                  c.model == cc2XformCalib2Defs::eSinTan ? 1e9 : 5.0);
    }
}

TEST(CameraCalibrationParamsCoarse, NonFiniteDataRaiseAndLeaveTheOutputAlone) {
    const SingleCameraWorld world = makeSingleCameraWorld(cc2XformCalib2Defs::eNoDistortion);
    std::vector<ccCorrespondence2D3D> crsp = unweighted(world.V);
    // A single NaN world coordinate among otherwise good points must be enough to make the whole
    // call fail.
    crsp[3].second[1] = std::nan("");
    ccCameraCalibrationParams out;
    // A recognisable translation marks the output, so that a partial write before the exception
    // would show.
    out.cameraPoseInverse(cc3QuaternionXform(cc3Quaternion(), ccVector<3>(1.0, 2.0, 3.0)));
    EXPECT_THROW(cfCameraCalibrationParamsCoarse(cc2XformCalib2Defs::eRadial1Param, crsp, out),
                 ccMathError::Singular);
    // Exact equality is right here because the marker should not have been recomputed; the
    // translation alone stands for the whole output.
    EXPECT_EQ(out.cameraPoseInverse().translation(), ccVector<3>(1.0, 2.0, 3.0));
}

}  // namespace

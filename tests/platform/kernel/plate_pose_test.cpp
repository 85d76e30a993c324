// The kernel's plate pose from several calibrated cameras.

#include "platform/kernel/plate_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/base/exception.h"
#include "platform/base/status.h"
#include "platform/core/calib2.h"
#include "platform/core/kernel_conversions.h"
#include "support/planar_views.h"
#include "support/synthetic_camera.h"

namespace {

// Two calibrated cameras and a plate seen by both, as kernel containers.
struct Scene {
    std::vector<cctest::SyntheticCamera> cameras;
    std::vector<cc2XformCalib2> calibs;
    // Must be set before addCamera is called, which uses it to generate the observations.
    ccXform<3> plateToWorld;
    // cams and sets run in parallel: entry i of sets holds what camera i sees.
    cstd_vector_c3d_cameraCalib cams{};
    cstd_vector_c3d_pointSet2D3D sets{};

    Scene() {
        // EXPECT is used because the fatal ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(cstd_vector_c3d_cameraCalib_construct(&cams, 0), 0);
        EXPECT_EQ(cstd_vector_c3d_pointSet2D3D_construct(&sets, 0), 0);
    }
    ~Scene() {
        cstd_vector_c3d_cameraCalib_destruct(&cams);
        cstd_vector_c3d_pointSet2D3D_destruct(&sets);
    }
    // The destructor releases the kernel containers by hand, so a copied Scene would release the
    // same storage twice.
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Adds a camera and what it sees of `plate` (the first `keep` points; 0: all).
    void addCamera(const cctest::SyntheticCamera& camera, const ccXform<3>& worldToCamera,
                   const std::vector<ccVector<3>>& plate, size_t keep = 0, double noisePx = 0.0,
                   cctest::GaussianNoise* noise = nullptr) {
        cameras.push_back(camera);
        calibs.emplace_back(camera.intrinsic(), ccCalib2ParamsExtrinsic(worldToCamera));
        c3d_cameraCalib cam;
        ASSERT_EQ(c3d_cameraCalib_construct(&cam), 0);
        // The region starts at 0, 0 and spans the full width and height, so the whole image is
        // used.
        ASSERT_EQ(c3d_cameraCalib_setCalib2RoiRaw2D(&cam, &calibs.back().kernelRecord(), 0, 0,
                                                    camera.width, camera.height),
                  0);
        ASSERT_EQ(cstd_vector_c3d_cameraCalib_pushBack(&cams, &cam), 0);
        c3d_cameraCalib_destruct(&cam);

        c3d_pointSet2D3D set;
        ASSERT_EQ(c3d_pointSet2D3D_construct(&set), 0);
        // Transforms compose from right to left: plate to world, then world to camera, which gives
        // the plate pose in this camera.
        std::vector<ccCrspPairWeighted> seen =
            cctest::observePlate(camera, worldToCamera * plateToWorld, plate, noisePx, noise);
        // keep must not exceed the number of points seen, since resize would otherwise append
        // default-made pairs.
        if (keep > 0) {
            seen.resize(keep);
        }
        for (const ccCrspPairWeighted& c : seen) {
            const cmath_vect u = cfToKernel(c.image());
            const cmath_vect3 P = cfToKernel(c.physical3D());
            ASSERT_EQ(cstd_vector_cmath_vect_pushBack(&set.image, &u), 0);
            ASSERT_EQ(cstd_vector_cmath_vect3_pushBack(&set.physical, &P), 0);
        }
        // Every point gets weight 1. The weights must be as many as the points; the kernel refuses
        // a set where they differ, as FailuresHaveTheirStatuses checks.
        ASSERT_EQ(cstd_vectord_resizeFill(&set.weights, seen.size(), 1.0), 0);
        ASSERT_EQ(cstd_vector_c3d_pointSet2D3D_pushBack(&sets, &set), 0);
        c3d_pointSet2D3D_destruct(&set);
    }

    // Converts the start to the kernel's rigid form, runs the fit and converts the answer back.
    // The result is written even when the fit fails, so callers must look at the returned status
    // before using it. The checks inside are EXPECT because ASSERT needs a function returning
    // void.
    int32_t run(const ccXform<3>& start, ccXform<3>* result, c3d_computePhys3DResult* record) {
        cmath_xform3Rigid s;
        cmath_xform3Rigid r;
        cmath_xform3Rigid_construct(&s);
        cmath_xform3Rigid_construct(&r);
        const cmath_xform3Linear linear = cfToKernel(start);
        EXPECT_EQ(cmath_xform3Rigid_setXform3Linear(&s, &linear), 0);
        const int32_t status = c3d_computePhys3DFromModel3DUsingPointsRaw2DInternal_(
            &cams, &sets, 1, &s, &r, record, nullptr);
        cmath_xform3Linear out;
        EXPECT_EQ(cmath_xform3Rigid_getXform3Linear(&r, &out), 0);
        *result = cfFromKernel(out);
        return status;
    }
};

// The first camera of a scene gets the default world-to-camera transform, so this is also the
// plate's pose in that camera, 680 in front of it.
const ccXform<3> kPlate =
    cctest::makeRigid(ccVector<3>(0.35, -0.2, 0.15), ccVector<3>(30.0, -25.0, 680.0));

// World-to-camera transform for the cameras added after the first one in the refinement test.
ccXform<3> rightCamera() {
    return cctest::makeRigid(ccVector<3>(0.0, -0.3, 0.02), ccVector<3>(200.0, 5.0, 10.0));
}

// From a start a few degrees and centimetres off, the fit returns the plate's pose.
TEST(PlatePose, RefinesToThePoseEveryCameraSees) {
    // Taken before the inner block opens. The block ends the Scene's life, and so runs its
    // destructor, before the count is compared again.
    const int64_t live = cstd_vector_liveCount();
    {
        Scene scene;
        scene.plateToWorld = kPlate;
        const std::vector<ccVector<3>> plate = cctest::makePlate(cctest::PlateShape::eStepped);
        scene.addCamera(cctest::makeCamera(cc2XformCalib2Defs::eRadial1Param), ccXform<3>(), plate);
        scene.addCamera(cctest::makeCamera(cc2XformCalib2Defs::eSinTan), rightCamera(), plate);
        // A third camera that sees nothing (its point set emptied): an empty set is legal.
        scene.addCamera(cctest::makeCamera(cc2XformCalib2Defs::eRadial2Param), rightCamera(),
                        plate);
        // Shrinking drops the third set and growing appends a fresh empty one, so there is still
        // one set per camera.
        cstd_vector_c3d_pointSet2D3D_resize(&scene.sets, 2);
        cstd_vector_c3d_pointSet2D3D_resize(&scene.sets, 3);

        // The offset multiplies from the left, so it moves the plate in world coordinates, away
        // from the true pose.
        const ccXform<3> start =
            cctest::makeRigid(ccVector<3>(0.05, 0.03, -0.04), ccVector<3>(20.0, -10.0, 30.0)) *
            kPlate;
        ccXform<3> result;
        c3d_computePhys3DResult record{};
        ASSERT_EQ(scene.run(start, &result, &record), 0);
        EXPECT_LT(cctest::poseError(result, kPlate), 1e-9);
        // Shows that the start really was wrong by more than 1; without this, a fit that did
        // nothing could pass from a start that was already good.
        EXPECT_GT(record.initialRms, 1.0);
        EXPECT_LT(record.residual, 1e-7);
        EXPECT_GT(record.iterations, 0);
        EXPECT_GT(record.observations, 100);
    }
    EXPECT_EQ(cstd_vector_liveCount(), live);  // every container released
}

// A start that puts the plate behind a camera still improves, but keeps its penalty: the
// residual tells the callers which start to keep.
TEST(PlatePose, ResidualRanksStartsBehindTheCamera) {
    // One camera and one flat plate, fitted from two starts: the true pose and the default
    // transform.
    Scene scene;
    scene.plateToWorld = kPlate;
    const std::vector<ccVector<3>> plate = cctest::makePlate(cctest::PlateShape::eFlat);
    scene.addCamera(cctest::makeCamera(cc2XformCalib2Defs::eRadial1Param), ccXform<3>(), plate);
    ccXform<3> good;
    ccXform<3> bad;
    c3d_computePhys3DResult fromTruth{};
    c3d_computePhys3DResult fromIdentity{};
    ASSERT_EQ(scene.run(kPlate, &good, &fromTruth), 0);
    // The poor start also returns status 0. Success alone therefore does not mark a good pose, and
    // a caller trying several starts has to compare residuals.
    ASSERT_EQ(scene.run(ccXform<3>(), &bad, &fromIdentity), 0);
    EXPECT_LT(fromTruth.residual, fromIdentity.residual);
    // Equality is allowed: the fit may fail to improve on its start but must not end up worse.
    EXPECT_LE(fromIdentity.residual, fromIdentity.initialRms);
}

// Observations that cannot fix a pose fail with the plate-pose status, which raises the
// exception numbered 0x1000AD28; malformed calls are invalid arguments.
TEST(PlatePose, FailuresHaveTheirStatuses) {
    const std::vector<ccVector<3>> plate = cctest::makePlate(cctest::PlateShape::eFlat);
    std::vector<ccVector<3>> line;
    for (const ccVector<3>& p : plate) {
        // The exact comparison keeps the points whose y is identical to the first point's, which
        // gives a line parallel to the x axis. The first point itself is among them.
        if (p.y() == plate[0].y()) {
            line.push_back(p);
        }
    }
    const cctest::SyntheticCamera camera = cctest::makeCamera(cc2XformCalib2Defs::eRadial1Param);
    ccXform<3> result;
    c3d_computePhys3DResult record{};
    {
        Scene two;
        two.plateToWorld = kPlate;
        // Two points give 4 image coordinates for the 6 unknowns of a pose. The start is the true
        // pose, so the failure comes from the observations and not from a bad start.
        two.addCamera(camera, ccXform<3>(), plate, 2);
        EXPECT_EQ(two.run(kPlate, &result, &record), CSYS_STATUS_PLATE_POSE_FAILED);
    }
    {
        Scene collinear;
        collinear.plateToWorld = kPlate;
        // More points do not help here: a turn about their common line leaves them all in place.
        collinear.addCamera(camera, ccXform<3>(), line);
        EXPECT_EQ(collinear.run(kPlate, &result, &record), CSYS_STATUS_PLATE_POSE_FAILED);
    }
    {
        // Empty containers are a well-formed call that lacks data, so this is a pose failure; the
        // null camera list further down is an invalid argument.
        Scene none;  // no camera at all
        EXPECT_EQ(none.run(kPlate, &result, &record), CSYS_STATUS_PLATE_POSE_FAILED);
    }
    // ADD_FAILURE is reached only when nothing is thrown. An exception of another type passes this
    // handler and is reported by the test framework.
    try {
        cfThrowExceptionOnFailure(CSYS_STATUS_PLATE_POSE_FAILED);
        ADD_FAILURE() << "no exception";
    } catch (const ccPlatePoseFailure& e) {
        EXPECT_EQ(e.errorNumber(), 0x1000AD28);
    }

    Scene scene;
    scene.plateToWorld = kPlate;
    scene.addCamera(camera, ccXform<3>(), plate);
    cmath_xform3Rigid start;
    cmath_xform3Rigid out;
    cmath_xform3Rigid_construct(&start);
    cmath_xform3Rigid_construct(&out);
    // run passes 1 as the third argument; here 2 is refused.
    EXPECT_EQ(c3d_computePhys3DFromModel3DUsingPointsRaw2DInternal_(&scene.cams, &scene.sets, 2,
                                                                    &start, &out, &record, nullptr),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(c3d_computePhys3DFromModel3DUsingPointsRaw2DInternal_(nullptr, &scene.sets, 1, &start,
                                                                    &out, &record, nullptr),
              CSYS_STATUS_INVALID_ARGUMENT);
    // A point set whose weights do not match its points.
    c3d_pointSet2D3D* sets = nullptr;
    // Gives a pointer into the container's own storage, so the edit below changes the scene in
    // place. Resizing scene.sets may move that storage, so the pointer must not be used after
    // that.
    ASSERT_EQ(cstd_vector_c3d_pointSet2D3D_getBegin(&scene.sets, &sets), 0);
    // Leaves 3 weights for a plate with more points than that.
    cstd_vectord_resizeFill(&sets[0].weights, 3, 1.0);
    EXPECT_EQ(c3d_computePhys3DFromModel3DUsingPointsRaw2DInternal_(&scene.cams, &scene.sets, 1,
                                                                    &start, &out, &record, nullptr),
              CSYS_STATUS_INVALID_ARGUMENT);
    // A camera whose calibration was never set.
    cstd_vector_c3d_cameraCalib_resize(&scene.cams, 2);
    cstd_vector_c3d_pointSet2D3D_resize(&scene.sets, 2);
    EXPECT_EQ(c3d_computePhys3DFromModel3DUsingPointsRaw2DInternal_(&scene.cams, &scene.sets, 1,
                                                                    &start, &out, &record, nullptr),
              CSYS_STATUS_INVALID_ARGUMENT);
}

}  // namespace

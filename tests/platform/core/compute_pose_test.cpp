// The pose of a point set seen by one or several calibrated cameras.

#include "platform/core/compute_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/base/exception.h"
#include "support/planar_views.h"
#include "support/synthetic_camera.h"

namespace {

using cctest::PlateShape;

// A rig of calibrated cameras and a model of two plates in one frame (a non-planar point set).
struct Rig {
    // The first three vectors run in parallel: index i is the same camera in each, and observe
    // relies on that.
    std::vector<cctest::SyntheticCamera> cameras;
    std::vector<ccXform<3>> worldToCamera;
    std::vector<ccPtrHandle_const<cc2XformCalib2>> calibs;
    std::vector<ccVector<3>> model;
    // The pose that the tests try to recover from the image positions.
    ccXform<3> modelToWorld;
};

Rig makeRig(int cameras) {
    Rig rig;
    // The models are used in turn, so a rig of three cameras has one of each and the joint fit has
    // to handle different distortions together.
    const cc2XformCalib2Defs::ccCalib2DistortionModel models[3] = {
        cc2XformCalib2Defs::eRadial1Param, cc2XformCalib2Defs::eSinTan,
        cc2XformCalib2Defs::eRadial2Param};
    // Camera 0 has zero angles and zero shift, so its frame is the world frame. Camera 2 is turned
    // by -0.5 about y and shifted by 300.
    for (int i = 0; i < cameras; ++i) {
        rig.cameras.push_back(cctest::makeCamera(models[i % 3]));
        // Cameras on a line along world x, turned towards the model.
        rig.worldToCamera.push_back(
            cctest::makeRigid(ccVector<3>(0.0, -0.25 * i, 0.0), ccVector<3>(150.0 * i, 0.0, 0.0)));
        // The rig holds handles to const calibrations, so each one is filled through the plain
        // pointer before it goes into its handle.
        auto* cal = new cc2XformCalib2();
        cal->init(rig.cameras.back().intrinsic(),
                  ccCalib2ParamsExtrinsic(rig.worldToCamera.back()));
        rig.calibs.emplace_back(cal);
    }
    // Each grid point enters twice: once as it is, and once tilted by 0.6 rad about x and shifted
    // by 60 along z. The two plates alternate in the list, so even a short run of neighbours holds
    // points of both.
    for (const ccVector<3>& p : cctest::makePlateGrid(8, 6, 40.0)) {
        rig.model.push_back(p);
        rig.model.push_back(cctest::makeRigid(ccVector<3>(0.6, 0.0, 0.0), ccVector<3>(0, 0, 60)) *
                            p);
    }
    rig.modelToWorld =
        cctest::makeRigid(ccVector<3>(0.3, 0.2, 0.1), ccVector<3>(40.0, -20.0, 700.0));
    return rig;
}

// What camera i sees of the model: its image positions and model points.
void observe(const Rig& rig, size_t i, double noisePx, cctest::GaussianNoise* noise,
             std::vector<ccVector<2>>* images, std::vector<ccVector<3>>* points) {
    // The right operand applies first: model to world by the pose, then world to camera i.
    const ccXform<3> modelToCamera = rig.worldToCamera[i] * rig.modelToWorld;
    for (const ccVector<3>& p : rig.model) {
        ccVector<2> pixel = rig.cameras[i].project(modelToCamera, p);
        // Visibility is decided on the exact pixel, before noise, so noise does not change which
        // points are kept. A skipped point goes into neither list, which keeps image and model
        // positions paired by index.
        if (!rig.cameras[i].inImage(pixel)) {
            continue;
        }
        // Without a noise source the exact projection is stored and noisePx has no effect.
        if (noise != nullptr) {
            pixel += noise->next2(noisePx);
        }
        images->push_back(pixel);
        points->push_back(p);
    }
}

TEST(ComputePose, ExactObservationsGiveThePoseBack) {
    for (int cameras : {1, 3}) {
        const Rig rig = makeRig(cameras);
        std::vector<std::vector<ccVector<2>>> images(cameras);
        std::vector<std::vector<ccVector<3>>> points(cameras);
        for (int i = 0; i < cameras; ++i) {
            observe(rig, i, 0.0, nullptr, &images[i], &points[i]);
        }
        cc3DComputePoseResult result;
        cf3DComputePose(images, rig.calibs, points, cc3DComputePoseParams(), result);
        // With exact pixels nothing but rounding separates the result from the true pose, hence
        // the tight bounds on both the pose and the residual.
        EXPECT_LT(cctest::poseError(result.pose(), rig.modelToWorld), 1e-9) << cameras;
        EXPECT_LT(result.rms(), 1e-7);
    }
}

// One camera with the identity extrinsic: the result is the camera's own pose fit, used as the
// world -> camera transform; a camera that sees nothing takes no part.
TEST(ComputePose, OneCameraIsItsPoseFitAndEmptyListsAreLegal) {
    Rig rig = makeRig(1);
    // With world and camera frame the same, the fitted model-to-world pose can be compared
    // directly with the camera's own model-to-camera fit.
    rig.worldToCamera[0] = ccXform<3>();
    auto* cal = new cc2XformCalib2();
    cal->init(rig.cameras[0].intrinsic(), ccCalib2ParamsExtrinsic());
    rig.calibs[0] = ccPtrHandle_const<cc2XformCalib2>(cal);
    cctest::GaussianNoise noise(5);
    std::vector<std::vector<ccVector<2>>> images(2);
    std::vector<std::vector<ccVector<3>>> points(2);
    observe(rig, 0, 0.1, &noise, &images[0], &points[0]);
    // The handle is added so that calibs has two entries like images and points; vectors of
    // different lengths are refused. The empty lists at index 1 must then neither fail nor shift
    // the result.
    rig.calibs.push_back(rig.calibs[0]);  // a second camera with no observations

    cc3DComputePoseResult result;
    cf3DComputePose(images, rig.calibs, points, cc3DComputePoseParams(), result);
    std::vector<ccCrspPairWeighted> crsp;
    for (size_t j = 0; j < images[0].size(); ++j) {
        // Equal weights of 1 make the single-camera fit minimise the same plain sum of squares as
        // the joint fit.
        crsp.emplace_back(images[0][j], points[0][j], 1.0);
    }
    const ccXform<3> single = cal->extrinsicXform(crsp);
    EXPECT_LT(cctest::poseError(result.pose(), single), 1e-9);
    EXPECT_LT(cctest::poseError(result.pose(), rig.modelToWorld), 1e-3);
    // The residual is counted per point and not per coordinate: noise of 0.1 px in x and in y
    // gives about 0.1 x 1.414 = 0.141 px. The margin of 0.03 covers the scatter of a finite
    // sample.
    EXPECT_NEAR(result.rms(), 0.1 * std::sqrt(2.0), 0.03);
}

// Noise on three cameras: every camera pulls, and the joint pose is the least-squares one.
TEST(ComputePose, NoisyRigIsNoWorseThanTheTruth) {
    const Rig rig = makeRig(3);
    cctest::GaussianNoise noise(11);
    std::vector<std::vector<ccVector<2>>> images(3);
    std::vector<std::vector<ccVector<3>>> points(3);
    for (size_t i = 0; i < 3; ++i) {
        observe(rig, i, 0.2, &noise, &images[i], &points[i]);
    }
    cc3DComputePoseResult result;
    cf3DComputePose(images, rig.calibs, points, cc3DComputePoseParams(), result);
    // Both sums use the same noisy pixels, one with the fitted pose and one with the true pose.
    double fitted = 0.0;
    double truth = 0.0;
    size_t n = 0;
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < images[i].size(); ++j) {
            const ccVector<3> P = points[i][j];
            fitted +=
                (rig.calibs[i]->imageFromWorld(result.pose() * P) - images[i][j]).squaredLength();
            truth += (rig.calibs[i]->imageFromWorld(rig.modelToWorld * P) - images[i][j])
                         .squaredLength();
            ++n;
        }
    }
    // A least-squares pose has the smallest sum of all poses, the true one included, so noise can
    // only push the fitted sum below the true one. A larger sum would mean that the fit stopped
    // early or left out a camera.
    EXPECT_LE(fitted, truth);
    // n counts points over all the cameras, so the reported rms must be one pooled value and not
    // an average of values per camera.
    EXPECT_NEAR(result.rms(), std::sqrt(fitted / n), 1e-9);
    EXPECT_LT(cctest::poseError(result.pose(), rig.modelToWorld), 1e-3);
}

// Gross outliers in the start camera's observations (10 % of 5 to 50 px, and one wrong match
// 1000 px off): the start leaves them out, and the joint fit, which stays least squares on
// every observation, ends where the plain fit ends, at the least-squares pose of all points.
TEST(ComputePose, GrossOutliersLeaveTheLeastSquaresPose) {
    const Rig rig = makeRig(1);
    cctest::GaussianNoise noise(5);
    std::vector<std::vector<ccVector<2>>> images(1);
    std::vector<std::vector<ccVector<3>>> points(1);
    observe(rig, 0, 0.1, &noise, &images[0], &points[0]);
    // The steps of 37 spread the outliers over the list. Sizes run 5, 12.5, 20 and so on up to 50
    // px and then repeat, while the angle keeps turning, so the errors do not all pull in one
    // direction. For k = 3 the shift is 5 + 45 x 3 / 6 = 27.5 px.
    for (size_t k = 0; k < images[0].size() / 10; ++k) {
        const size_t i = (37 * k + 11) % images[0].size();
        const double size = 5.0 + 45.0 * static_cast<double>(k % 7) / 6.0;
        const double angle = 2.399963 * static_cast<double>(k);
        images[0][i] += ccVector<2>(size * std::cos(angle), size * std::sin(angle));
    }
    images[0][3] += ccVector<2>(1000.0, 0.0);
    cc3DComputePoseResult result;
    cf3DComputePose(images, rig.calibs, points, cc3DComputePoseParams(), result);
    std::vector<ccCrspPairWeighted> crsp;
    for (size_t j = 0; j < images[0].size(); ++j) {
        crsp.emplace_back(images[0][j], points[0][j], 1.0);
    }
    // The single-camera fit gives model to camera; the inverse of world to camera, applied after
    // it, turns that into model to world, the form of the joint result.
    const ccXform<3> leastSquares =
        rig.worldToCamera[0].inverse() * rig.calibs[0]->extrinsicXform(crsp);
    EXPECT_LT(cctest::poseError(result.pose(), leastSquares), 1e-6);
}

TEST(ComputePose, RejectsInputThatDeterminesNoPose) {
    // Two cameras with exact observations form a valid input, and each case below spoils one
    // aspect of it, so the refusal can be traced to that aspect.
    const Rig rig = makeRig(2);
    std::vector<std::vector<ccVector<2>>> images(2);
    std::vector<std::vector<ccVector<3>>> points(2);
    for (size_t i = 0; i < 2; ++i) {
        observe(rig, i, 0.0, nullptr, &images[i], &points[i]);
    }
    const cc3DComputePoseParams params;
    struct Case {
        const char* name;
        std::vector<std::vector<ccVector<2>>> images;
        std::vector<ccPtrHandle_const<cc2XformCalib2>> calibs;
        std::vector<std::vector<ccVector<3>>> points;
    };
    std::vector<std::vector<ccVector<2>>> shortImages = images;
    // Camera 1 now has one image position fewer than model points, while the outer vectors still
    // have equal lengths.
    shortImages[1].pop_back();
    // An empty list for a camera is legal, as shown above, so what must be refused here is the
    // total of three points.
    std::vector<std::vector<ccVector<2>>> fewImages = {{images[0][0], images[0][1], images[0][2]},
                                                       {}};
    std::vector<std::vector<ccVector<3>>> fewPoints = {{points[0][0], points[0][1], points[0][2]},
                                                       {}};
    std::vector<std::vector<ccVector<3>>> linePoints = points;
    for (auto& list : linePoints) {
        for (ccVector<3>& p : list) {
            // With y and z set to 0 the model lies on the x axis, and turning it about that axis
            // changes no pixel, so one angle stays undetermined.
            p = ccVector<3>(p.x(), 0.0, 0.0);
        }
    }
    std::vector<std::vector<ccVector<2>>> nanImages = images;
    nanImages[0][0] = ccVector<2>(std::nan(""), 0.0);
    const std::vector<Case> cases = {
        {"no camera", {}, {}, {}},
        {"vectors of different lengths", images, {rig.calibs[0]}, points},
        {"lists of different lengths", shortImages, rig.calibs, points},
        {"null handle", images, {rig.calibs[0], nullptr}, points},
        {"three observations", fewImages, rig.calibs, fewPoints},
        {"collinear model", images, rig.calibs, linePoints},
        {"non-finite", nanImages, rig.calibs, points},
    };
    for (const Case& c : cases) {
        cc3DComputePoseResult result;
        // An rms cannot be negative, so -1 marks a result that was not written. It must still be
        // there after the exception: a failed call leaves the result alone.
        result.rms(-1.0);
        EXPECT_THROW(cf3DComputePose(c.images, c.calibs, c.points, params, result), ccException)
            << c.name;
        EXPECT_EQ(result.rms(), -1.0) << c.name;
    }
}

}  // namespace

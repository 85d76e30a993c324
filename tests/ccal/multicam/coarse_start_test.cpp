// The starts of the multi-camera calibration on exact data that a poor start once turned into a
// wrong answer without an error: the calibration must give the camera back.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "ccal/multicamera.h"
#include "ccal/multiplate/multiplate_coarse.h"
#include "platform/core/random.h"
#include "support/multiplate_world.h"
#include "support/synthetic_camera.h"

namespace {

using Defs = cc2XformCalib2Defs;

// The rotation Rz(rz) Ry(ry) Rx(rx): tilts about x and y, then a turn about the optical axis.
ccMatrix<3> eulerZYX(double rx, double ry, double rz) {
    const ccMatrix<3> Rz(std::cos(rz), -std::sin(rz), 0, std::sin(rz), std::cos(rz), 0, 0, 0, 1);
    const ccMatrix<3> Ry(std::cos(ry), 0, std::sin(ry), 0, 1, 0, -std::sin(ry), 0, std::cos(ry));
    const ccMatrix<3> Rx(1, 0, 0, 0, std::cos(rx), -std::sin(rx), 0, std::sin(rx), std::cos(rx));
    return Rz * Ry * Rx;
}

// A camera without skew whose distortion k1 r^2 + k2 r^4 is centred on the principal point.
cctest::SyntheticCamera radial2ProjectionCamera(std::array<double, 2> focal,
                                                const ccVector<2>& principalPoint,
                                                std::array<int, 2> size,
                                                const std::vector<double>& k) {
    cctest::SyntheticCamera camera;
    camera.fx = focal[0];
    camera.fy = focal[1];
    camera.skew = 0.0;
    camera.principalPoint = principalPoint;
    camera.width = size[0];
    camera.height = size[1];
    camera.model = Defs::eRadial2ParamProjection;
    camera.coefficients = k;
    return camera;
}

// A long lens (the plate covers about a fifth of the image) and plates tilted by 6 to 22
// degrees: the planar calibration once took these planes for parallel, started from square
// pixels on the centre of the points and ended in a local minimum (0.12 px on exact data,
// worse than the model without distortion).
TEST(MulticameraStart, ModeratelyTiltedPlatesSmallInTheImageGiveTheCameraBack) {
    const cctest::SyntheticCamera camera =
        radial2ProjectionCamera({1000.0, 1005.0}, {640.0, 480.0}, {1280, 960}, {-0.1, 0.02});
    const double tilts[6][3] = {{0.0, 0.0, 0.0},   {0.3, 0.1, 0.2},  {-0.3, 0.2, -0.1},
                                {0.1, -0.35, 0.5}, {0.25, 0.3, 1.2}, {-0.2, -0.25, -0.8}};
    const std::vector<ccVector<3>> plate = cctest::makePlateGrid(12, 9, 10.0);
    ccMulticameraZRotationGroupsWeighted zRotation;
    ccMulticameraArbitraryPlatesWeighted arbitrary;
    for (int v = 0; v < 6; ++v) {
        const ccXform<3> plateToCamera(eulerZYX(tilts[v][0], tilts[v][1], tilts[v][2]),
                                       ccVector<3>(5.0 * v - 10.0, 3.0 * v - 5.0, 400.0 + 5.0 * v));
        std::vector<std::vector<ccCrspPairWeighted>> view{
            cctest::observePlate(camera, plateToCamera, plate)};
        ASSERT_EQ(view[0].size(), plate.size());
        if (v == 0) {
            zRotation.emplace_back(view, 0.0);
        } else {
            arbitrary.push_back(view);
        }
    }
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams params;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
        Defs::eRadial2ParamProjection, zRotation, arbitrary, params, rmsZ, maxZ, rmsA, maxA);
    EXPECT_LT(rmsZ[0], 1e-6);
    EXPECT_LT(rmsA[0], 1e-6);
    EXPECT_LT(
        cctest::intrinsicMappingErrorPx(params.physicalAtZEquals1FromImageParams()[0], camera),
        1e-6);
}

// Parallel plates at known heights (a table tilted by 0.5 rad under the camera, the plate
// turned on it and moved about), seen through a long lens with strong two-coefficient
// distortion that fills most of the image, calibrated with one radial coefficient. The
// distortion bends the plates' vanishing lines apart, so the planar calibration no longer
// recognised the planes as parallel by them, and the mismatch of the model left their fitted
// normals a few milliradians apart, above the old tolerance: with every intrinsic value free
// on data that determine only a common focal length, the start went far off (a focal length of
// 80 px on the bench's rig, RMS 1200 to 2000 px after the refinement). Parallel planes keep the
// freedom of one view: the start is near the truth.
TEST(MulticameraStart, ParallelPlatesThatDistortionBendsKeepTheFreedomOfOneView) {
    const cctest::SyntheticCamera camera =
        radial2ProjectionCamera({2975.0, 2968.5}, {2043.7, 1478.2}, {4000, 3000}, {-0.105, 0.062});
    const ccMatrix<3> table =
        cctest::makeRigid(ccVector<3>(0.45, 0.25, 0.0), ccVector<3>()).matrix();
    const std::vector<ccVector<3>> plate = cctest::makePlateGrid(12, 9, 10.0);
    ccRandomUniform uniform(1);
    std::vector<ccXform<3>> plateToCamera;
    while (plateToCamera.size() < 30) {
        const double spin = uniform.next(-M_PI, M_PI);
        const double y = uniform.next(0.2, 0.8) * camera.height;
        const double x = uniform.next(0.2, 0.8) * camera.width;
        const double depth = uniform.next(175.0, 260.0);
        const ccVector<2> ray = camera.libraryModel().warpPoint(ccVector<2>(x, y));
        const ccXform<3> pose(
            table * cctest::makeRigid(ccVector<3>(0.0, 0.0, spin), ccVector<3>()).matrix(),
            ccVector<3>(ray.x() * depth, ray.y() * depth, depth));
        if (cctest::observePlate(camera, pose, plate).size() == plate.size()) {
            plateToCamera.push_back(pose);
        }
    }
    ccMultiplateZRotationPlates zRotation;
    for (const ccXform<3>& pose : plateToCamera) {
        const double height = (plateToCamera[0].inverse() * pose).translation().z();
        std::vector<ccMultiplateCrsp> list;
        for (const ccCrspPairWeighted& c : cctest::observePlate(camera, pose, plate)) {
            list.emplace_back(c.image(), c.physical3D());
        }
        zRotation.emplace_back(list, height);
    }
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams start;
    cfCameraCalibrationMultiplateZRotationAndArbitraryParamsCoarse(Defs::eRadial1Param, zRotation,
                                                                   {}, start);
    const ccCalib2ParamsIntrinsic found =
        start.physicalAtZEquals1FromImageParams.computeParamsIntrinsic();
    EXPECT_NEAR(found.scale().x(), camera.fx, 0.1 * camera.fx);
    EXPECT_NEAR(found.scale().y(), camera.fy, 0.1 * camera.fy);
    EXPECT_LT(cfComputeRMSErrorMultiplateZRotationAndArbitrary(zRotation, {}, start), 5.0);
}

}  // namespace

/*
 * Builds a reproducible parallel-projection scene whose true parameters are known. The factory
 * fixes the world -> camera pose, lays one square plate in successive plate -> world poses and
 * projects its points; poses and views grow together, so index i names the same placement in both.
 * The affine map takes its translation from the projection itself, which keeps the two consistent.
 */
#include "telecentric_world.h"

#include <cmath>

#include "synthetic_camera.h"

namespace cctest {

ccCalib2ParamsIntrinsic TelecentricCamera::intrinsic() const {
    return ccCalib2ParamsIntrinsic(ccVector<2>(fx, fy), skew, translation,
                                   cc2XformCalib2Defs::eTelecentric, {});
}

ccVector<2> TelecentricCamera::project(const ccVector<3>& world) const {
    // Written out rather than through the calibration transform under test.
    const ccVector<3> K = worldToCamera * world;
    return ccVector<2>(fx * K.x() + skew * K.y() + translation.x(), fy * K.y() + translation.y());
}

ccXform<3> TelecentricCamera::affineMap() const {
    const ccVector<3> r1 = worldToCamera.matrix().row(0);
    const ccVector<3> r2 = worldToCamera.matrix().row(1);
    const ccVector<3> u = fx * r1 + skew * r2;
    const ccVector<3> v = fy * r2;
    // The linear rows carry no offset, so the image of the world origin supplies it. With the
    // factory's translation (0.3, -0.2, 50) and no skew this is (640 + 30, 512 - 20.1) = (670,
    // 491.9).
    const ccVector<2> origin = project(ccVector<3>());
    return ccXform<3>(ccMatrix<3>(u.x(), u.y(), u.z(), v.x(), v.y(), v.z(), 0, 0, 1),
                      ccVector<3>(origin.x(), origin.y(), 0.0));
}

std::vector<std::vector<ccPair<ccVector<2>>>> TelecentricWorld::planarViews() const {
    std::vector<std::vector<ccPair<ccVector<2>>>> planar;
    for (const auto& view : views) {
        planar.push_back(toPlanarPairs(view));
    }
    return planar;
}

TelecentricWorld makeTelecentricWorld(const TelecentricWorldOptions& options) {
    TelecentricWorld world;
    TelecentricCamera& camera = world.camera;
    camera.skew = options.skew;
    // Looking down: a half turn about (about) the x axis, tilted off it; looking up: a small
    // tilt off the identity.
    const ccVector<3> rotation =
        options.lookingUp ? ccVector<3>(0.25, -0.2, 0.3) : ccVector<3>(2.9, 0.25, 0.3);
    camera.worldToCamera = makeRigid(rotation, ccVector<3>(0.3, -0.2, 50.0));

    // Heights and tilts that differ from pose to pose, so that the world points fill a volume.
    const double heights[] = {0.0, 2.0, -1.5, 3.5, 1.0, -3.0};
    const double tiltsX[] = {0.0, 0.25, -0.2, 0.1, -0.3, 0.15};
    const double tiltsY[] = {0.0, -0.1, 0.3, 0.2, -0.15, -0.25};
    const std::vector<ccVector<3>> plate = makePlateGrid(options.grid, options.grid, options.pitch);
    GaussianNoise noise(options.seed);
    // Past six poses the heights and tilts repeat, while spin and offset keep changing with i.
    for (int i = 0; i < options.poses; ++i) {
        const ccXform<3> pose =
            makePlatePose(heights[i % 6], tiltsX[i % 6], tiltsY[i % 6], 0.4 * i,
                          ccVector<2>(0.8 * std::cos(1.3 * i), 0.8 * std::sin(1.3 * i)));
        std::vector<ccCrspPairWeighted> view;
        for (const ccVector<3>& p : plate) {
            ccVector<2> pixel = camera.project(pose * p);
            // One generator serves all views in order, so adding poses leaves the noise of earlier
            // views unchanged.
            if (options.noisePx > 0.0) {
                pixel += noise.next2(options.noisePx);
            }
            // Stores the plate point p, not its world position.
            view.emplace_back(pixel, p, 1.0);
        }
        world.poses.push_back(pose);
        world.views.push_back(view);
    }
    return world;
}

}  // namespace cctest

/*
 * Builds a synthetic multi-camera rig whose poses and images are known, and measures how far a
 * fitted calibration lies from it. makeMulticameraWorld fixes the cameras first, then the plate
 * poses, and then observes each plate through the product of a camera transform and a plate pose.
 * The results sit in parallel vectors: index i is the same camera in the models, the poses and the
 * observation lists, and a camera that misses a pose keeps an empty list there. The error
 * functions and truthParams rely on this numbering, so a fitted record must hold its cameras and
 * plates in the same order.
 */
#include "multicamera_world.h"

#include <algorithm>
#include <cmath>

#include "planar_views.h"

namespace cctest {

namespace {

// The world -> camera transform of a camera at centre C looking at target, image y along world
// +y as far as the viewing direction allows.
ccXform<3> lookAt(const ccVector<3>& C, const ccVector<3>& target) {
    // The rows of R are the camera axes in world coordinates, and the translation -(R * C) sends
    // the camera centre to the origin. For C = (0, 0, -650) and a target at the origin, z = (0, 0,
    // 1), x = (1, 0, 0) and y = (0, 1, 0), so R is the identity and the translation is (0, 0,
    // 650). The viewing direction must not be parallel to world y, where the cross product for x
    // vanishes.
    const ccVector<3> z = (target - C).unit();
    const ccVector<3> x = ccVector<3>(0.0, 1.0, 0.0).cross(z).unit();
    const ccVector<3> y = z.cross(x);
    const ccMatrix<3> R = ccMatrix<3>::fromRows(x, y, z);
    return ccXform<3>(R, -(R * C));
}

// The pose index counts within its own kind: zRotation tells whether it refers to the Z-rotation
// poses or to the arbitrary ones.
bool sees(const RigOptions& options, size_t camera, bool zRotation, size_t pose) {
    if (!options.partialVisibility) {
        return true;
    }
    if (zRotation) {
        switch (camera) {
            case 1:
                return pose != 0;
            case 2:
                return pose <= 1;
            case 3:
                return false;
            default:
                return true;
        }
    }
    // With 3 poses or fewer the first test already decides, so the modulo is not reached with a
    // divisor of 0. With 4 poses, camera 5 misses pose 5 % 4 = 1.
    return options.arbitraryPoses <= 3 ||
           pose != camera % static_cast<size_t>(options.arbitraryPoses);
}

template <class Lists>
auto unweighted(const Lists& perCamera) {
    std::vector<std::vector<ccMulticameraCrsp>> out;
    for (const auto& list : perCamera) {
        // A camera without points still gets its empty list, which keeps the outer index equal to
        // the camera index.
        out.emplace_back();
        for (const ccCrspPairWeighted& c : list) {
            out.back().emplace_back(c.image(), c.physical3D());
        }
    }
    return out;
}

}  // namespace

ccMulticameraZRotationGroups MulticameraWorld::zRotationGroupsUnweighted() const {
    ccMulticameraZRotationGroups out;
    for (const auto& group : zRotationGroups) {
        out.emplace_back(unweighted(group.first), group.second);
    }
    return out;
}

ccMulticameraArbitraryPlates MulticameraWorld::arbitraryPlatesUnweighted() const {
    ccMulticameraArbitraryPlates out;
    for (const auto& plate : arbitraryPlates) {
        out.push_back(unweighted(plate));
    }
    return out;
}

std::vector<cc2XformCalib2> MulticameraWorld::trueCalibrations() const {
    std::vector<cc2XformCalib2> out;
    for (size_t i = 0; i < cameras.size(); ++i) {
        out.emplace_back(cameras[i].intrinsic(), ccCalib2ParamsExtrinsic(worldToCamera[i]));
    }
    return out;
}

MulticameraWorld makeMulticameraWorld(const RigOptions& options) {
    MulticameraWorld world;
    world.options = options;
    const double distance = 650.0;
    for (int i = 0; i < options.cameras; ++i) {
        SyntheticCamera camera = makeCamera(options.model);
        // Camera 0 keeps the values of makeCamera; camera 2 gets fx times 1.06, fy times 1.056 and
        // a principal point moved by (-12, 9).
        camera.fx *= 1.0 + 0.03 * i;
        camera.fy *= 1.0 + 0.028 * i;
        camera.principalPoint = camera.principalPoint + ccVector<2>(-6.0 * i, 4.5 * i);
        if (!options.coefficients.empty()) {
            camera.coefficients = options.coefficients;
        }
        if (options.uniformScaleCameras) {
            // Has to follow the per-camera factors, which differ for fx and fy and would make the
            // two unequal again.
            camera.fy = camera.fx;
            camera.skew = 0.0;
        }
        world.cameras.push_back(camera);
        const double phi = 2.0 * M_PI * i / std::max(options.cameras, 1) + 0.3;
        const double radius = options.cameras == 1 ? 0.0 : 220.0;
        // The 650 units are measured along Z to the plate plane. A centre on the ring is
        // sqrt(650^2 + 220^2), about 686 units, from the origin.
        const ccVector<3> C(radius * std::cos(phi), radius * std::sin(phi), -distance);
        world.worldToCamera.push_back(lookAt(C, ccVector<3>(0.0, 0.0, 0.0)));
    }

    // Z-rotation poses: turns about Z, shifts, and heights towards and away from the cameras.
    const double angles[] = {0.0, 0.45, -0.7, 1.1, -0.25, 0.8};
    const double heights[] = {0.0, -60.0, 45.0, -110.0, 25.0, -35.0};
    for (int k = 0; k < options.zRotationPoses; ++k) {
        // The angles and heights repeat after six poses while the shift keeps growing: pose 6 has
        // angle 0 and height 0 like pose 0, but sits at (52, -33, 0). Pose 0 bypasses the shift
        // formula, which would move it to (-20, 9, 0) and away from the world frame.
        const size_t j = static_cast<size_t>(k) % 6;
        world.zRotationPoses.emplace_back(
            angles[j],
            k == 0 ? ccVector<3>() : ccVector<3>(12.0 * k - 20.0, 9.0 - 7.0 * k, heights[j]));
    }
    // Arbitrary poses: tilted plates about the world origin.
    for (int a = 0; a < options.arbitraryPoses; ++a) {
        // Neighbouring poses tilt to opposite sides about x: pose 0 has the rotation (0.35, 0.3,
        // -0.6), pose 1 about (-0.39, 0.08, -0.1).
        const double s = (a % 2 == 0) ? 1.0 : -1.0;
        const ccVector<3> rotation(s * (0.35 + 0.04 * a), 0.3 * std::cos(1.3 * a), 0.5 * a - 0.6);
        const ccVector<3> t(15.0 * std::sin(0.9 * a), -12.0 * std::cos(0.7 * a), -40.0 + 25.0 * a);
        world.arbitraryPoses.push_back(makeRigid(rotation, t));
    }

    const std::vector<ccVector<3>> plate = makePlateGrid(options.nx, options.ny, options.pitch);
    GaussianNoise noise(options.seed);
    // One seeded generator serves all the observations, so the order of the loops below decides
    // which noise each point gets.
    GaussianNoise* noiseSource = options.noisePx > 0.0 ? &noise : nullptr;
    const size_t nCameras = world.cameras.size();
    for (size_t k = 0; k < world.zRotationPoses.size(); ++k) {
        std::vector<std::vector<ccCrspPairWeighted>> perCamera(nCameras);
        for (size_t i = 0; i < nCameras; ++i) {
            if (sees(options, i, true, k)) {
                // The right-hand factor acts first: plate to world, then world to camera.
                perCamera[i] = observePlate(
                    world.cameras[i], world.worldToCamera[i] * world.zRotationPoses[k].xform(),
                    plate, options.noisePx, noiseSource);
            }
        }
        world.zRotationGroups.emplace_back(std::move(perCamera),
                                           world.zRotationPoses[k].translation().z());
    }
    for (size_t a = 0; a < world.arbitraryPoses.size(); ++a) {
        std::vector<std::vector<ccCrspPairWeighted>> perCamera(nCameras);
        for (size_t i = 0; i < nCameras; ++i) {
            if (sees(options, i, false, a)) {
                perCamera[i] =
                    observePlate(world.cameras[i], world.worldToCamera[i] * world.arbitraryPoses[a],
                                 plate, options.noisePx, noiseSource);
            }
        }
        world.arbitraryPlates.push_back(std::move(perCamera));
    }
    return world;
}

RigErrors rigCameraErrors(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    const MulticameraWorld& world, size_t camera) {
    RigErrors errors;
    const ccCalib2ParamsIntrinsic exact = world.cameras[camera].intrinsic();
    const ccCalib2ParamsIntrinsic fitted =
        params.physicalAtZEquals1FromImageParams()[camera].computeParamsIntrinsic();
    const auto visit = [&](const std::vector<ccCrspPairWeighted>& list) {
        for (const ccCrspPairWeighted& c : list) {
            // Both models are evaluated, so noise in c.image() only shifts where they are compared
            // and is not itself counted as error. A camera with empty lists reports a mapping
            // error of 0.
            const ccVector<2> back = fitted.imageFromZ1(exact.z1FromImage(c.image()));
            errors.mappingPx = std::max(errors.mappingPx, (back - c.image()).length());
        }
    };
    for (const auto& group : world.zRotationGroups) {
        visit(group.first[camera]);
    }
    for (const auto& plate : world.arbitraryPlates) {
        visit(plate[camera]);
    }
    errors.pose =
        poseError(params.cameraPoseInverses()[camera].xform(), world.worldToCamera[camera]);
    return errors;
}

double platePoseError(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    const MulticameraWorld& world) {
    // Plates sit near the world origin: their translations are compared relative to the
    // cameras' distance, not to their own (small) length.
    const auto error = [](const ccXform<3>& fitted, const ccXform<3>& truth) {
        double worst = 0.0;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(fitted.matrix()(r, c) - truth.matrix()(r, c)));
            }
        }
        // The 650 repeats the distance in makeMulticameraWorld and has to change with it. A
        // translation off by 6.5 units weighs as much as a matrix entry off by 0.01.
        return std::max(worst, (fitted.translation() - truth.translation()).length() / 650.0);
    };
    double worst = 0.0;
    for (size_t k = 1; k < world.zRotationPoses.size(); ++k) {
        worst = std::max(worst, error(params.calibrationPlatePoses()[k].xform(),
                                      world.zRotationPoses[k].xform()));
    }
    for (size_t a = 0; a < world.arbitraryPoses.size(); ++a) {
        worst = std::max(worst, error(params.arbitraryCalibrationPlatePoses()[a].xform(),
                                      world.arbitraryPoses[a]));
    }
    return worst;
}

ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams truthParams(
    const MulticameraWorld& world) {
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams p;
    std::vector<ccPhysicalAtZEquals1FromImageParams> models;
    std::vector<cc3QuaternionXform> poses;
    for (size_t i = 0; i < world.cameras.size(); ++i) {
        models.push_back(world.cameras[i].libraryModel());
        // The record's pose inverses are the world -> camera transforms themselves, so they go in
        // without inversion, as rigCameraErrors expects them.
        poses.emplace_back(world.worldToCamera[i]);
    }
    p.physicalAtZEquals1FromImageParams(models);
    p.cameraPoseInverses(poses);
    p.calibrationPlatePoses(world.zRotationPoses);
    std::vector<cc3QuaternionXform> arbitrary;
    for (const ccXform<3>& a : world.arbitraryPoses) {
        arbitrary.emplace_back(a);
    }
    p.arbitraryCalibrationPlatePoses(arbitrary);
    return p;
}

}  // namespace cctest

/*
 * Builds a synthetic multi-camera scene whose poses are known exactly, and measures how far
 * estimated poses are from them. makeRigPoseWorld checks the case, places the cameras, then the
 * plates, and only then observes each plate through each camera, because an observation composes
 * the two poses. All observations share one noise generator, so loop order and visibility decide
 * which noise a point gets. truthParams packs the known poses in the form of a calibration result,
 * and largestPoseErrors compares such a result with the scene index by index.
 */
#include "rig_pose_world.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/base/matrix.h"
#include "platform/base/vector.h"

namespace cctest {

namespace {

// Camera centres above the table (world Z up); camera 0 straight above the origin.
const ccVector<3> kCameraCentres[] = {
    {0.0, 0.0, 650.0}, {220.0, 30.0, 600.0}, {-180.0, 160.0, 640.0}, {40.0, -210.0, 580.0}};

// Angle and translation are paired by index, and the zero entries at index 0 make the first pose
// the identity. The six entries are why makeRigPoseWorld accepts at most six Z-rotation poses; a
// longer range needs both tables extended.
const double kZAngles[] = {0.0, 0.5, -0.8, 1.3, 2.6, -2.0};
const ccVector<3> kZTranslations[] = {{0.0, 0.0, 0.0},      {25.0, -15.0, 40.0},
                                      {-30.0, 10.0, -35.0}, {10.0, 35.0, 70.0},
                                      {-15.0, -25.0, 20.0}, {30.0, 20.0, -10.0}};

const ccVector<3> kARotations[] = {
    {0.35, -0.2, 0.4}, {-0.3, 0.3, -1.1}, {0.25, 0.35, 2.2}, {-0.4, -0.15, 0.2}};
const ccVector<3> kATranslations[] = {
    {15.0, -10.0, 30.0}, {-20.0, 25.0, -20.0}, {5.0, -30.0, 50.0}, {-25.0, 5.0, 10.0}};

// A camera at centre C looking at the world origin, its image x axis along world X as far as
// the view allows: rows x, y, z of the world -> camera rotation with z towards the origin,
// x = z cross world Y, y = z cross x.
ccXform<3> lookingAtOrigin(const ccVector<3>& C) {
    // C must not be the origin, which has no direction, nor lie on the world Y axis, where the
    // cross product below vanishes. For C = (0, 0, 650) the rows come out as x = (1, 0, 0), y =
    // (0, -1, 0), z = (0, 0, -1).
    const ccVector<3> z = (-C).unit();
    const ccVector<3> x = z.cross(ccVector<3>(0.0, 1.0, 0.0)).unit();
    // Needs no normalizing: z and x are perpendicular unit vectors.
    const ccVector<3> y = z.cross(x);
    const ccMatrix<3> R = ccMatrix<3>::fromRows(x, y, z);
    // This translation sends C to the camera's origin and the world origin to (0, 0, |C|), on the
    // optical axis.
    return ccXform<3>(R, -(R * C));
}

// Empty lists are kept as empty lists, so the position of a list still tells which camera it
// belongs to.
template <class Crsp, class Convert>
std::vector<std::vector<Crsp>> convertLists(const std::vector<std::vector<ccCrspPairWeighted>>& in,
                                            Convert convert) {
    std::vector<std::vector<Crsp>> out;
    for (const auto& list : in) {
        std::vector<Crsp> converted;
        for (const ccCrspPairWeighted& c : list) {
            converted.push_back(convert(c));
        }
        out.push_back(std::move(converted));
    }
    return out;
}

ccMulticameraCrsp toPair(const ccCrspPairWeighted& c) {
    return ccMulticameraCrsp(c.image(), c.physical3D());
}

}  // namespace

ccMulticameraZRotationGroups RigPoseWorld::zRotationPairs() const {
    ccMulticameraZRotationGroups out;
    for (const auto& group : zRotationGroups) {
        out.emplace_back(convertLists<ccMulticameraCrsp>(group.first, &toPair), group.second);
    }
    return out;
}

ccMulticameraArbitraryPlates RigPoseWorld::arbitraryPairs() const {
    ccMulticameraArbitraryPlates out;
    for (const auto& group : arbitraryGroups) {
        out.push_back(convertLists<ccMulticameraCrsp>(group, &toPair));
    }
    return out;
}

RigPoseWorld makeRigPoseWorld(const RigPoseCase& c) {
    // Given plate poses decide the count themselves; zRotationPoses is then ignored.
    const int nZ = c.zRotationPlatePoses.empty() ? c.zRotationPoses
                                                 : static_cast<int>(c.zRotationPlatePoses.size());
    if (c.models.empty() || c.models.size() > 4 || nZ < 1 || nZ > 6 || c.arbitraryPoses < 0 ||
        c.arbitraryPoses > 24 ||
        (!c.cameraPoses.empty() && c.cameraPoses.size() != c.models.size())) {
        throw std::invalid_argument("makeRigPoseWorld: case outside the fixture's range");
    }
    const size_t n = c.models.size();
    const double u = c.unit;
    RigPoseWorld world;
    for (size_t i = 0; i < n; ++i) {
        SyntheticCamera camera = makeCamera(c.models[i]);
        // Gives cameras of the same model different intrinsics, so mixing up two cameras shows in
        // the results. Camera 0 keeps its principal point and camera 2 is shifted by (14, -10).
        camera.principalPoint += ccVector<2>(7.0 * i, -5.0 * i);
        if (c.skewFree) {
            camera.skew = 0.0;
        }
        world.cameras.push_back(camera);
        // Taken after the principal point and skew are final, so the library model describes the
        // same camera that makes the observations.
        world.intrinsics.push_back(camera.libraryModel());
        const ccXform<3> pose =
            c.cameraPoses.empty() ? lookingAtOrigin(kCameraCentres[i]) : c.cameraPoses[i];
        // Only the translation carries a length; the rotation stays as it is. With unit 0.001 a
        // camera at 650 stands at 0.65, and since the plate and its poses shrink alike, the ratios
        // X/Z in the camera are unchanged.
        world.worldToCamera.emplace_back(pose.matrix(), pose.translation() * u);
    }
    for (int g = 0; g < nZ; ++g) {
        ccXform<3> pose;
        if (c.zRotationPlatePoses.empty()) {
            const double a = kZAngles[g];
            const ccMatrix<3> Rz(std::cos(a), -std::sin(a), 0.0, std::sin(a), std::cos(a), 0.0, 0.0,
                                 0.0, 1.0);
            pose = ccXform<3>(Rz, kZTranslations[g]);
        } else {
            pose = c.zRotationPlatePoses[static_cast<size_t>(g)];
        }
        world.zRotationPlateToWorld.emplace_back(pose.matrix(), pose.translation() * u);
        // Read from the same translation as the pose and scaled the same way, so the height agrees
        // with the pose.
        world.heights.push_back(pose.translation().z() * u);
    }
    for (int a = 0; a < c.arbitraryPoses; ++a) {
        // The first four poses come from the tables, later ones from the formulas below.
        if (a < 4) {
            world.arbitraryPlateToWorld.push_back(makeRigid(kARotations[a], kATranslations[a] * u));
            continue;
        }
        // Further poses: tilts up to 0.4 rad, any turn, shifts of a few centimetres.
        const ccVector<3> rotation(0.3 * std::sin(1.3 * a), 0.3 * std::cos(2.1 * a),
                                   3.0 * std::sin(0.7 * a));
        // Depends on the index alone and draws nothing from the noise generator, so neither the
        // seed nor a larger pose count changes the existing poses.
        const ccVector<3> translation(25.0 * std::sin(1.7 * a), 25.0 * std::cos(1.1 * a),
                                      40.0 * std::sin(0.9 * a));
        world.arbitraryPlateToWorld.push_back(makeRigid(rotation, translation * u));
    }

    std::vector<ccVector<3>> plate = makePlateGrid(9, 7, 30.0 * u);
    GaussianNoise noise(c.seed);
    // An unseen pose returns before drawing noise, so hiding one view also changes the noise of
    // the views observed after it.
    const auto observe = [&](size_t i, const ccXform<3>& plateToWorld, bool sees) {
        if (!sees) {
            return std::vector<ccCrspPairWeighted>();
        }
        return observePlate(world.cameras[i], world.worldToCamera[i] * plateToWorld, plate,
                            c.noisePx, c.noisePx > 0.0 ? &noise : nullptr);
    };
    for (int g = 0; g < nZ; ++g) {
        std::vector<std::vector<ccCrspPairWeighted>> lists;
        for (size_t i = 0; i < n; ++i) {
            // A table that is not empty needs a row for every camera and an entry for every pose.
            const bool sees = c.seesZ.empty() || c.seesZ[i][static_cast<size_t>(g)];
            // Pushed for unseen poses too, as an empty list, because the index in lists is the
            // camera number.
            lists.push_back(observe(i, world.zRotationPlateToWorld[static_cast<size_t>(g)], sees));
        }
        world.zRotationGroups.emplace_back(std::move(lists), world.heights[static_cast<size_t>(g)]);
    }
    for (int a = 0; a < c.arbitraryPoses; ++a) {
        std::vector<std::vector<ccCrspPairWeighted>> lists;
        for (size_t i = 0; i < n; ++i) {
            const bool sees = c.seesA.empty() || c.seesA[i][static_cast<size_t>(a)];
            lists.push_back(observe(i, world.arbitraryPlateToWorld[static_cast<size_t>(a)], sees));
        }
        world.arbitraryGroups.push_back(std::move(lists));
    }
    return world;
}

double rotationError(const ccXform<3>& a, const ccXform<3>& b) {
    // For a rotation by angle t, the vector v built from M has length 2 sin t and the trace is 1 +
    // 2 cos t. A quarter turn about Z gives v = (0, 0, 2) and trace 1, hence atan2(1, 0) = pi/2.
    const ccMatrix<3> M = a.matrix().transpose() * b.matrix();
    const ccVector<3> v(M(2, 1) - M(1, 2), M(0, 2) - M(2, 0), M(1, 0) - M(0, 1));
    const double cosine = (M(0, 0) + M(1, 1) + M(2, 2) - 1.0) / 2.0;
    // atan2 stays accurate for tiny angles, where acos of a cosine near 1 loses most digits. The
    // result lies in [0, pi].
    return std::atan2(v.length() / 2.0, cosine);
}

double translationError(const ccXform<3>& a, const ccXform<3>& b) {
    // An absolute distance in the scene's own length unit, so limits on it must scale with
    // RigPoseCase::unit.
    return (a.translation() - b.translation()).length();
}

RigPoseCase fourCameraRig(const std::vector<Model>& models, double noisePx) {
    // In the visibility tables a row is a camera and a column a pose. Their four rows, and four
    // and three columns, must change together with the number of models and the pose counts.
    return {.models = models,
            .zRotationPoses = 4,
            .arbitraryPoses = 3,
            .seesZ = {{true, true, true, false},
                      {true, false, true, true},
                      {false, true, false, true},
                      {false, false, false, false}},
            .seesA = {{true, false, false},
                      {false, true, true},
                      {true, false, false},
                      {false, false, true}},
            .noisePx = noisePx};
}

ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams truthParams(
    const RigPoseWorld& world) {
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams p;
    p.physicalAtZEquals1FromImageParams(world.intrinsics);
    std::vector<cc3QuaternionXform> cameras;
    for (const ccXform<3>& pose : world.worldToCamera) {
        cameras.emplace_back(pose);
    }
    std::vector<cc3ZRotationXform> zPoses;
    for (const ccXform<3>& pose : world.zRotationPlateToWorld) {
        // This form keeps one angle and a translation, so it represents the pose fully only
        // because these plates turn about Z alone.
        zPoses.emplace_back(pose);
    }
    std::vector<cc3QuaternionXform> aPoses;
    for (const ccXform<3>& pose : world.arbitraryPlateToWorld) {
        aPoses.emplace_back(pose);
    }
    p.cameraPoseInverses(cameras);
    p.calibrationPlatePoses(zPoses);
    p.arbitraryCalibrationPlatePoses(aPoses);
    return p;
}

RigPoseErrors largestPoseErrors(
    const RigPoseWorld& world,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& result) {
    RigPoseErrors e;
    // The two maxima are tracked separately and may come from different poses.
    const auto add = [&](const ccXform<3>& truth, const ccXform<3>& estimate) {
        e.rotation = std::max(e.rotation, rotationError(truth, estimate));
        e.translation = std::max(e.translation, translationError(truth, estimate));
    };
    for (size_t i = 0; i < world.worldToCamera.size(); ++i) {
        add(world.worldToCamera[i], result.cameraPoseInverses()[i].xform());
    }
    for (size_t g = 0; g < world.zRotationPlateToWorld.size(); ++g) {
        add(world.zRotationPlateToWorld[g], result.calibrationPlatePoses()[g].xform());
    }
    for (size_t a = 0; a < world.arbitraryPlateToWorld.size(); ++a) {
        add(world.arbitraryPlateToWorld[a], result.arbitraryCalibrationPlatePoses()[a].xform());
    }
    return e;
}

}  // namespace cctest

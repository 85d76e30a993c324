#include "multiplate_world.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/core/quaternion.h"
#include "platform/core/quaternion_xform.h"

namespace cctest {

namespace {

// Z-rotation plates 1 ... 7: angle (rad), translation across (x, y) and height.
struct ZRotationPlacement {
    double angle;
    double x;
    double y;
    double height;
};
constexpr ZRotationPlacement kZRotationPlacements[] = {
    {0.45, 30.0, -20.0, 60.0},  {-0.6, -35.0, 25.0, -70.0}, {0.9, 10.0, 30.0, 120.0},
    {-0.3, 25.0, 15.0, -120.0}, {1.4, -20.0, -25.0, 30.0},  {-1.0, 0.0, -30.0, 90.0},
    {2.2, -15.0, 10.0, -40.0},
};

// Arbitrary plates 0 ... 7: rotation vector (rad) and translation in the world frame.
struct ArbitraryPlacement {
    ccVector<3> rotation;
    ccVector<3> translation;
};
const ArbitraryPlacement kArbitraryPlacements[] = {
    {ccVector<3>(0.45, 0.0, 0.3), ccVector<3>(10.0, -15.0, 20.0)},
    {ccVector<3>(-0.3, 0.4, -0.5), ccVector<3>(-20.0, 10.0, -30.0)},
    {ccVector<3>(0.0, -0.5, 1.1), ccVector<3>(15.0, 20.0, 50.0)},
    {ccVector<3>(-0.55, -0.2, 0.0), ccVector<3>(-10.0, -20.0, 0.0)},
    {ccVector<3>(0.2, 0.55, 2.0), ccVector<3>(0.0, 15.0, -60.0)},
    {ccVector<3>(0.35, -0.35, -1.2), ccVector<3>(20.0, 0.0, 80.0)},
    {ccVector<3>(-0.15, -0.45, 0.6), ccVector<3>(-25.0, 5.0, 40.0)},
    {ccVector<3>(0.6, 0.25, -2.4), ccVector<3>(5.0, -10.0, -20.0)},
};

cc3QuaternionXform poseRecord(const ccXform<3>& x) {
    cc3Quaternion q(x.matrix());
    q.computeUnitValIndex();
    return cc3QuaternionXform(q, x.translation());
}

}  // namespace

std::vector<ccVector<3>> multiplatePlate(bool stepped) {
    std::vector<ccVector<3>> plate = makePlateGrid(12, 9, 40.0);
    if (stepped) {
        for (ccVector<3>& P : plate) {
            if (P.x() > 0.0) {
                P.z(20.0);
            }
        }
    }
    return plate;
}

std::vector<ccMultiplateCrsp> unweightedList(const std::vector<ccCrspPairWeighted>& list) {
    std::vector<ccMultiplateCrsp> out;
    out.reserve(list.size());
    for (const ccCrspPairWeighted& c : list) {
        out.emplace_back(c.image(), c.physical3D());
    }
    return out;
}

ccMultiplateZRotationPlates MultiplateRig::zRotationPlatesUnweighted() const {
    ccMultiplateZRotationPlates out;
    for (const auto& plate : zRotationPlates) {
        out.emplace_back(unweightedList(plate.first), plate.second);
    }
    return out;
}

ccMultiplateArbitraryPlates MultiplateRig::arbitraryPlatesUnweighted() const {
    ccMultiplateArbitraryPlates out;
    for (const auto& plate : arbitraryPlates) {
        out.push_back(unweightedList(plate));
    }
    return out;
}

std::vector<ccCrspPairWeighted> MultiplateRig::observe(const ccXform<3>& plateToWorld,
                                                       const std::vector<ccVector<3>>& plate,
                                                       double noisePx, GaussianNoise* noise) const {
    std::vector<ccCrspPairWeighted> crsp =
        observePlate(camera, worldToCamera * plateToWorld, plate, noisePx, noise);
    if (crsp.size() != plate.size()) {
        throw std::logic_error("multiplate rig: a plate point falls outside the image");
    }
    return crsp;
}

MultiplateRig makeMultiplateRig(const MultiplateRigOptions& options) {
    constexpr int kMaxZRotation = 1 + static_cast<int>(std::size(kZRotationPlacements));
    constexpr int kMaxArbitrary = static_cast<int>(std::size(kArbitraryPlacements));
    if (options.zRotationPlates < 1 || options.zRotationPlates > kMaxZRotation ||
        options.arbitraryPlates < 0 || options.arbitraryPlates > kMaxArbitrary) {
        throw std::invalid_argument("multiplate rig: plate counts out of range");
    }
    MultiplateRig rig;
    rig.camera = makeCamera(options.model);
    if (options.squarePixels) {
        rig.camera.fy = rig.camera.fx;
        rig.camera.skew = 0.0;
    }
    // Looking down at the world origin from 900 units, tilted by about 25 degrees.
    rig.worldToCamera = makePlatePose(900.0, 0.38, -0.22, 0.25, ccVector<2>(-12.0, 8.0));

    GaussianNoise noise(options.seed);
    GaussianNoise* noiseSource = options.noisePx > 0.0 ? &noise : nullptr;
    const std::vector<ccVector<3>> plate = multiplatePlate();
    const std::vector<ccVector<3>> zRotationPlate = multiplatePlate(options.steppedZRotationPlates);

    rig.zRotationPoses.emplace_back();
    for (int k = 1; k < options.zRotationPlates; ++k) {
        const ZRotationPlacement& p = kZRotationPlacements[k - 1];
        rig.zRotationPoses.emplace_back(p.angle, ccVector<3>(p.x, p.y, p.height));
    }
    for (const cc3ZRotationXform& pose : rig.zRotationPoses) {
        rig.zRotationPlates.emplace_back(
            rig.observe(pose.xform(), zRotationPlate, options.noisePx, noiseSource),
            pose.translation().z());
    }
    for (int a = 0; a < options.arbitraryPlates; ++a) {
        const ArbitraryPlacement& p = kArbitraryPlacements[a];
        rig.arbitraryPoses.push_back(makeRigid(p.rotation, p.translation));
        rig.arbitraryPlates.push_back(
            rig.observe(rig.arbitraryPoses.back(), plate, options.noisePx, noiseSource));
    }

    rig.truth.physicalAtZEquals1FromImageParams = rig.camera.libraryModel();
    rig.truth.cameraPoseInverse = poseRecord(rig.worldToCamera);
    rig.truth.calibrationPlatePoses = rig.zRotationPoses;
    for (const ccXform<3>& pose : rig.arbitraryPoses) {
        rig.truth.arbitraryCalibrationPlatePoses.push_back(poseRecord(pose));
    }
    return rig;
}

double multiplateReprojectionDifferencePx(
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& fitted,
    const MultiplateRig& rig) {
    double worst = 0.0;
    const auto compare = [&](const ccXform<3>& truePose, const ccXform<3>& fittedPose,
                             const std::vector<ccCrspPairWeighted>& observed) {
        for (const ccCrspPairWeighted& c : observed) {
            const ccVector<3>& P = c.physical3D();
            const ccVector<2> truePixel = rig.camera.project(rig.worldToCamera * truePose, P);
            const ccVector<2> fittedPixel = cfImagePositionFromWorldPoint(fitted, fittedPose * P);
            worst = std::max(worst, (truePixel - fittedPixel).length());
        }
    };
    for (size_t k = 0; k < rig.zRotationPoses.size(); ++k) {
        compare(rig.zRotationPoses[k].xform(), fitted.calibrationPlatePoses.at(k).xform(),
                rig.zRotationPlates[k].first);
    }
    for (size_t a = 0; a < rig.arbitraryPoses.size(); ++a) {
        compare(rig.arbitraryPoses[a], fitted.arbitraryCalibrationPlatePoses.at(a).xform(),
                rig.arbitraryPlates[a]);
    }
    return worst;
}

double intrinsicMappingErrorPx(const ccPhysicalAtZEquals1FromImageParams& fitted,
                               const SyntheticCamera& truth) {
    const ccCalib2ParamsIntrinsic exact = truth.intrinsic();
    double worst = 0.0;
    for (const ccVector<2>& pixel : imageGrid(truth, 17, 13)) {
        const ccVector<2> z = exact.z1FromImage(pixel);
        worst = std::max(worst, (fitted.invWarpPoint(z) - pixel).length());
    }
    return worst;
}

}  // namespace cctest

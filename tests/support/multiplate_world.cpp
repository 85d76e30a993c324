/*
 * Builds a synthetic one-camera rig that observes several plates, together with the true
 * calibration record, and offers tools to rescale, perturb and thin out that data and to score a
 * fitted record. makeMultiplateRig settles the camera, then the plate poses, then the
 * observations, and finally copies the same camera and poses into the truth, so data and truth
 * agree up to the noise. normalizedRigData and perturbedRecord work on copies and leave their
 * input as it was. Plates are matched by index throughout, with Z-rotation plate 0 as the fixed
 * reference that defines the world frame.
 */
#include "multiplate_world.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ccal/singlecam/image_normalizing_xform.h"
#include "platform/base/quaternion.h"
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

// k starts at 1, since plate 0 is the reference and has no table entry; k = 0 would read before
// the table. Past the table, the shift stays on a circle of radius 30 and the height within 110
// units of the reference. Plate 8, for instance, gets an angle of 19.2 wrapped to about 0.35, a
// shift of about (15.4, 25.8) and a height of about 87.
ZRotationPlacement zRotationPlacement(int k) {
    if (k <= static_cast<int>(std::size(kZRotationPlacements))) {
        return kZRotationPlacements[k - 1];
    }
    const double dk = static_cast<double>(k);
    return {std::remainder(2.4 * dk, 2.0 * M_PI), 30.0 * std::cos(1.7 * dk),
            30.0 * std::sin(1.7 * dk), 110.0 * std::sin(0.9 * dk)};
}

// Unlike zRotationPlacement, a counts from 0.
ArbitraryPlacement arbitraryPlacement(int a) {
    if (a < static_cast<int>(std::size(kArbitraryPlacements))) {
        return kArbitraryPlacements[a];
    }
    const double da = static_cast<double>(a);
    // The sine keeps the tilt between 0.2 and 0.5 rad, so no generated plate is parallel to the
    // reference. It is the length of the rotation vector's x-y part, and direction says which way
    // that part points.
    const double tilt = 0.2 + 0.15 * (1.0 + std::sin(1.3 * da));
    const double direction = 2.4 * da;
    return {ccVector<3>(tilt * std::cos(direction), tilt * std::sin(direction),
                        std::remainder(1.1 * da, 2.0 * M_PI)),
            ccVector<3>(20.0 * std::cos(0.7 * da), 20.0 * std::sin(0.7 * da),
                        70.0 * std::sin(1.9 * da))};
}

cc3QuaternionXform poseRecord(const ccXform<3>& x) {
    cc3Quaternion q(x.matrix());
    // Done before the transform is built from q, so that the pose is made from a quaternion whose
    // unit value index is already set.
    q.computeUnitValIndex();
    return cc3QuaternionXform(q, x.translation());
}

}  // namespace

std::vector<ccVector<3>> multiplatePlate(bool stepped) {
    std::vector<ccVector<3>> plate = makePlateGrid(12, 9, 40.0);
    if (stepped) {
        for (ccVector<3>& P : plate) {
            // The comparison is strict, so a point at x = 0 would stay flat. A point at x = 60
            // goes to z = 20 and one at x = -60 keeps z = 0.
            if (P.x() > 0.0) {
                P.z(20.0);
            }
        }
    }
    return plate;
}

MultiplateNormalizedData normalizedRigData(const MultiplateRig& rig) {
    MultiplateNormalizedData data{rig.zRotationPlates, rig.arbitraryPlates, rig.truth};
    // Scaling the points, the heights and every translation by the same s leaves the pixels
    // unchanged, because projection depends only on ratios of camera coordinates. With a camera
    // 900 units away, a height of 60 becomes about 0.067.
    const double s = 1.0 / rig.truth.cameraPoseInverse.translation().length();
    std::vector<ccVector<2>> points;
    for (const auto& plate : data.zRotationPlates) {
        for (const ccCrspPairWeighted& c : plate.first) {
            points.push_back(c.image());
        }
    }
    for (const auto& plate : data.arbitraryPlates) {
        for (const ccCrspPairWeighted& c : plate) {
            points.push_back(c.image());
        }
    }
    // N comes from the points of all plates together, and has to be computed before normalize
    // overwrites them: there is one camera, so one image transform must serve every plate.
    const ccXform<2> N = cfImageNormalizingXform(points, ccImageNormalizationMode::ePerAxis);
    const auto normalize = [&](std::vector<ccCrspPairWeighted>& plate) {
        for (ccCrspPairWeighted& c : plate) {
            c.image(N * c.image());
            c.physical3D(c.physical3D() * s);
        }
    };
    for (auto& plate : data.zRotationPlates) {
        normalize(plate.first);
        plate.second *= s;
    }
    for (auto& plate : data.arbitraryPlates) {
        normalize(plate);
    }
    ccPhysicalAtZEquals1FromImageParams& m = data.truth.physicalAtZEquals1FromImageParams;
    // The model maps image points to the plane Z = 1, and its input is now N * pixel. Applying
    // N.inverse() first gives it back the original pixel, so the viewing rays stay the same.
    m = m.mapRight(cc2XformLinear(N.inverse()));
    data.truth.cameraPoseInverse.translation(data.truth.cameraPoseInverse.translation() * s);
    for (cc3ZRotationXform& pose : data.truth.calibrationPlatePoses) {
        pose.translation(pose.translation() * s);
    }
    for (cc3QuaternionXform& pose : data.truth.arbitraryCalibrationPlatePoses) {
        pose.translation(pose.translation() * s);
    }
    return data;
}

ccCameraCalibrationMultiplateZRotationAndArbitraryParams perturbedRecord(
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& record, double amount,
    double lengthUnit) {
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams p = record;
    ccPhysicalAtZEquals1FromImageParams& m = p.physicalAtZEquals1FromImageParams;
    // The two scales move in opposite directions, by factors of 1.004 and 0.997 at amount 1, so
    // the aspect ratio changes as well as the overall scale.
    m.cameraScale(ccPair<double>(m.cameraScale().first() * (1.0 + 0.004 * amount),
                                 m.cameraScale().second() * (1.0 - 0.003 * amount)));
    m.cameraSkew(m.cameraSkew() + 2e-6 * amount);
    m.cameraTranslation(m.cameraTranslation() + ccVector<2>(0.003, -0.002) * amount);
    m.centerOfExpansion(m.centerOfExpansion() + ccVector<2>(0.002, -0.003) * amount);
    std::vector<double> coefficients = m.lensDistParams();
    for (size_t j = 0; j < coefficients.size(); ++j) {
        coefficients[j] += 0.002 * static_cast<double>(j + 1) * amount;
    }
    m.lensDistParams(coefficients);
    const auto turn = [&](const cc3Quaternion& q, double d1, double d2) {
        // The record's quaternions need not have unit length, and a fixed offset would turn a
        // longer one by less. Normalizing first makes the same offset mean about the same rotation
        // for every pose; normalizing again and recomputing the index restores a valid unit
        // quaternion after the change.
        cc3Quaternion turned = q.normalized();
        turned[1] += d1 * amount;
        turned[2] += d2 * amount;
        turned = turned.normalized();
        turned.computeUnitValIndex();
        return turned;
    };
    p.cameraPoseInverse = cc3QuaternionXform(
        turn(p.cameraPoseInverse.quaternion(), 0.003, -0.002),
        p.cameraPoseInverse.translation() + ccVector<3>(2.0, -1.0, 3.0) * (amount * lengthUnit));
    // Starts at 1 because pose 0 defines the world frame and must not move. The offsets grow with
    // k so that the plates also move relative to each other: at amount 1 and lengthUnit 1, plate 2
    // turns by 0.008 and shifts by (0.5, -0.6, 0).
    for (size_t k = 1; k < p.calibrationPlatePoses.size(); ++k) {
        cc3ZRotationXform& pose = p.calibrationPlatePoses[k];
        const double dk = static_cast<double>(k);
        pose.angle(pose.angle() + 0.004 * dk * amount);
        pose.translation(pose.translation() +
                         ccVector<3>(0.5, -0.3 * dk, 0.0) * (amount * lengthUnit));
    }
    for (size_t a = 0; a < p.arbitraryCalibrationPlatePoses.size(); ++a) {
        cc3QuaternionXform& pose = p.arbitraryCalibrationPlatePoses[a];
        // Counts from 1 so that arbitrary plate 0 gets the full set of offsets too; no arbitrary
        // plate is a reference.
        const double da = static_cast<double>(a + 1);
        pose = cc3QuaternionXform(
            turn(pose.quaternion(), -0.002 * da, 0.004),
            pose.translation() + ccVector<3>(-0.4, 0.6, 0.2 * da) * (amount * lengthUnit));
    }
    return p;
}

std::vector<ccCrspPairWeighted> spreadSubset(const std::vector<ccCrspPairWeighted>& plate,
                                             size_t count) {
    const size_t n = plate.size();
    // The corner indices below assume 12 points per row and 9 rows, so a plate that lost points or
    // has another layout is refused.
    if (n != 108 || count > n) {
        throw std::invalid_argument("spreadSubset: a 12 x 9 rig plate and count <= 108");
    }
    std::vector<size_t> order = {0, 11, 96, 107};
    // 41 is prime to 108, so the stride visits every point once.
    for (size_t j = 0; j < n; ++j) {
        const size_t index = (j * 41) % n;
        // The stride also lands on the corners, which are already in the list; skipping them keeps
        // the order free of duplicates and exactly 108 long. A count of 7 yields 0, 11, 96, 107,
        // 41, 82 and 15, and a smaller count yields the beginning of the same sequence.
        if (std::find(order.begin(), order.end(), index) == order.end()) {
            order.push_back(index);
        }
    }
    std::vector<ccCrspPairWeighted> subset;
    for (size_t j = 0; j < count; ++j) {
        subset.push_back(plate[order[j]]);
    }
    return subset;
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
    // A shortened list would no longer line up with the grid by index, which spreadSubset depends
    // on, so an incomplete view is an error here instead of a smaller plate.
    if (crsp.size() != plate.size()) {
        throw std::logic_error("multiplate rig: a plate point falls outside the image");
    }
    return crsp;
}

MultiplateRig makeMultiplateRig(const MultiplateRigOptions& options) {
    // At least one Z-rotation plate is required because the reference pose is added
    // unconditionally below.
    if (options.zRotationPlates < 1 || options.arbitraryPlates < 0) {
        throw std::invalid_argument("multiplate rig: plate counts out of range");
    }
    MultiplateRig rig;
    rig.camera = makeCamera(options.model);
    // Must happen before the first observation and before libraryModel is taken, so that the
    // images and the truth describe the same camera.
    if (options.squarePixels) {
        rig.camera.fy = rig.camera.fx;
        rig.camera.skew = 0.0;
    }
    // Looking down at the world origin from 900 units, tilted by about 25 degrees.
    rig.worldToCamera = makePlatePose(900.0, 0.38, -0.22, 0.25, ccVector<2>(-12.0, 8.0));

    GaussianNoise noise(options.seed);
    GaussianNoise* noiseSource = options.noisePx > 0.0 ? &noise : nullptr;
    const std::vector<ccVector<3>> plate = multiplatePlate();
    // Only the Z-rotation plates can be stepped; the arbitrary ones use the flat grid in either
    // case.
    const std::vector<ccVector<3>> zRotationPlate = multiplatePlate(options.steppedZRotationPlates);

    rig.zRotationPoses.emplace_back();
    for (int k = 1; k < options.zRotationPlates; ++k) {
        const ZRotationPlacement p = zRotationPlacement(k);
        rig.zRotationPoses.emplace_back(p.angle, ccVector<3>(p.x, p.y, p.height));
    }
    for (const cc3ZRotationXform& pose : rig.zRotationPoses) {
        // The stored height is that of the plate's own frame. On a stepped plate the extra 20
        // units are in the point coordinates, not in this value.
        rig.zRotationPlates.emplace_back(
            rig.observe(pose.xform(), zRotationPlate, options.noisePx, noiseSource),
            pose.translation().z());
    }
    for (int a = 0; a < options.arbitraryPlates; ++a) {
        const ArbitraryPlacement p = arbitraryPlacement(a);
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
            // Only the plate point is taken from the observation. The true pixel is projected
            // afresh without noise, so noise in the data affects the result only through the
            // fitted record.
            const ccVector<3>& P = c.physical3D();
            const ccVector<2> truePixel = rig.camera.project(rig.worldToCamera * truePose, P);
            const ccVector<2> fittedPixel = cfImagePositionFromWorldPoint(fitted, fittedPose * P);
            worst = std::max(worst, (truePixel - fittedPixel).length());
        }
    };
    for (size_t k = 0; k < rig.zRotationPoses.size(); ++k) {
        // at() throws when the fitted record has fewer poses than the rig, instead of scoring only
        // part of the plates; surplus fitted poses are ignored.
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
        // The fitted model runs from image to Z = 1, so its inverse is what turns the true ray
        // back into a pixel. Identical models return the starting pixel up to rounding.
        worst = std::max(worst, (fitted.invWarpPoint(z) - pixel).length());
    }
    return worst;
}

}  // namespace cctest

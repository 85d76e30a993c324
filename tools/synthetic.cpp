/*
 * Generates calibration problems whose answer is known. Each generator sets up true cameras and
 * plate poses, projects exact target points through the library's own camera model, adds noise to
 * the image positions and writes the pairs as JSON. The truth is stored alongside, with noise-free
 * check points and tolerances that grow with the noise. The plates, pose and single kinds share
 * cfMakeSyntheticRig, while the telecentric and line-scan kinds build their own camera. Each
 * problem draws from one seeded noise source, so the order in which points are projected is part
 * of what a seed reproduces.
 */
#include "synthetic.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "result_format.h"

namespace {

using Defs = cc2XformCalib2Defs;

// Depth of the rig cameras below the world plane Z = 0, along negative Z. A camera that also
// stands 250 units off the axis is about 743 units from the origin.
constexpr double kCameraDistance = 700.0;
constexpr double kPi = 3.14159265358979323846;

// Gaussian noise by the Box-Muller transform over the standard 64-bit Mersenne twister, so that
// a seed gives the same data with every standard library.
class Noise {
  public:
    Noise(uint64_t seed, double sigma) : generator_(seed), sigma_(sigma) {}

    // Returns one noise offset for an image point, using two uniform draws for two independent
    // Gaussian components.
    ccVector<2> operator()() {
        // With sigma 0 the generator is left untouched.
        if (sigma_ == 0.0) {
            return ccVector<2>();
        }
        // Drawn in separate statements because the evaluation order of function arguments is
        // unspecified; swapping the two draws would change the data of every seed.
        const double u1 = uniform();
        const double u2 = uniform();
        // u1 = 1 gives radius 0, and the smallest u1, 2 to the power -53, gives about 8.6 sigma,
        // which bounds the offset.
        const double r = sigma_ * std::sqrt(-2.0 * std::log(u1));
        return ccVector<2>(r * std::cos(2.0 * kPi * u2), r * std::sin(2.0 * kPi * u2));
    }

  private:
    // In (0, 1]: the logarithm above never sees 0.
    double uniform() { return (static_cast<double>(generator_() >> 11) + 1.0) * 0x1.0p-53; }

    std::mt19937_64 generator_;
    double sigma_;
};

ccMatrix<3> rotation(double x, double y, double z) {
    return cc3AngleVect(ccVector<3>(x, y, z)).matrix();
}

// World -> camera for a camera at C looking at target, image y along world +y as far as the
// viewing direction allows.
ccXform<3> lookAt(const ccVector<3>& C, const ccVector<3>& target) {
    // Builds a right-handed frame with z along the view, x perpendicular to world Y and z, and y
    // completing it. From (0, 0, -700) towards the origin this gives the identity. The target must
    // differ from C, and the view must not be parallel to world Y, or there is no direction to
    // normalise.
    const ccVector<3> z = (target - C).unit();
    const ccVector<3> x = ccVector<3>(0.0, 1.0, 0.0).cross(z).unit();
    const ccVector<3> y = z.cross(x);
    const ccMatrix<3> R = ccMatrix<3>::fromRows(x, y, z);
    // The translation -(R * C) sends the camera centre to the origin: in the example above it is
    // (0, 0, 700).
    return ccXform<3>(R, -(R * C));
}

// The number of coefficients has to suit the model. The default returns none, which covers the
// model without distortion; the other models are replaced by cfSyntheticTruthModel before they get
// here.
std::vector<double> truthDistortion(ccToolModel model) {
    switch (model) {
        case Defs::eRadial1Param:
            return {-0.22};
        case Defs::eRadial2Param:
            return {-0.2, 0.06};
        case Defs::eRadialXY2Param:
            return {-0.21, -0.18};
        case Defs::eRadial2ParamProjection:
            return {-0.18, 0.04};
        default:
            return {};
    }
}

// A pinhole camera of focal lengths fx, fy and principal point (cx, cy) in pixels, as the
// library's image -> Z = 1 model.
ccPhysicalAtZEquals1FromImageParams pinhole(double fx, double fy, double cx, double cy,
                                            ccToolModel model) {
    ccPhysicalAtZEquals1FromImageParams out;
    out.distModel(model);
    // Scale and translation together compute (u - cx) / fx. With fx = 1200 and cx = 652, pixel 652
    // maps to 0 and pixel 1252 to 0.5.
    out.cameraScale(ccPair<double>(1.0 / fx, 1.0 / fy));
    out.cameraSkew(0.0);
    out.cameraTranslation(ccVector<2>(-cx / fx, -cy / fy));
    out.lensDistParams(truthDistortion(model));
    // Set only for the models that have a centre of expansion, and away from zero so that a solver
    // has to find it.
    if (Defs::hasCentreOfExpansion(model)) {
        out.centerOfExpansion(ccVector<2>(0.006, -0.004));
    }
    return out;
}

// Lays out the plate points in its own plane Z = 0, centred on the origin, with x running fastest.
// Twelve columns of pitch 30 span -165 to 165, nine rows -120 to 120.
std::vector<ccVector<3>> plateGrid(int nx, int ny, double pitch) {
    std::vector<ccVector<3>> points;
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            points.emplace_back((i - 0.5 * (nx - 1)) * pitch, (j - 0.5 * (ny - 1)) * pitch, 0.0);
        }
    }
    return points;
}

// Allowed image error for the check points: noise of 0.1 px gives 0.25 px, and noise-free data
// still gets 0.05 px.
double tolerancePx(const ccSyntheticOptions& setup) {
    return std::max(0.05, 2.5 * setup.noisePx);
}

// Pairs a world point with its exact image in one camera; the callers pass projections without
// noise.
ccJson checkPoint(size_t camera, const ccVector<3>& world, const ccVector<2>& image) {
    ccJson point;
    point["camera"] = camera;
    point["world"] = cfJson(world);
    point["image"] = cfJson(image);
    return point;
}

ccJson header(const std::string& kind, const std::string& description) {
    ccJson out;
    out["format"] = "ccal-problem";
    out["version"] = 1;
    out["kind"] = kind;
    out["description"] = description;
    return out;
}

// The line-scan problem passes views = false, because it does not use the view count. The cast
// makes the seed match %llu on every platform.
std::string describeSetup(const ccSyntheticOptions& setup, bool views = true) {
    char text[200];
    std::snprintf(text, sizeof text, "synthetic, noise %g px, seed %llu", setup.noisePx,
                  static_cast<unsigned long long>(setup.seed));
    return views ? std::string(text) + ", " + std::to_string(setup.views) + " views" : text;
}

// Writes the views of one plate pose. The outer array is indexed by camera, so its order must be
// kept.
ccJson viewsJson(const std::vector<std::vector<ccCrspPairWeighted>>& views) {
    ccJson out = ccJson::array();
    for (const auto& list : views) {
        out.push_back(cfJson(list));
    }
    return out;
}

// Check points of a rig: plate-plane points of the world frame (also mapped back by the tests)
// and points off it.
ccJson rigCheckPoints(const ccRig& truth) {
    // Four points lie on the plane Z = 0, and two lie off it at 50 and -70, where an error in a
    // camera's pose shows differently.
    const ccVector<3> worlds[] = {{-150.0, -105.0, 0.0}, {150.0, 105.0, 0.0},
                                  {0.0, 0.0, 0.0},       {75.0, -45.0, 0.0},
                                  {-90.0, 60.0, 50.0},   {120.0, -30.0, -70.0}};
    ccJson points = ccJson::array();
    for (size_t i = 0; i < truth.cameraPoseInverses().size(); ++i) {
        for (const ccVector<3>& W : worlds) {
            points.push_back(checkPoint(i, W, truth.invWarpPoint(W, static_cast<long>(i))));
        }
    }
    return points;
}

// Turns a synthetic rig into a plates or a pose problem. Both carry the same observations; they
// differ in what is known beforehand, a model name for plates and the true intrinsics for pose.
ccJson rigProblem(const std::string& kind, const ccSyntheticOptions& setup) {
    const ccSyntheticRig rig = cfMakeSyntheticRig(setup);
    ccJson out = header(kind, describeSetup(setup) + ", " + std::to_string(setup.cameras) +
                                  " camera(s), 12 x 9 plate of pitch 30");
    // This is the requested model. It can differ from the one that produced the data, when
    // cfSyntheticTruthModel replaced it.
    if (kind == "plates") {
        out["model"] = cfModelName(setup.model);
    }
    out["cameras"] = setup.cameras;
    ccJson zPoses = ccJson::array();
    // Each group keeps its height next to its views, so the problem states the plate's Z position
    // as known.
    for (const auto& [views, height] : rig.zRotationGroups) {
        ccJson pose;
        pose["height"] = height;
        pose["views"] = viewsJson(views);
        zPoses.push_back(pose);
    }
    out["zRotationPoses"] = zPoses;
    ccJson aPoses = ccJson::array();
    for (const auto& views : rig.arbitraryPlates) {
        ccJson pose;
        pose["views"] = viewsJson(views);
        aPoses.push_back(pose);
    }
    out["arbitraryPoses"] = aPoses;
    if (kind == "pose") {
        ccJson intrinsics = ccJson::array();
        for (const auto& model : rig.truth.physicalAtZEquals1FromImageParams()) {
            intrinsics.push_back(cfJson(model));
        }
        out["intrinsics"] = intrinsics;
    }
    ccJson truth = cfRigJson(rig.truth);
    truth["points"] = rigCheckPoints(rig.truth);
    truth["tolerancePx"] = tolerancePx(setup);
    // At a depth of 700 and a focal length of 1200, one pixel covers about 0.58 units, so 0.75 per
    // pixel leaves some slack. Noise of 0.1 px gives 0.1875 units.
    truth["toleranceWorld"] = tolerancePx(setup) * 0.75;
    out["truth"] = truth;
    return out;
}

// One camera seeing the plate poses of a one-camera rig; every observation is also given in the
// world frame (the frame of the first plate pose).
ccJson singleProblem(const ccSyntheticOptions& setup) {
    // Forces one camera whatever was requested, which also puts it on the Z axis, looking straight
    // at the plate.
    ccSyntheticOptions one = setup;
    one.cameras = 1;
    const ccSyntheticRig rig = cfMakeSyntheticRig(one);
    ccJson out = header("single", describeSetup(setup) + ", 1 camera, 12 x 9 plate of pitch 30");
    out["model"] = cfModelName(setup.model);
    ccJson world = ccJson::array();
    ccJson plates = ccJson::array();
    // Records one plate twice from the same noisy images: in the flat list with points moved to
    // the world frame, and under its own pose with points in the plate frame.
    const auto addPlate = [&](const std::vector<ccCrspPairWeighted>& list,
                              const ccXform<3>& plateToWorld) {
        for (const ccCrspPairWeighted& c : list) {
            world.push_back(cfJson(
                ccCrspPairWeighted(c.image(), plateToWorld.mapPoint(c.physical3D()), c.weight())));
        }
        ccJson plate;
        plate["pose"] = cfJson(cc3QuaternionXform(plateToWorld));
        plate["correspondences"] = cfJson(list);
        plates.push_back(plate);
    };
    // The groups and the true poses were filled from one list in the same order, so index g refers
    // to the same plate in both. Index 0 picks the only camera.
    for (size_t g = 0; g < rig.zRotationGroups.size(); ++g) {
        addPlate(rig.zRotationGroups[g].first[0], rig.truth.calibrationPlatePoses()[g].xform());
    }
    for (size_t a = 0; a < rig.arbitraryPlates.size(); ++a) {
        addPlate(rig.arbitraryPlates[a][0], rig.truth.arbitraryCalibrationPlatePoses()[a].xform());
    }
    out["correspondences"] = world;
    out["plates"] = plates;
    ccJson truth;
    truth["cameras"] = ccJson::array({cfPerspectiveCameraJson(
        rig.truth.physicalAtZEquals1FromImageParams()[0], rig.truth.cameraPoseInverses()[0])});
    truth["points"] = rigCheckPoints(rig.truth);
    truth["tolerancePx"] = tolerancePx(setup);
    truth["toleranceWorld"] = tolerancePx(setup) * 0.75;
    out["truth"] = truth;
    return out;
}

// A telecentric camera of about 40 px per unit looking obliquely at a 12 x 9 plate of pitch 0.5
// shown at several heights and tilts.
ccJson telecentricProblem(const ccSyntheticOptions& setup) {
    const ccCalib2ParamsIntrinsic intrinsic(ccVector<2>(40.0, 40.1), 0.0, ccVector<2>(320.0, 240.0),
                                            Defs::eTelecentric, {});
    const ccXform<3> worldToCamera(rotation(0.2, -0.12, 0.3), ccVector<3>(1.2, -0.8, 0.0));
    const cc2XformCalib2 camera(intrinsic, ccCalib2ParamsExtrinsic(worldToCamera));
    const std::vector<ccVector<3>> plate = plateGrid(12, 9, 0.5);
    Noise noise(setup.seed, setup.noisePx);

    ccJson out = header("telecentric", describeSetup(setup) + ", 12 x 9 plate of pitch 0.5");
    ccJson poses = ccJson::array();
    // Plate 0 has the identity pose and so defines the world frame. Later plates alternate sides
    // and move further out: z is 2.25 for k = 1, -3 for k = 2 and 3.75 for k = 3.
    for (size_t k = 0; k < std::max<size_t>(setup.views, 2); ++k) {
        const double kk = static_cast<double>(k);
        const double side = k % 2 ? 1.0 : -1.0;
        const ccXform<3> plateToWorld =
            k == 0 ? ccXform<3>()
                   : ccXform<3>(rotation(0.15 * std::sin(1.3 * kk), 0.2 * std::cos(0.9 * kk) - 0.1,
                                         0.25 * kk),
                                ccVector<3>(0.4 * std::sin(kk), -0.3 * std::cos(kk),
                                            side * 1.5 * (1.0 + 0.5 * kk)));
        std::vector<ccCrspPairWeighted> list;
        for (const ccVector<3>& P : plate) {
            // Noise goes on the projected position only; the plate point stays exact.
            list.emplace_back(camera.imageFromWorld(plateToWorld.mapPoint(P)) + noise(), P);
        }
        ccJson pose;
        pose["pose"] = cfJson(cc3QuaternionXform(plateToWorld));
        pose["correspondences"] = cfJson(list);
        poses.push_back(pose);
    }
    out["poses"] = poses;
    ccJson truth;
    truth["cameras"] = ccJson::array({cfTelecentricCameraJson(camera)});
    ccJson points = ccJson::array();
    for (const ccVector<3>& W :
         {ccVector<3>(0.0, 0.0, 0.0), ccVector<3>(2.0, 1.5, 0.0), ccVector<3>(-2.5, -1.0, 0.0),
          ccVector<3>(1.0, -1.0, 1.5), ccVector<3>(-1.5, 2.0, -1.0)}) {
        points.push_back(checkPoint(0, W, camera.imageFromWorld(W)));
    }
    truth["points"] = points;
    truth["tolerancePx"] = tolerancePx(setup);
    // At about 40 px per unit one pixel is 0.025 units, so dividing by 20 allows twice that.
    truth["toleranceWorld"] = tolerancePx(setup) / 20.0;
    out["truth"] = truth;
    return out;
}

// A line-scan camera 400 units above a flat target, 2048 sensor pixels of focal length 2000 px,
// slightly turned and tilted, the target moving 0.25 units per scan line.
ccJson lineScanProblem(const ccSyntheticOptions& setup) {
    // The product turns by 0.03 rad about z first and then tilts by 0.08 rad about y.
    const ccMatrix<3> R = rotation(0.0, 0.08, 0.0) * rotation(0.0, 0.0, 0.03);
    const ccVector<3> centre(10.0, -20.0, -400.0);
    ccJson cameraJson;
    // The offset is 1024 pixels, half the sensor, times the scale of 1 / 2000.
    cameraJson["lens"]["offset"] = -1024.0 / 2000.0;
    cameraJson["lens"]["scale"] = 1.0 / 2000.0;
    cameraJson["lens"]["coefficients"] = ccJson::array({0.04, 0.0});
    cameraJson["pose"] = cfJson(cc3QuaternionXform(ccXform<3>(R, -(R * centre))));
    cameraJson["scannerMotion"] = ccJson::array({0.01, 0.25, 0.0});
    // The camera is read back from the JSON that is also stored as the truth, so the projected
    // data and the recorded answer cannot drift apart.
    const cc2XformCalib2 camera = cfReadLineScanCamera(ccJsonNode(cameraJson, "synthetic camera"));
    Noise noise(setup.seed, setup.noisePx);

    ccJson out = header("linescan", describeSetup(setup, false) + ", a 15 x 11 grid on the target");
    ccJson list = ccJson::array();
    for (int j = 0; j < 11; ++j) {
        for (int i = 0; i < 15; ++i) {
            // The grid spans -140 to 140 across the sensor and 0 to 280 along the motion; at 0.25
            // units per scan line that is 1120 lines.
            const ccVector<2> client(-140.0 + 20.0 * i, 28.0 * j);
            const ccVector<2> image = camera.mapPoint(client) + noise();
            list.push_back(ccJson::array({image.x(), image.y(), client.x(), client.y()}));
        }
    }
    out["correspondences"] = list;
    // The target lies at Z = 0 and the camera centre at Z = -400, so the distance is 400.
    out["options"]["distanceFromCameraToTarget"] = -centre.z();
    out["options"]["calibrationYAxisAdjustmentMode"] = "none";
    ccJson truth;
    ccJson cameraEntry;
    cameraEntry["lineScan"] = cameraJson;
    truth["cameras"] = ccJson::array({cameraEntry});
    ccJson points = ccJson::array();
    // These points lie inside the area covered by the grid but between its rows, so they test the
    // fit where it had no data.
    for (const ccVector<2>& client : {ccVector<2>(0.0, 100.0), ccVector<2>(-100.0, 30.0),
                                      ccVector<2>(120.0, 250.0), ccVector<2>(50.0, 180.0)}) {
        points.push_back(
            checkPoint(0, ccVector<3>(client.x(), client.y(), 0.0), camera.mapPoint(client)));
    }
    truth["points"] = points;
    truth["tolerancePx"] = tolerancePx(setup);
    truth["toleranceWorld"] = tolerancePx(setup) * 0.5;
    out["truth"] = truth;
    return out;
}

}  // namespace

// Picks the model that generates the data. The listed ones have a case in truthDistortion or need
// no coefficients; any other model gets data made with eRadial1Param. A model added here needs its
// coefficients there too.
ccToolModel cfSyntheticTruthModel(ccToolModel model) {
    switch (model) {
        case Defs::eNoDistortion:
        case Defs::eRadial1Param:
        case Defs::eRadial2Param:
        case Defs::eRadialXY2Param:
        case Defs::eRadial2ParamProjection:
            return model;
        default:
            return Defs::eRadial1Param;
    }
}

// Builds the true rig first and then observes every plate pose through it with each camera.
// Nothing but the noise is random: cameras and poses follow fixed formulas of their index.
ccSyntheticRig cfMakeSyntheticRig(const ccSyntheticOptions& setup) {
    const ccToolModel model = cfSyntheticTruthModel(setup.model);
    std::vector<ccPhysicalAtZEquals1FromImageParams> intrinsics;
    std::vector<cc3QuaternionXform> cameraPoses;
    for (size_t i = 0; i < setup.cameras; ++i) {
        const double di = static_cast<double>(i);
        // Each camera gets slightly different intrinsics, so mixing up two cameras shows in the
        // result; camera 1 has a focal length of 1236.
        const double f = 1200.0 * (1.0 + 0.03 * di);
        intrinsics.push_back(pinhole(f, 1.002 * f, 652.0 - 6.0 * di, 474.0 + 5.0 * di, model));
        const double phi = 2.0 * kPi * di / static_cast<double>(setup.cameras) + 0.4;
        // Several cameras stand evenly spaced on a circle, two of them at 0.4 and 3.54 rad; a
        // single one sits on the axis.
        const double radius = setup.cameras == 1 ? 0.0 : 250.0;
        const ccVector<3> C(radius * std::cos(phi), radius * std::sin(phi), -kCameraDistance);
        cameraPoses.emplace_back(lookAt(C, ccVector<3>()));
    }

    // A third of the views rotate about Z at heights towards and away from the cameras; the rest
    // are tilted by 17 to 29 degrees about axes all round.
    const size_t zViews = std::max<size_t>(1, setup.views / 3);
    // Twelve views split into 4 rotated and 8 tilted ones. The comparison keeps the unsigned
    // subtraction from wrapping when views is 0, as zViews is at least 1.
    const size_t aViews = setup.views > zViews ? setup.views - zViews : 0;
    std::vector<cc3ZRotationXform> zPoses;
    // Pose 0 is the identity and fixes the world frame. The next heights are -65, 90 and -40;
    // negative ones are nearer to the cameras.
    for (size_t k = 0; k < zViews; ++k) {
        const double kk = static_cast<double>(k);
        const double side = k % 2 ? -1.0 : 1.0;
        zPoses.push_back(k == 0 ? cc3ZRotationXform()
                                : cc3ZRotationXform(1.2 * std::sin(1.3 * kk),
                                                    ccVector<3>(25.0 * std::sin(0.8 * kk),
                                                                20.0 - 20.0 * std::cos(1.1 * kk),
                                                                side * (40.0 + 25.0 * (k % 3)))));
    }
    std::vector<cc3QuaternionXform> aPoses;
    for (size_t a = 0; a < aViews; ++a) {
        const double aa = static_cast<double>(a);
        const double tilt = 0.3 + 0.1 * static_cast<double>(a % 3);
        const double axis = 2.0 * kPi * aa / static_cast<double>(aViews) + 0.2;
        const ccMatrix<3> R =
            rotation(tilt * std::cos(axis), tilt * std::sin(axis), 0.4 * std::sin(1.7 * aa));
        // Since 37 leaves remainder 2 modulo 7, the heights run -60, -20, 20, 60, -40, 0, 40 and
        // use all seven levels before repeating.
        const ccVector<3> t(30.0 * std::sin(1.3 * aa), 25.0 * std::cos(0.7 * aa),
                            -60.0 + 20.0 * static_cast<double>((a * 37) % 7));
        aPoses.emplace_back(ccXform<3>(R, t));
    }

    ccSyntheticRig rig;
    // The truth has to be complete before observe runs, because observe projects through
    // rig.truth.
    rig.truth.physicalAtZEquals1FromImageParams(intrinsics);
    rig.truth.cameraPoseInverses(cameraPoses);
    rig.truth.calibrationPlatePoses(zPoses);
    rig.truth.arbitraryCalibrationPlatePoses(aPoses);

    const std::vector<ccVector<3>> plate = plateGrid(12, 9, 30.0);
    Noise noise(setup.seed, setup.noisePx);
    // Returns one list per camera, each with the plate points in the same order. The noise is
    // drawn pose by pose, camera by camera, point by point, so reordering these loops changes the
    // data of a seed.
    const auto observe = [&](const auto& plateToWorld) {
        std::vector<std::vector<ccCrspPairWeighted>> views(setup.cameras);
        for (size_t i = 0; i < setup.cameras; ++i) {
            for (const ccVector<3>& P : plate) {
                const ccVector<2> image =
                    rig.truth.invWarpPoint(plateToWorld.mapPoint(P), static_cast<long>(i));
                views[i].emplace_back(image + noise(), P);
            }
        }
        return views;
    };
    for (const cc3ZRotationXform& pose : zPoses) {
        // The stored height is the exact Z of the pose, without noise.
        rig.zRotationGroups.emplace_back(observe(pose), pose.translation().z());
    }
    for (const cc3QuaternionXform& pose : aPoses) {
        rig.arbitraryPlates.push_back(observe(pose));
    }
    return rig;
}

// Expects a kind that has already been checked, since anything not matched here falls through to
// the line-scan problem.
ccJson cfSyntheticProblem(const std::string& kind, const ccSyntheticOptions& setup) {
    if (kind == "plates" || kind == "pose") {
        return rigProblem(kind, setup);
    }
    if (kind == "single") {
        return singleProblem(setup);
    }
    if (kind == "telecentric") {
        return telecentricProblem(setup);
    }
    return lineScanProblem(setup);
}

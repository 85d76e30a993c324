#include "ccal/calibration_warnings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/base/exception.h"
#include "support/multicamera_world.h"
#include "support/single_camera_world.h"
#include "support/synthetic_camera.h"

namespace {

using ccRig = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using K = ccCalibrationWarningKind;
using Defs = cc2XformCalib2Defs;

struct Data {
    ccMulticameraZRotationGroupsWeighted zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted arbitraryPlates;
};

Data dataOf(const cctest::MulticameraWorld& world) {
    return {world.zRotationGroups, world.arbitraryPlates};
}

ccRig calibrate(const Data& data, Defs::ccCalib2DistortionModel model = Defs::eRadial1Param) {
    ccRig rig;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(model, data.zRotationGroups,
                                                          data.arbitraryPlates, rig);
    return rig;
}

std::vector<ccCalibrationWarning> warningsOf(const ccRig& rig, const Data& data,
                                             const ccCalibrationWarningSettings& settings = {}) {
    return cfCalibrationWarnings(rig, data.zRotationGroups, data.arbitraryPlates, settings);
}

std::string listed(const std::vector<ccCalibrationWarning>& warnings) {
    std::string out;
    for (const ccCalibrationWarning& w : warnings) {
        out += std::string(cfCalibrationWarningKindName(w.kind)) + ": " + w.message + "\n";
    }
    return out;
}

const ccCalibrationWarning* find(const std::vector<ccCalibrationWarning>& warnings, K kind) {
    const auto it = std::find_if(warnings.begin(), warnings.end(),
                                 [&](const ccCalibrationWarning& w) { return w.kind == kind; });
    return it == warnings.end() ? nullptr : &*it;
}

// Every correspondence of the data through f (image, plate point, and their lists' height).
Data mapped(Data data, const std::function<void(ccCrspPairWeighted&)>& f) {
    for (auto& group : data.zRotationGroups) {
        for (auto& list : group.first) {
            std::for_each(list.begin(), list.end(), f);
        }
    }
    for (auto& plate : data.arbitraryPlates) {
        for (auto& list : plate) {
            std::for_each(list.begin(), list.end(), f);
        }
    }
    return data;
}

double focalLength(const ccRig& rig, size_t camera) {
    return 1.0 / rig.physicalAtZEquals1FromImageParams()[camera].cameraScale().first();
}

// A camera on the world Z axis, 650 units from the plate plane, looking along +Z.
const ccXform<3> kOnAxis(ccMatrix<3>(1, 0, 0, 0, 1, 0, 0, 0, 1), ccVector<3>(0.0, 0.0, 650.0));

// One camera's views of a 12 x 9 plate of pitch 30: Z-rotation pose 0 (the world plane) and the
// given arbitrary plate -> world poses.
Data observeOneCamera(const cctest::SyntheticCamera& camera, const ccXform<3>& worldToCamera,
                      const std::vector<ccXform<3>>& arbitraryPoses, double noisePx) {
    const std::vector<ccVector<3>> plate = cctest::makePlateGrid(12, 9, 30.0);
    cctest::GaussianNoise noise(7);
    Data data;
    data.zRotationGroups.push_back(
        {{cctest::observePlate(camera, worldToCamera, plate, noisePx, &noise)}, 0.0});
    for (const ccXform<3>& pose : arbitraryPoses) {
        data.arbitraryPlates.push_back(
            {cctest::observePlate(camera, worldToCamera * pose, plate, noisePx, &noise)});
    }
    return data;
}

}  // namespace

// Calibrations whose views determine their cameras, at the noise of a detector or exact: not one
// warning.
TEST(CalibrationWarnings, NoneOnGoodCalibrations) {
    struct Case {
        const char* what;
        cctest::RigOptions options;
    };
    const Case cases[] = {
        {"one camera, exact", {.cameras = 1}},
        {"one camera, 0.2 px", {.cameras = 1, .noisePx = 0.2}},
        {"two cameras, 0.1 px", {.cameras = 2, .noisePx = 0.1, .seed = 3}},
        {"four cameras, partial views", {.cameras = 4, .noisePx = 0.1, .partialVisibility = true}},
    };
    for (const Case& c : cases) {
        const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(c.options);
        const Data data = dataOf(world);
        ccRig rig;
        ASSERT_NO_THROW(rig = calibrate(data)) << c.what;
        for (size_t i = 0; i < world.cameras.size(); ++i) {
            ASSERT_NEAR(focalLength(rig, i), world.cameras[i].fx, 0.01 * world.cameras[i].fx)
                << c.what;
        }
        ccCalibrationWarningSettings withImage;
        withImage.imageSize = ccVector<2>(1280.0, 1024.0);
        EXPECT_TRUE(warningsOf(rig, data).empty()) << c.what << "\n"
                                                   << listed(warningsOf(rig, data));
        EXPECT_TRUE(warningsOf(rig, data, withImage).empty())
            << c.what << "\n"
            << listed(warningsOf(rig, data, withImage));
    }
}

// A single tilted planar view, eight views that all face the camera, and plates that only turn
// and shift at known heights: the calibration runs, and the warnings say that the views do not
// fix the focal length (the heights fix it weakly: 1.4 % off here). Told that the intrinsics
// were given (rig pose estimation), the view checks stay silent.
TEST(CalibrationWarnings, ViewsThatDoNotDetermineTheCamera) {
    const cctest::SyntheticCamera camera = cctest::makeCamera(Defs::eRadial1Param);
    std::vector<ccXform<3>> frontoParallel;
    for (int a = 0; a < 7; ++a) {
        const double tilt = 0.02 * (a % 3) - 0.02;  // at most 1.2 degrees
        frontoParallel.push_back(cctest::makeRigid(
            ccVector<3>(tilt, 0.5 * tilt, 0.4 * a - 1.2),
            ccVector<3>(20.0 * std::sin(a), 15.0 * std::cos(a), 30.0 * (a % 4) - 60.0)));
    }
    const cctest::MulticameraWorld heightsOnly = cctest::makeMulticameraWorld(
        {.cameras = 2, .zRotationPoses = 5, .arbitraryPoses = 0, .noisePx = 0.1});
    struct Case {
        const char* what;
        Data data;
        bool frontoParallel;
    };
    const Case cases[] = {
        {"one tilted planar view",
         observeOneCamera(camera, cctest::makePlatePose(650.0, 0.45, 0.25), {}, 0.1), false},
        {"eight fronto-parallel views", observeOneCamera(camera, kOnAxis, frontoParallel, 0.1),
         true},
        {"plates at known heights only", dataOf(heightsOnly), false},
    };
    for (const Case& c : cases) {
        ccRig rig;
        ASSERT_NO_THROW(rig = calibrate(c.data)) << c.what;
        const auto warnings = warningsOf(rig, c.data);
        for (size_t i = 0; i < rig.cameraPoseInverses().size(); ++i) {
            const auto few =
                std::find_if(warnings.begin(), warnings.end(), [&](const ccCalibrationWarning& w) {
                    return w.kind == K::eFewPlateOrientations && w.camera == i;
                });
            ASSERT_NE(few, warnings.end()) << c.what << " camera " << i << "\n" << listed(warnings);
            EXPECT_LT(few->value, 3.0) << c.what;
            EXPECT_EQ(few->threshold, 3.0);
        }
        const ccCalibrationWarning* fronto = find(warnings, K::eFrontoParallelViews);
        EXPECT_EQ(fronto != nullptr, c.frontoParallel) << c.what << "\n" << listed(warnings);
        if (fronto) {
            EXPECT_LT(fronto->value, fronto->threshold) << c.what;
        }
        std::printf("%s: focal length %.1f px for %.1f (%s)\n", c.what, focalLength(rig, 0),
                    camera.fx, warnings.front().message.c_str());

        ccCalibrationWarningSettings given;
        given.intrinsicsEstimated = false;
        const auto poseWarnings = warningsOf(rig, c.data, given);
        EXPECT_EQ(find(poseWarnings, K::eFewPlateOrientations), nullptr) << c.what;
        EXPECT_EQ(find(poseWarnings, K::eFrontoParallelViews), nullptr) << c.what;
    }
}

// One gross outlier (+60 px) among the points of a well-posed calibration: the fit bends to it,
// its RMS rises far above the scatter of the other residuals, and the outlier itself stands out
// by more than 10 times that scatter.
TEST(CalibrationWarnings, GrossOutlierIsFound) {
    const cctest::MulticameraWorld world =
        cctest::makeMulticameraWorld({.cameras = 2, .noisePx = 0.1});
    Data data = dataOf(world);
    ccCrspPairWeighted& wrong = data.arbitraryPlates[1][1][40];
    wrong.image(wrong.image() + ccVector<2>(60.0, 0.0));
    const auto warnings = warningsOf(calibrate(data), data);
    for (const K kind : {K::eRmsAboveScatter, K::eGrossOutliers}) {
        const ccCalibrationWarning* w = find(warnings, kind);
        ASSERT_NE(w, nullptr) << cfCalibrationWarningKindName(kind) << "\n" << listed(warnings);
        EXPECT_EQ(w->camera, std::optional<size_t>(1));
        EXPECT_GT(w->value, w->threshold);
        EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                                [&](const auto& other) { return other.kind == kind; }),
                  1)
            << listed(warnings);
    }
    const ccCalibrationWarning* outlier = find(warnings, K::eGrossOutliers);
    EXPECT_EQ(outlier->platePose, (ccWarningPlatePose{true, 1}));
    EXPECT_NE(outlier->message.find("point 40 of view A1"), std::string::npos) << outlier->message;
}

// Unit and column mistakes in the input: the plate in metres with the heights in millimetres (and
// the other way round), the columns written as [X, Y, u, v], image points in Z = 1 units. Each is
// calibrated as given and raises its warning.
TEST(CalibrationWarnings, UnitAndColumnMistakes) {
    const cctest::MulticameraWorld world =
        cctest::makeMulticameraWorld({.cameras = 1, .noisePx = 0.1});
    const Data good = dataOf(world);
    const auto plateInMetres = [](ccCrspPairWeighted& c) { c.physical3D(c.physical3D() * 1e-3); };
    Data heightsInMetres = good;
    for (auto& group : heightsInMetres.zRotationGroups) {
        group.second *= 1e-3;
    }
    struct Case {
        const char* what;
        Data data;
        K kind;
        std::optional<ccWarningPlatePose> pose;
    };
    const Case cases[] = {
        {"plate in metres, heights in millimetres", mapped(good, plateInMetres), K::eHeightScale,
         ccWarningPlatePose{false, 1}},
        {"plate in millimetres, heights in metres", heightsInMetres, K::eHeightScale,
         ccWarningPlatePose{false, 1}},
        {"columns [X, Y, u, v]",
         mapped(good,
                [](ccCrspPairWeighted& c) {
                    const ccVector<2> image = c.image();
                    c.image(ccVector<2>(c.physical3D().x(), c.physical3D().y()));
                    c.physical3D(ccVector<3>(image.x(), image.y(), 0.0));
                }),
         K::eImagePointsLikePlatePoints, std::nullopt},
        {"image points in Z = 1 units",
         mapped(good, [](ccCrspPairWeighted& c) { c.image(c.image() * 1e-3); }),
         K::eImagePointsLikePlatePoints, std::nullopt},
    };
    for (const Case& c : cases) {
        // The data checks need no calibration: they speak when the calibration fails too.
        const auto dataWarnings =
            cfCalibrationDataWarnings(c.data.zRotationGroups, c.data.arbitraryPlates);
        ASSERT_EQ(dataWarnings.size(), 1u) << c.what << "\n" << listed(dataWarnings);
        EXPECT_EQ(dataWarnings[0].kind, c.kind) << c.what;
        EXPECT_EQ(dataWarnings[0].platePose, c.pose) << c.what;
        ccRig rig;
        try {
            rig = calibrate(c.data);
        } catch (const ccException& e) {
            std::printf("%s: the calibration fails (%s)\n", c.what, e.what());
            continue;
        }
        const auto warnings = warningsOf(rig, c.data);
        const ccCalibrationWarning* w = find(warnings, c.kind);
        ASSERT_NE(w, nullptr) << c.what << "\n" << listed(warnings);
        EXPECT_EQ(w->platePose, c.pose) << c.what;
        std::printf("%s: %s", c.what, listed(warnings).c_str());
    }
}

// The intrinsics of the true rig made implausible one at a time: each raises its own warning with
// its measured value against its threshold.
TEST(CalibrationWarnings, ImplausibleIntrinsics) {
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld({.cameras = 1});
    const Data data = dataOf(world);
    const ccRig truth = cctest::truthParams(world);
    ASSERT_TRUE(warningsOf(truth, data).empty()) << listed(warningsOf(truth, data));
    ccCalibrationWarningSettings withImage;
    withImage.imageSize = ccVector<2>(1280.0, 1024.0);

    using Edit = std::function<void(ccPhysicalAtZEquals1FromImageParams&)>;
    struct Case {
        const char* what;
        Edit edit;
        K kind;
        double value;
        double threshold;
    };
    const double f = 1012.5;
    const Case cases[] = {
        {"skew of 3 % of the focal length",
         [&](auto& m) { m.cameraSkew(-0.03 * f / (f * 1007.25)); }, K::eSkew, 0.03, 1e-2},
        {"fy 10 % above fx",
         [](auto& m) {
             m.cameraScale({m.cameraScale().first(), m.cameraScale().first() / 1.1});
         },
         K::eAspectRatio, 1.0 / 1.1 - 1.0, 5e-2},
        {"focal length 100 px",
         [](auto& m) {
             m.cameraScale({1e-2, 1e-2});
         },
         K::eImplausibleFocalLength, 100.0 / std::hypot(1280.0, 1024.0), 0.1},
        {"principal point 300 px left of the image",
         [](auto& m) {
             m.cameraTranslation(
                 ccVector<2>(300.0 * m.cameraScale().first(), m.cameraTranslation().y()));
         },
         K::ePrincipalPointOutsideImage, 300.0, 0.0},
    };
    for (const Case& c : cases) {
        ccRig rig = truth;
        std::vector<ccPhysicalAtZEquals1FromImageParams> models =
            rig.physicalAtZEquals1FromImageParams();
        c.edit(models[0]);
        rig.physicalAtZEquals1FromImageParams(models);
        const auto warnings = warningsOf(rig, data, withImage);
        const ccCalibrationWarning* w = find(warnings, c.kind);
        ASSERT_NE(w, nullptr) << c.what << "\n" << listed(warnings);
        EXPECT_NEAR(w->value, std::abs(c.value), 2e-3 * std::abs(c.value) + 1e-3) << c.what;
        EXPECT_EQ(w->threshold, c.threshold) << c.what;
        EXPECT_EQ(w->camera, std::optional<size_t>(0));
    }
}

// A calibration of other data is not well-formed input: it is refused, not judged.
TEST(CalibrationWarnings, RefusesACalibrationOfOtherData) {
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld({.cameras = 2});
    const ccRig truth = cctest::truthParams(world);
    Data fewerPoses = dataOf(world);
    fewerPoses.arbitraryPlates.pop_back();
    Data oneCamera = dataOf(world);
    for (auto& group : oneCamera.zRotationGroups) {
        group.first.pop_back();
    }
    ccRig noIntrinsics = truth;
    noIntrinsics.physicalAtZEquals1FromImageParams({});
    EXPECT_THROW(warningsOf(truth, fewerPoses), ccInvariantFailure);
    EXPECT_THROW(warningsOf(truth, oneCamera), ccInvariantFailure);
    EXPECT_THROW(warningsOf(noIntrinsics, dataOf(world)), ccInvariantFailure);
}

// A single camera from world correspondences: a good calibration raises nothing; one point 60 px
// off is named by its index; image points in Z = 1 units are not pixels.
TEST(CalibrationWarnings, SingleCameraCalibrations) {
    const cctest::SingleCameraWorld world =
        cctest::makeSingleCameraWorld(Defs::eRadial1Param, {.noisePx = 0.1});
    const auto calibrateSingle = [&](const std::vector<ccWeightedCorrespondence2D3D>& V) {
        ccCameraCalibrationParams params;
        cfComputeCalibrationSingleCamera_internal(Defs::eRadial1Param, V, world.plates,
                                                  world.plateXforms, params);
        return params;
    };
    const auto good = cfCalibrationWarnings(calibrateSingle(world.V), world.V);
    EXPECT_TRUE(good.empty()) << listed(good);

    std::vector<ccWeightedCorrespondence2D3D> outlier = world.V;
    outlier[57].first.first = outlier[57].first.first + ccVector<2>(0.0, 60.0);
    const auto warnings = cfCalibrationWarnings(calibrateSingle(outlier), outlier);
    const ccCalibrationWarning* w = find(warnings, K::eGrossOutliers);
    ASSERT_NE(w, nullptr) << listed(warnings);
    EXPECT_EQ(w->platePose, std::nullopt);
    EXPECT_NE(w->message.find("point 57:"), std::string::npos) << w->message;

    std::vector<ccWeightedCorrespondence2D3D> normalised = world.V;
    for (auto& c : normalised) {
        c.first.first = c.first.first * 1e-3;
    }
    const auto tiny = cfCalibrationWarnings(world.truth, normalised);
    EXPECT_NE(find(tiny, K::eImagePointsLikePlatePoints), nullptr) << listed(tiny);
}

#include "problem.h"

#include <string>

#include "tool_errors.h"

namespace {

std::optional<ccToolModel> readModel(const ccJsonNode& root) {
    const std::optional<ccJsonNode> name = root.find("model");
    if (!name) {
        return std::nullopt;
    }
    const std::optional<ccToolModel> model = cfModelFromName(name->string());
    if (!model) {
        name->fail("unknown model \"" + name->string() +
                   "\" (expected one of: " + cfModelNameList() + ")");
    }
    return model;
}

bool readFlag(const ccJsonNode& root, const char* key) {
    const std::optional<ccJsonNode> flag = root.find(key);
    return flag && flag->boolean();
}

// One correspondence list per camera, in camera order.
std::vector<std::vector<ccCrspPairWeighted>> readViews(const ccJsonNode& views, size_t cameras) {
    if (views.size() != cameras) {
        views.fail("expected " + std::to_string(cameras) +
                   " correspondence lists (one per camera), found " + std::to_string(views.size()));
    }
    std::vector<std::vector<ccCrspPairWeighted>> out;
    for (size_t i = 0; i < cameras; ++i) {
        out.push_back(cfReadCorrespondences(views[i]));
    }
    return out;
}

ccPlatesProblem readPlates(const ccJsonNode& root, bool knownIntrinsics) {
    ccPlatesProblem problem;
    if (!knownIntrinsics) {
        problem.model = readModel(root);
        problem.uniformScale = readFlag(root, "uniformScale");
    }
    const ccJsonNode zPoses = root.at("zRotationPoses");
    if (zPoses.size() == 0) {
        zPoses.fail(
            "at least one Z-rotation plate pose is needed: the first defines the world frame");
    }
    if (const auto cameras = root.find("cameras")) {
        problem.cameras = cameras->count();
        if (problem.cameras == 0) {
            cameras->fail("at least one camera is needed");
        }
    } else {
        problem.cameras = zPoses[0].at("views").size();
        if (problem.cameras == 0) {
            zPoses[0].at("views").fail("at least one camera is needed");
        }
    }
    for (size_t k = 0; k < zPoses.size(); ++k) {
        const ccJsonNode pose = zPoses[k];
        pose.allowKeys({"height", "views"});
        // The first pose is the world frame: its height is never read.
        const double height = k == 0 ? 0.0 : pose.at("height").number();
        if (k == 0) {
            if (const auto h = pose.find("height")) {
                h->number();
            }
        }
        problem.zRotationGroups.emplace_back(readViews(pose.at("views"), problem.cameras), height);
    }
    if (const auto aPoses = root.find("arbitraryPoses")) {
        for (size_t a = 0; a < aPoses->size(); ++a) {
            const ccJsonNode pose = (*aPoses)[a];
            pose.allowKeys({"views"});
            problem.arbitraryPlates.push_back(readViews(pose.at("views"), problem.cameras));
        }
    }
    if (knownIntrinsics) {
        const ccJsonNode intrinsics = root.at("intrinsics");
        if (intrinsics.size() != problem.cameras) {
            intrinsics.fail("expected " + std::to_string(problem.cameras) +
                            " intrinsic models (one per camera), found " +
                            std::to_string(intrinsics.size()));
        }
        for (size_t i = 0; i < problem.cameras; ++i) {
            problem.intrinsics.push_back(cfReadIntrinsicModel(intrinsics[i]));
        }
    } else if (const auto start = root.find("startCalibrations")) {
        if (start->size() != problem.cameras) {
            start->fail("expected " + std::to_string(problem.cameras) +
                        " calibrations (one per camera), found " + std::to_string(start->size()));
        }
        for (size_t i = 0; i < problem.cameras; ++i) {
            problem.startCalibrations.push_back(cfReadCalibration((*start)[i]));
        }
    }
    return problem;
}

ccSingleProblem readSingle(const ccJsonNode& root) {
    ccSingleProblem problem;
    problem.model = readModel(root);
    problem.uniformScale = readFlag(root, "uniformScale");
    for (const ccCrspPairWeighted& c : cfReadCorrespondences(root.at("correspondences"))) {
        problem.correspondences.emplace_back(std::make_pair(c.image(), c.physical3D()), c.weight());
    }
    if (const auto plates = root.find("plates")) {
        for (size_t k = 0; k < plates->size(); ++k) {
            const ccJsonNode plate = (*plates)[k];
            plate.allowKeys({"pose", "correspondences"});
            problem.plateXforms.push_back(cfReadXform3(plate.at("pose")));
            problem.plates.push_back(cfReadCorrespondences(plate.at("correspondences")));
        }
    }
    if (const auto start = root.find("start")) {
        problem.start = cfReadCalibration(*start);
    }
    return problem;
}

ccCalib2ParamsIntrinsic readTelecentricIntrinsics(const ccJsonNode& node) {
    node.allowKeys({"scale", "skew", "translation"});
    const ccVector<2> scale = cfReadVector2(node.at("scale"));
    const double skew = node.find("skew") ? node.at("skew").number() : 0.0;
    return ccCalib2ParamsIntrinsic(scale, skew, cfReadVector2(node.at("translation")),
                                   cc2XformCalib2Defs::eTelecentric, {});
}

ccTelecentricProblem readTelecentric(const ccJsonNode& root) {
    ccTelecentricProblem problem;
    const ccJsonNode poses = root.at("poses");
    for (size_t k = 0; k < poses.size(); ++k) {
        const ccJsonNode pose = poses[k];
        pose.allowKeys({"pose", "correspondences"});
        problem.poses.push_back(cfReadXform3(pose.at("pose")));
        problem.correspondences.push_back(cfReadCorrespondences(pose.at("correspondences")));
    }
    if (const auto options = root.find("options")) {
        options->allowKeys({"cameraHeight"});
        if (const auto height = options->find("cameraHeight")) {
            problem.options.useCameraHeight(true);
            problem.options.cameraHeight(height->number());
        }
    }
    if (const auto intrinsics = root.find("intrinsics")) {
        problem.intrinsics = readTelecentricIntrinsics(*intrinsics);
    }
    return problem;
}

ccLineScanProblem readLineScan(const ccJsonNode& root) {
    ccLineScanProblem problem;
    const ccJsonNode list = root.at("correspondences");
    for (size_t i = 0; i < list.size(); ++i) {
        const std::vector<double> c = list[i].numbers(4);
        problem.correspondences.emplace_back(ccVector<2>(c[0], c[1]), ccVector<2>(c[2], c[3]));
    }
    if (const auto options = root.find("options")) {
        options->allowKeys({"distanceFromCameraToTarget", "calibrationYAxisAdjustmentMode"});
        if (const auto distance = options->find("distanceFromCameraToTarget")) {
            const double d = distance->number();
            if (d <= 0.0) {
                distance->fail("the distance must be positive");
            }
            problem.options.useDistanceFromCameraToTarget(true);
            problem.options.distanceFromCameraToTarget(d);
        }
        if (const auto mode = options->find("calibrationYAxisAdjustmentMode")) {
            const std::string name = mode->string();
            if (name == "alignToScannerMotion") {
                problem.options.calibrationYAxisAdjustmentMode(
                    ccCalibrateLineScanCameraDefs::eCalibrationYAxisAdjustmentAlignToScannerMotion);
            } else if (name != "none") {
                mode->fail("unknown mode \"" + name +
                           "\" (expected one of: none, alignToScannerMotion)");
            }
        }
    }
    return problem;
}

}  // namespace

ccProblem cfReadProblem(const ccJsonNode& root) {
    ccProblem problem;
    const ccJsonNode kind = root.at("kind");
    problem.kind = kind.string();
    if (const auto format = root.find("format"); format && format->string() != "ccal-problem") {
        format->fail("expected \"ccal-problem\", found \"" + format->string() + "\"");
    }
    if (const auto version = root.find("version"); version && version->count() != 1) {
        version->fail("this tool reads version 1");
    }
    if (const auto size = root.find("imageSize")) {
        if (size->size() != 2) {
            size->fail("expected [width, height] in pixels, found " + std::to_string(size->size()) +
                       " elements");
        }
        const size_t width = (*size)[0].count(), height = (*size)[1].count();
        if (width == 0 || height == 0) {
            size->fail("an image needs a positive width and height");
        }
        problem.imageSize = std::array<size_t, 2>{width, height};
    }
    if (problem.kind == "plates") {
        root.allowKeys({"format", "version", "kind", "description", "truth", "imageSize", "model",
                        "uniformScale", "cameras", "zRotationPoses", "arbitraryPoses",
                        "startCalibrations"});
        problem.data = readPlates(root, false);
    } else if (problem.kind == "pose") {
        root.allowKeys({"format", "version", "kind", "description", "truth", "imageSize", "cameras",
                        "zRotationPoses", "arbitraryPoses", "intrinsics"});
        problem.data = readPlates(root, true);
    } else if (problem.kind == "single") {
        root.allowKeys({"format", "version", "kind", "description", "truth", "imageSize", "model",
                        "uniformScale", "correspondences", "plates", "start"});
        problem.data = readSingle(root);
    } else if (problem.kind == "telecentric") {
        root.allowKeys({"format", "version", "kind", "description", "truth", "imageSize", "poses",
                        "options", "intrinsics"});
        problem.data = readTelecentric(root);
    } else if (problem.kind == "linescan") {
        root.allowKeys({"format", "version", "kind", "description", "truth", "imageSize",
                        "correspondences", "options"});
        problem.data = readLineScan(root);
    } else {
        kind.fail("unknown problem kind \"" + problem.kind +
                  "\" (expected one of: " + std::string(kProblemKinds) + ")");
    }
    return problem;
}

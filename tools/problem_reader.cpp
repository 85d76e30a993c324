/*
 * Turns the parsed JSON of a problem file into the record for its kind. The entry point checks the
 * header fields, refuses keys that the kind does not know, and hands the root to one reader per
 * kind; plates and pose share a reader. Each reader that accepts a plate description reads it
 * first, because correspondence lists may then name plate points by index or by position instead
 * of giving coordinates. Checks on form are made here, at the JSON node concerned so that the
 * message can point to it, while minimum numbers of points are not.
 */
#include "problem.h"

#include <string>

#include "tool_errors.h"

namespace {

// "plate": {"rows", "columns", "pitch", "order", "origin"}: a grid of points in the plate's
// plane Z = 0. Point i is at row r and column c of the order (row-major: i = r columns + c;
// column-major: i = c rows + r), at (c pitch, r pitch, 0) from the first corner, or from the
// grid's centre.
struct PlateDescription {
    size_t rows = 0;
    size_t columns = 0;
    double pitch = 0.0;
    bool columnMajor = false;
    bool centred = false;

    // Number of points on the plate, and the bound that an index must stay below before it goes to
    // point().
    size_t size() const { return rows * columns; }
    ccVector<3> point(size_t i) const {
        // For 2 rows, 3 columns and pitch 10, point 4 is row 1, column 1 in row-major order, at
        // (10, 10, 0), and row 0, column 2 in column-major order, at (20, 0, 0). Rows and columns
        // must not be 0, since they are divisors here.
        const size_t r = columnMajor ? i % rows : i / columns;
        const size_t c = columnMajor ? i / rows : i % columns;
        // The centre lies half the grid's extent from the first corner. For 2 rows, 3 columns and
        // pitch 10 that is (10, 5), so row 1, column 1 lands at (0, 5, 0).
        const double x0 = centred ? 0.5 * pitch * static_cast<double>(columns - 1) : 0.0;
        const double y0 = centred ? 0.5 * pitch * static_cast<double>(rows - 1) : 0.0;
        return ccVector<3>(pitch * static_cast<double>(c) - x0, pitch * static_cast<double>(r) - y0,
                           0.0);
    }
};

// Returns nothing when the file has no plate; the correspondence lists must then carry full
// coordinates. Order and origin may be left out and default to row-major and corner.
std::optional<PlateDescription> readPlateDescription(const ccJsonNode& root) {
    const std::optional<ccJsonNode> node = root.find("plate");
    if (!node) {
        return std::nullopt;
    }
    node->allowKeys({"rows", "columns", "pitch", "order", "origin"});
    PlateDescription plate;
    plate.rows = node->at("rows").count();
    plate.columns = node->at("columns").count();
    if (plate.rows == 0 || plate.columns == 0 || plate.rows * plate.columns > 1000000) {
        node->fail("a plate needs between 1 and 1000000 points in rows x columns");
    }
    plate.pitch = node->at("pitch").number();
    // Written as a negation so that NaN is refused together with zero and negative pitches.
    if (!(plate.pitch > 0.0)) {
        node->at("pitch").fail("the pitch must be positive");
    }
    if (const auto order = node->find("order")) {
        const std::string name = order->string();
        if (name != "row-major" && name != "column-major") {
            order->fail("unknown order \"" + name + "\" (expected row-major or column-major)");
        }
        plate.columnMajor = name == "column-major";
    }
    if (const auto origin = node->find("origin")) {
        const std::string name = origin->string();
        if (name != "corner" && name != "centre") {
            origin->fail("unknown origin \"" + name + "\" (expected corner or centre)");
        }
        plate.centred = name == "centre";
    }
    return plate;
}

// A correspondence list. With a plate description an entry may also be [u, v, i] or
// [u, v, i, weight] (i the index of a plate point), or the list may be exactly the plate's
// points' images [u, v] in the plate's order.
std::vector<ccCrspPairWeighted> readCorrespondences(const ccJsonNode& list,
                                                    const std::optional<PlateDescription>& plate) {
    // Without a plate the index and grid forms have no meaning, so the whole list goes to the
    // general reader.
    if (!plate) {
        return cfReadCorrespondences(list);
    }
    std::vector<ccCrspPairWeighted> out;
    const size_t n = list.size();
    // The first entry decides for the whole list: two elements mean a full grid. An empty list is
    // not a grid and gives an empty result, which is how a view without points is written.
    const bool grid = n > 0 && list[0].size() == 2;
    // In a grid the position in the list is the plate index, so a missing point would shift all
    // later ones. A 2 x 3 plate therefore needs exactly 6 entries, and a partial view has to use
    // the indexed form.
    if (grid && n != plate->size()) {
        list.fail("a full grid of image points [u, v] needs the plate's " +
                  std::to_string(plate->size()) + " points in order, found " + std::to_string(n));
    }
    for (size_t k = 0; k < n; ++k) {
        const ccJsonNode entry = list[k];
        const size_t m = entry.size();
        if (grid) {
            const std::vector<double> uv = entry.numbers(2);
            out.emplace_back(ccVector<2>(uv[0], uv[1]), plate->point(k));
        } else if (m == 3 || m == 4) {
            const ccVector<2> image(entry[0].number(), entry[1].number());
            const size_t i = entry[2].count();
            // Indices start at 0, so a plate of 6 points accepts 0 to 5. The test must precede the
            // call of point(), which does not check its argument.
            if (i >= plate->size()) {
                entry[2].fail("plate index " + std::to_string(i) + " beyond the plate's " +
                              std::to_string(plate->size()) + " points");
            }
            // An entry without a weight counts as 1. A weight of 0 is accepted; only negative ones
            // are refused.
            const double weight = m == 4 ? entry[3].number() : 1.0;
            if (weight < 0.0) {
                entry[3].fail("a weight must not be negative");
            }
            out.emplace_back(image, plate->point(i), weight);
        } else if (m == 5 || m == 6) {
            // Entries with their own coordinates may be mixed with indexed ones in the same list,
            // because the form is chosen per entry once the list is not a grid.
            out.push_back(cfReadCorrespondence(entry));
        } else {
            entry.fail(
                "expected [u, v, i], [u, v, i, weight], [u, v, X, Y, Z] or [u, v, X, Y, Z, "
                "weight] (or a full grid of [u, v]), found " +
                std::to_string(m) + " elements");
        }
    }
    return out;
}

// An absent model is not an error here: the empty result leaves the choice open. A name that is
// present but unknown is refused with the list of valid ones.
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
    // A missing key reads as false, the same as an explicit false.
    return flag && flag->boolean();
}

// One correspondence list per camera, in camera order.
std::vector<std::vector<ccCrspPairWeighted>> readViews(
    const ccJsonNode& views, size_t cameras, const std::optional<PlateDescription>& plate) {
    // The position in the list is the camera number, so a camera that does not see the pose still
    // needs its place, held by an empty list.
    if (views.size() != cameras) {
        views.fail("expected " + std::to_string(cameras) +
                   " correspondence lists (one per camera), found " + std::to_string(views.size()));
    }
    std::vector<std::vector<ccCrspPairWeighted>> out;
    for (size_t i = 0; i < cameras; ++i) {
        out.push_back(readCorrespondences(views[i], plate));
    }
    return out;
}

// Reads both rig kinds. With known intrinsics it requires one model per camera and leaves the
// calibration model and scale flag at their defaults; otherwise it reads those two and accepts
// optional start calibrations.
ccPlatesProblem readPlates(const ccJsonNode& root, bool knownIntrinsics) {
    ccPlatesProblem problem;
    const std::optional<PlateDescription> plate = readPlateDescription(root);
    if (!knownIntrinsics) {
        problem.model = readModel(root);
        problem.uniformScale = readFlag(root, "uniformScale");
    }
    const ccJsonNode zPoses = root.at("zRotationPoses");
    if (zPoses.size() == 0) {
        zPoses.fail(
            "at least one Z-rotation plate pose is needed: the first defines the world frame");
    }
    // The number of cameras comes from the file or, failing that, from the views of the first
    // pose. It has to be settled before the poses are read, since readViews holds each of them to
    // it.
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
        // A height given for the first pose is still read as a number, so that its form is
        // checked, but the result is dropped and the pose keeps 0. Later poses must state theirs.
        if (k == 0) {
            if (const auto h = pose.find("height")) {
                h->number();
            }
        }
        problem.zRotationGroups.emplace_back(readViews(pose.at("views"), problem.cameras, plate),
                                             height);
    }
    // Arbitrary poses are optional and carry no height. Leaving them out gives an empty list,
    // unlike the Z-rotation poses, of which one is required.
    if (const auto aPoses = root.find("arbitraryPoses")) {
        for (size_t a = 0; a < aPoses->size(); ++a) {
            const ccJsonNode pose = (*aPoses)[a];
            pose.allowKeys({"views"});
            problem.arbitraryPlates.push_back(readViews(pose.at("views"), problem.cameras, plate));
        }
    }
    if (knownIntrinsics) {
        const ccJsonNode intrinsics = root.at("intrinsics");
        // Intrinsics are matched to cameras by position, so the count must agree exactly before
        // the loop indexes them.
        if (intrinsics.size() != problem.cameras) {
            intrinsics.fail("expected " + std::to_string(problem.cameras) +
                            " intrinsic models (one per camera), found " +
                            std::to_string(intrinsics.size()));
        }
        for (size_t i = 0; i < problem.cameras; ++i) {
            problem.intrinsics.push_back(cfReadIntrinsicModel(intrinsics[i]));
        }
    } else if (const auto start = root.find("startCalibrations")) {
        // Start calibrations are given for all cameras or for none. A partial list is refused,
        // since positions alone tell which camera an entry belongs to.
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
    const std::optional<PlateDescription> plate = readPlateDescription(root);
    problem.model = readModel(root);
    problem.uniformScale = readFlag(root, "uniformScale");
    // The plate description is deliberately not passed on here: these points are in world
    // coordinates, and an index would give a position in the plate's own frame. The plates below
    // do use it. Each entry is regrouped as ((image, world), weight).
    for (const ccCrspPairWeighted& c : cfReadCorrespondences(root.at("correspondences"))) {
        problem.correspondences.emplace_back(std::make_pair(c.image(), c.physical3D()), c.weight());
    }
    if (const auto plates = root.find("plates")) {
        for (size_t k = 0; k < plates->size(); ++k) {
            const ccJsonNode node = (*plates)[k];
            node.allowKeys({"pose", "correspondences"});
            // Transforms and correspondence lists are filled in the same pass, so entry k of both
            // belongs to plate k.
            problem.plateXforms.push_back(cfReadXform3(node.at("pose")));
            problem.plates.push_back(readCorrespondences(node.at("correspondences"), plate));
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
    // The skew may be left out and is then 0; scale and translation are fetched as required keys.
    const double skew = node.find("skew") ? node.at("skew").number() : 0.0;
    return ccCalib2ParamsIntrinsic(scale, skew, cfReadVector2(node.at("translation")),
                                   cc2XformCalib2Defs::eTelecentric, {});
}

ccTelecentricProblem readTelecentric(const ccJsonNode& root) {
    ccTelecentricProblem problem;
    const std::optional<PlateDescription> plate = readPlateDescription(root);
    const ccJsonNode poses = root.at("poses");
    for (size_t k = 0; k < poses.size(); ++k) {
        const ccJsonNode pose = poses[k];
        pose.allowKeys({"pose", "correspondences"});
        // As with the plates of the single kind, poses and correspondences stay parallel: one
        // entry is added to each per pose, even if its list is empty.
        problem.poses.push_back(cfReadXform3(pose.at("pose")));
        problem.correspondences.push_back(readCorrespondences(pose.at("correspondences"), plate));
    }
    if (const auto options = root.find("options")) {
        options->allowKeys({"cameraHeight"});
        if (const auto height = options->find("cameraHeight")) {
            // The height takes two settings, the switch that puts it to use and the value itself.
            // Without the key neither is touched.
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
        // An entry is four plain numbers, [image u, image v, target x, target y], with no weight
        // and no plate index.
        const std::vector<double> c = list[i].numbers(4);
        problem.correspondences.emplace_back(ccVector<2>(c[0], c[1]), ccVector<2>(c[2], c[3]));
    }
    if (const auto options = root.find("options")) {
        options->allowKeys({"distanceFromCameraToTarget", "calibrationYAxisAdjustmentMode"});
        if (const auto distance = options->find("distanceFromCameraToTarget")) {
            const double d = distance->number();
            // The distance is tested before either option is set, so the switch is not turned on
            // for zero or a negative value.
            if (d <= 0.0) {
                distance->fail("the distance must be positive");
            }
            problem.options.useDistanceFromCameraToTarget(true);
            problem.options.distanceFromCameraToTarget(d);
        }
        if (const auto mode = options->find("calibrationYAxisAdjustmentMode")) {
            const std::string name = mode->string();
            // Only alignToScannerMotion changes the options. The name none is accepted and leaves
            // the default in place, and other names are refused.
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

// Reads the kind first because the set of allowed keys and the reader both depend on it. The
// header checks that follow are common to all kinds, so they run before the split.
ccProblem cfReadProblem(const ccJsonNode& root) {
    ccProblem problem;
    const ccJsonNode kind = root.at("kind");
    problem.kind = kind.string();
    // Format and version may both be absent; they are compared only when given.
    if (const auto format = root.find("format"); format && format->string() != "ccal-problem") {
        format->fail("expected \"ccal-problem\", found \"" + format->string() + "\"");
    }
    if (const auto version = root.find("version"); version && version->count() != 1) {
        version->fail("this tool reads version 1");
    }
    // Optional for all kinds. When it is given, both sizes must be above 0, and the record stays
    // empty otherwise, so a size that is present can be used as a divisor.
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
        // Keys are checked before the reader runs, so a misspelt optional key is reported instead
        // of being passed over. Description and truth are allowed but not read here.
        root.allowKeys({"format", "version", "kind", "description", "truth", "imageSize", "model",
                        "uniformScale", "cameras", "zRotationPoses", "arbitraryPoses",
                        "startCalibrations", "plate"});
        problem.data = readPlates(root, false);
    } else if (problem.kind == "pose") {
        // Model, uniformScale and startCalibrations are missing from this list because the
        // intrinsics are given; a pose file that has one of them is refused.
        root.allowKeys({"format", "version", "kind", "description", "truth", "imageSize", "cameras",
                        "zRotationPoses", "arbitraryPoses", "intrinsics", "plate"});
        problem.data = readPlates(root, true);
    } else if (problem.kind == "single") {
        root.allowKeys({"format", "version", "kind", "description", "truth", "imageSize", "model",
                        "uniformScale", "correspondences", "plates", "start", "plate"});
        problem.data = readSingle(root);
    } else if (problem.kind == "telecentric") {
        root.allowKeys({"format", "version", "kind", "description", "truth", "imageSize", "poses",
                        "options", "intrinsics", "plate"});
        problem.data = readTelecentric(root);
    } else if (problem.kind == "linescan") {
        // No plate is allowed for this kind: its correspondences are pairs of 2D points, which the
        // plate forms cannot express.
        root.allowKeys({"format", "version", "kind", "description", "truth", "imageSize",
                        "correspondences", "options"});
        problem.data = readLineScan(root);
    } else {
        kind.fail("unknown problem kind \"" + problem.kind +
                  "\" (expected one of: " + std::string(kProblemKinds) + ")");
    }
    return problem;
}

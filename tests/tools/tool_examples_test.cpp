// End to end: each example problem is calibrated by the binary, the result is read back by
// `ccal map`, and the example's ground-truth points must come out within its tolerance.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "tool_process.h"
#include "xml_check.h"

namespace {

using cctool::RunResult;
using cctool::ScratchDir;
using nlohmann::json;

// Reading stops at the end of the text or at the first token that is not a number, and neither is
// reported: "12.5 7 px" gives two values, an empty text none. Callers therefore assert the size of
// the result before they index it.
std::vector<double> parseNumbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> out;
    double x = 0.0;
    while (in >> x) {
        out.push_back(x);
    }
    return out;
}

// Seventeen significant digits bring a double back unchanged from its decimal text, so the tool
// receives the very value the test holds. The stream's default of six would turn 1234.56789 into
// 1234.57 and add an error of its own to the comparison.
std::string number(double x) {
    std::ostringstream out;
    out.precision(17);
    out << x;
    return out.str();
}

// The search resumes one character after the start of each match, so overlapping matches count
// too.
size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Gives the number of residual arrows the plot must hold. For the rig kinds the entries of each
// view of each pose are summed, so a pose seen by two cameras with 108 and 100 points adds 208;
// the telecentric kind has one list per pose, and the remaining kinds one list for the whole
// problem.
size_t correspondenceCount(const json& problem) {
    const std::string kind = problem["kind"];
    size_t n = 0;
    if (kind == "plates" || kind == "pose") {
        // The problem is const here, so operator[] cannot create a missing key: both lists must be
        // present in the file, though either may be empty.
        for (const char* key : {"zRotationPoses", "arbitraryPoses"}) {
            for (const json& pose : problem[key]) {
                for (const json& view : pose["views"]) {
                    n += view.size();
                }
            }
        }
    } else if (kind == "telecentric") {
        for (const json& pose : problem["poses"]) {
            n += pose["correspondences"].size();
        }
    } else {
        n = problem["correspondences"].size();
    }
    return n;
}

// Every check point of truth through `ccal map` on resultFile: world -> image within tolerancePx,
// and for points on the plane Z = 0 image -> world within toleranceWorld. A result whose client
// frame was turned about Z (a line scan aligned to its scanner motion) keeps only the distances
// of those points from the origin.
void expectTruthReproduced(const std::string& resultFile, const json& truth,
                           const ScratchDir& scratch, bool turnedAboutZ = false) {
    // The limits belong to the example's truth, so each example sets its own accuracy, one in
    // pixels and one in world units.
    const double tolerancePx = truth["tolerancePx"];
    const double toleranceWorld = truth["toleranceWorld"];
    for (const json& point : truth["points"]) {
        const std::string camera = std::to_string(point["camera"].get<int>());
        const std::vector<double> W = point["world"];
        const std::vector<double> image = point["image"];
        // The truth's world points are given in the unturned frame. In a turned result the same
        // coordinates name other places, so their pixels could not be compared.
        if (!turnedAboutZ) {
            const RunResult toImage =
                cctool::runTool({"map", resultFile, "--camera", camera, "--to-image", number(W[0]),
                                 number(W[1]), number(W[2])},
                                scratch);
            // A fatal assertion leaves only this helper, not the test that called it: the
            // remaining points are skipped, the failure is recorded and the caller goes on.
            ASSERT_EQ(toImage.exitCode, 0) << toImage.err;
            const std::vector<double> mapped = parseNumbers(toImage.out);
            // Must come before the comparison, which indexes both coordinates.
            ASSERT_EQ(mapped.size(), 2u) << toImage.out;
            EXPECT_LT(std::hypot(mapped[0] - image[0], mapped[1] - image[1]), tolerancePx)
                << "camera " << camera << " world " << point["world"];
        }
        // The map back is asked for without a plane height, which means Z = 0, so a point at any
        // other height would not return to its own X and Y.
        if (W[2] != 0.0) {
            continue;
        }
        const RunResult toWorld =
            cctool::runTool({"map", resultFile, "--camera", camera, "--to-world", number(image[0]),
                             number(image[1])},
                            scratch);
        ASSERT_EQ(toWorld.exitCode, 0) << toWorld.err;
        const std::vector<double> back = parseNumbers(toWorld.out);
        ASSERT_EQ(back.size(), 3u) << toWorld.out;
        // A turn about Z keeps the distance from the origin. With W = (30, 40) and back = (50, 0)
        // the turned comparison gives |50 - 50| = 0 and passes, while the plain one gives about
        // 44.7.
        const double distance =
            turnedAboutZ ? std::abs(std::hypot(back[0], back[1]) - std::hypot(W[0], W[1]))
                         : std::hypot(back[0] - W[0], back[1] - W[1]);
        EXPECT_LT(distance, toleranceWorld) << "camera " << camera << " image " << point["image"];
        // Z is the requested plane itself and not a computed coordinate, hence the exact
        // comparison.
        EXPECT_EQ(back[2], 0.0);
    }
}

// The parameter is the example's file name without its extension. It doubles as the expected kind
// in the plot checks, so a new example must be named after its kind.
class ExampleProblem : public ::testing::TestWithParam<const char*> {};

// One run of the tool yields both the result and the plot. The result is checked first against the
// library's own error figures, then against the truth through the map command, and the plot last.
TEST_P(ExampleProblem, CalibrationReproducesGroundTruthThroughMap) {
    const std::string problemFile = cctool::examplePath(std::string(GetParam()) + ".json");
    const json problem = cctool::readJson(problemFile);
    // Refers into problem, which therefore has to stay alive and unchanged for the whole test.
    const json& truth = problem["truth"];
    ScratchDir scratch;
    const std::string resultFile = scratch.file("result.json");
    const std::string plotFile = scratch.file("plot.svg");

    const RunResult calibrated =
        cctool::runTool({"calibrate", problemFile, "-o", resultFile, "--plot", plotFile}, scratch);
    ASSERT_EQ(calibrated.exitCode, 0) << calibrated.err;
    EXPECT_NE(calibrated.out.find("Worst correspondences of camera 0"), std::string::npos);
    const json result = cctool::readJson(resultFile);
    EXPECT_EQ(result["kind"], problem["kind"]);
    // Fatal, because camera 0 is indexed just below.
    ASSERT_EQ(result["cameras"].size(), truth["cameras"].size());

    // The report's figures are the tool's own residuals; where the library reports the same
    // figure, both must agree.
    const json& camera0 = result["report"]["cameras"][0];
    const json& errors = result["cameras"][0]["errors"];
    // The library's figure comes in two shapes, a single number or an array with one entry per
    // pose. A result without rmsPx passes both branches unchecked; asking contains first matters
    // because operator[] on a const object needs the key to exist.
    if (errors.contains("rmsPx") && errors["rmsPx"].is_number()) {
        EXPECT_NEAR(camera0["rmsPx"].get<double>(), errors["rmsPx"].get<double>(), 1e-9);
    }
    if (errors.contains("rmsPx") && errors["rmsPx"].is_array()) {
        // Index k pairs the library's array with the report's poses, so both must list the poses
        // in the same order.
        for (size_t k = 0; k < errors["rmsPx"].size(); ++k) {
            EXPECT_NEAR(camera0["poses"][k]["rmsPx"].get<double>(),
                        errors["rmsPx"][k].get<double>(), 1e-9);
            EXPECT_NEAR(camera0["poses"][k]["maxPx"].get<double>(),
                        errors["maxPx"][k].get<double>(), 1e-9);
        }
    }

    expectTruthReproduced(resultFile, truth, scratch);

    // The plot: well-formed XML, one residual arrow per correspondence, a bar chart per camera,
    // a distortion map for the perspective kinds and the rig's geometry for the rig kinds.
    const std::string svg = cctool::readText(plotFile);
    EXPECT_EQ(cctool::xmlWellFormedError(svg), "");
    // Counting text works because the attribute is expected once per arrow; writing the same class
    // on any other element would break the equality.
    EXPECT_EQ(countOf(svg, "class=\"residual\""), correspondenceCount(problem));
    const std::string kind = GetParam();
    // The id is matched up to the camera's number, so one search finds the charts of all cameras.
    EXPECT_EQ(countOf(svg, "id=\"view-rms-camera"), truth["cameras"].size());
    EXPECT_EQ(countOf(svg, "id=\"distortion-camera"),
              kind == "telecentric" || kind == "linescan" ? 0u : truth["cameras"].size());
    // The two rig views do not depend on the number of cameras; the other kinds must have none.
    EXPECT_EQ(countOf(svg, "id=\"rig-view"), kind == "plates" || kind == "pose" ? 2u : 0u);
}

// The generator ends each test's name with its example, as in .../plates, instead of an index.
// GoogleTest allows only letters, digits and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Kinds, ExampleProblem,
                         ::testing::Values("plates", "pose", "single", "telecentric", "linescan"),
                         [](const auto& info) { return std::string(info.param); });

// The other entry points the problem files reach: starting calibrations, known intrinsics, the
// uniform-scale model, the alignment with the scanner motion.
TEST(Calibrate, StartingPointsAndOptionsReachTheirEntryPoints) {
    struct Case {
        const char* name;
        const char* example;
        // Edits the example before it is written for the tool. It must hold a callable, since
        // calling an empty std::function throws; a case with nothing to edit passes an empty
        // lambda.
        std::function<void(json&)> mutate;
        std::vector<std::string> options;
        std::function<void(const json& result, const json& truth, const std::string& file,
                           const ScratchDir& scratch)>
            check;
    };
    const auto truthCheck = [](const json&, const json& truth, const std::string& file,
                               const ScratchDir& scratch) {
        expectTruthReproduced(file, truth, scratch);
    };
    // Hands the true cameras to the tool as its starting point, in the order of the truth's list.
    // The array is created before the loop, so the loop adds no key to the object it is reading
    // from.
    const auto startFromTruth = [](json& j) {
        j["startCalibrations"] = json::array();
        for (const json& camera : j["truth"]["cameras"]) {
            j["startCalibrations"].push_back(
                {{"intrinsics", camera["intrinsics"]}, {"pose", camera["pose"]}});
        }
    };
    const std::vector<Case> cases{
        {"plates from given calibrations", "plates", startFromTruth, {}, truthCheck},
        {"single camera from a given calibration",
         "single",
         [](json& j) {
             const json& camera = j["truth"]["cameras"][0];
             // The reference camera survives the insertion of the new key, because nlohmann::json
             // keeps object members in a std::map by default and its insertions leave other
             // members in place.
             j["start"] = {{"intrinsics", camera["intrinsics"]}, {"pose", camera["pose"]}};
         },
         {},
         truthCheck},
        {"telecentric with known intrinsics",
         "telecentric",
         [](json& j) { j["intrinsics"] = j["truth"]["cameras"][0]["telecentricIntrinsics"]; },
         {},
         [](const json& result, const json& truth, const std::string& file,
            const ScratchDir& scratch) {
             // Compared exactly: a known scale has to come through the calibration untouched, not
             // merely be estimated close to the truth.
             EXPECT_EQ(result["cameras"][0]["telecentricIntrinsics"]["scale"],
                       truth["cameras"][0]["telecentricIntrinsics"]["scale"]);
             expectTruthReproduced(file, truth, scratch);
         }},
        {"uniform scale from the command line",
         "plates",
         [](json&) {},
         {"--uniform-scale"},
         [](const json& result, const json&, const std::string&, const ScratchDir&) {
             EXPECT_EQ(result["uniformScale"], true);
             for (const json& camera : result["cameras"]) {
                 // Both axes must carry the same number and the skew must be exactly zero, so no
                 // tolerance is given.
                 EXPECT_EQ(camera["intrinsics"]["scale"][0], camera["intrinsics"]["scale"][1]);
                 EXPECT_EQ(camera["intrinsics"]["skew"], 0.0);
             }
         }},
        {"line scan aligned to its motion",
         "linescan",
         [](json& j) { j["options"]["calibrationYAxisAdjustmentMode"] = "alignToScannerMotion"; },
         {},
         [](const json& result, const json& truth, const std::string& file,
            const ScratchDir& scratch) {
             const json& motion = result["cameras"][0]["lineScan"]["scannerMotion"];
             // Aligned means that the motion has no X component and points towards positive Y; the
             // sign check rules out a frame turned half way round.
             EXPECT_NEAR(motion[0].get<double>(), 0.0, 1e-12);
             EXPECT_GT(motion[1].get<double>(), 0.0);
             expectTruthReproduced(file, truth, scratch, true);
         }},
    };
    // All cases share this directory and overwrite the same two files. The fatal check of the exit
    // code keeps a failed run from being judged by the result of the case before it.
    ScratchDir scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json problem = cctool::readJson(cctool::examplePath(std::string(c.example) + ".json"));
        c.mutate(problem);
        const std::string input = scratch.file("input.json");
        const std::string output = scratch.file("result.json");
        cctool::writeText(input, problem.dump());
        std::vector<std::string> args{"calibrate", input, "-o", output};
        // The case's options follow the common arguments, so a case can add to the command line
        // but not replace its input or output.
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = cctool::runTool(args, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        c.check(cctool::readJson(output), problem["truth"], output, scratch);
    }
}

// --objective, for the calibration and the pose estimation: image by default (the report and the
// result say so), ray for the flow without the image-error stage; on the noisy examples the
// image objective's total image error (from the report's RMS per camera and its points) is not
// above the ray objective's (one camera's share may rise as the total falls).
TEST(Calibrate, TheObjectiveOptionChoosesTheLastRefinement) {
    struct Case {
        const char* example;
        const char* problemLine;  // the report's problem line, up to the objective
    };
    ScratchDir scratch;
    for (const Case& c : {Case{"plates", "radial1, "}, Case{"pose", "kind pose, "}}) {
        SCOPED_TRACE(c.example);
        // The check inside is non-fatal because a fatal one returns without a value, which a
        // lambda returning a pair does not allow.
        const auto run = [&](const std::vector<std::string>& extra, const std::string& name) {
            std::vector<std::string> args{"calibrate",
                                          cctool::examplePath(std::string(c.example) + ".json"),
                                          "-o", scratch.file(name)};
            args.insert(args.end(), extra.begin(), extra.end());
            const RunResult r = cctool::runTool(args, scratch);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            return std::make_pair(r.out, cctool::readJson(scratch.file(name)));
        };
        const auto [imageReport, image] = run({}, "image.json");
        const auto [rayReport, ray] = run({"--objective", "ray"}, "ray.json");
        EXPECT_NE(imageReport.find(std::string(c.problemLine) + "image objective"),
                  std::string::npos)
            << imageReport;
        EXPECT_NE(rayReport.find(std::string(c.problemLine) + "ray objective"), std::string::npos)
            << rayReport;
        EXPECT_EQ(image["options"]["objective"], "image");
        EXPECT_EQ(ray["options"]["objective"], "ray");
        // Different final values show that the option changed the computation and not just the
        // label in the report.
        EXPECT_NE(image["objective"], ray["objective"]);
        // The mean is undone so that cameras with different numbers of points add up properly: 100
        // points at 0.5 px and 200 at 0.1 px give 25 + 2 = 27 square pixels.
        const auto total = [](const json& result) {
            double sum = 0.0;
            for (const json& camera : result["report"]["cameras"]) {
                const double rms = camera["rmsPx"].get<double>();
                sum += camera["points"].get<double>() * rms * rms;
            }
            return sum;
        };
        EXPECT_LE(total(image), total(ray));
    }
}

// A world point on a plane Z = h, mapped to the image and back onto that plane, returns.
TEST(Map, ImageToWorldOnAPlaneOtherThanZeroInvertsWorldToImage) {
    ScratchDir scratch;
    const std::string resultFile = scratch.file("result.json");
    ASSERT_EQ(
        cctool::runTool({"calibrate", cctool::examplePath("pose.json"), "-o", resultFile}, scratch)
            .exitCode,
        0);
    // The negative coordinates also require the command line to take "-25" and "-80" as values and
    // not as options.
    const RunResult toImage = cctool::runTool(
        {"map", resultFile, "--camera", "1", "--to-image", "40", "-25", "-80"}, scratch);
    ASSERT_EQ(toImage.exitCode, 0) << toImage.err;
    const std::vector<double> image = parseNumbers(toImage.out);
    ASSERT_EQ(image.size(), 2u);
    // The third number after the pixel chooses the plane; it has to equal the Z of the starting
    // point for the way back to end there.
    const RunResult back = cctool::runTool({"map", resultFile, "--camera", "1", "--to-world",
                                            number(image[0]), number(image[1]), "-80"},
                                           scratch);
    ASSERT_EQ(back.exitCode, 0) << back.err;
    const std::vector<double> world = parseNumbers(back.out);
    ASSERT_EQ(world.size(), 3u);
    EXPECT_NEAR(world[0], 40.0, 1e-6);
    EXPECT_NEAR(world[1], -25.0, 1e-6);
    EXPECT_EQ(world[2], -80.0);
}

// `-o -` puts the result on standard output and the report on standard error.
TEST(Calibrate, ResultToStandardOutputMovesTheReportToStandardError) {
    ScratchDir scratch;
    const RunResult run =
        cctool::runTool({"calibrate", cctool::examplePath("telecentric.json"), "-o", "-"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Parsing accepts one JSON document and nothing after it, so a single line of the report left
    // on standard output would make this throw.
    const json result = json::parse(run.out);
    EXPECT_EQ(result["format"], "ccal-result");
    EXPECT_NE(run.err.find("Residuals in pixels"), std::string::npos);
}

}  // namespace

// The result file describes itself (pixels, distortion by name, image size, options) and feeds
// back as a start; the camera formats round-trip through `ccal export` and `ccal import`.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tool_process.h"

namespace {

using cctool::RunResult;
using cctool::ScratchDir;
using nlohmann::json;

// The example problem with an image size, written into scratch.
std::string problemWithImageSize(const std::string& example, const ScratchDir& scratch) {
    // The copy keeps the example's file name but goes into the scratch directory, so the example
    // itself stays as it is for the other tests.
    json problem = cctool::readJson(cctool::examplePath(example));
    problem["imageSize"] = {1280, 960};
    const std::string file = scratch.file(example);
    cctool::writeText(file, problem.dump());
    return file;
}

// The result is used in three ways: its pixel description is recomputed from the intrinsics, its
// cameras are given back as a start, once as written and once altered, and the map command reads
// it with the added fields in place.
TEST(ResultFile, DescribesEachCameraInPixelsAndFeedsBackAsAStart) {
    ScratchDir scratch;
    const std::string problemFile = problemWithImageSize("plates.json", scratch);
    const std::string resultFile = scratch.file("result.json");
    const RunResult run = cctool::runTool({"calibrate", problemFile, "-o", resultFile}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json result = cctool::readJson(resultFile);
    EXPECT_EQ(result["imageSize"], json::array({1280, 960}));
    EXPECT_EQ(result["options"]["model"], "radial1");
    EXPECT_EQ(result["options"]["uniformScale"], false);
    EXPECT_TRUE(result["objective"].is_string());

    for (const json& camera : result["cameras"]) {
        // The linear part maps pixels to Z = 1: p = [[sx, s], [0, sy]] x + t; K is its inverse.
        const json& m = camera["intrinsics"];
        // Inverting x = sx*u + s*v + tx, y = sy*v + ty gives fx = 1/sx, fy = 1/sy and a pixel skew
        // of -s/(sx*sy). With sx = sy = 0.0005 and s = 1e-7 that is fx = fy = 2000 and a skew of
        // -0.4.
        const double sx = m["scale"][0], sy = m["scale"][1], s = m["skew"];
        const double tx = m["translation"][0], ty = m["translation"][1];
        const json& px = camera["pixels"];
        // Dividing the tolerance by the scale makes it relative to the focal length, 2e-6 for one
        // of 2000. It relies on a positive scale, since a negative tolerance can never be met.
        EXPECT_NEAR(px["fx"].get<double>(), 1.0 / sx, 1e-9 / sx);
        EXPECT_NEAR(px["fy"].get<double>(), 1.0 / sy, 1e-9 / sy);
        EXPECT_NEAR(px["skew"].get<double>(), -s / (sx * sy), 1e-9);
        // The principal point is the pixel of the Z = 1 origin.
        const double fx = px["fx"], fy = px["fy"], k01 = px["skew"];
        const double cx = px["cx"], cy = px["cy"];
        // Putting the principal point into the forward map tests it without solving for it. cx
        // depends on cy through the skew, so the first row needs both.
        EXPECT_NEAR(sx * cx + s * cy + tx, 0.0, 1e-9);
        EXPECT_NEAR(sy * cy + ty, 0.0, 1e-9);
        // K repeats the separate fields, so it must match them exactly; the tolerances above cover
        // the arithmetic behind them.
        EXPECT_EQ(px["K"], json::array({json::array({fx, k01, cx}), json::array({0.0, fy, cy}),
                                        json::array({0.0, 0.0, 1.0})}));
        EXPECT_EQ(camera["distortion"]["model"], "radial1");
        EXPECT_EQ(camera["distortion"]["k"], m["params"][0]);
        EXPECT_TRUE(camera["distortion"].contains("centerOfExpansionPx"));
    }

    // The result's camera entries, as written, are a start.
    json problem = cctool::readJson(problemFile);
    // The entries are passed on whole, with pixels and distortion beside the intrinsics, so the
    // reader has to accept these extra fields as long as they agree.
    problem["startCalibrations"] = result["cameras"];
    const std::string restartFile = scratch.file("restart.json");
    cctool::writeText(restartFile, problem.dump());
    const RunResult restart = cctool::runTool({"calibrate", restartFile}, scratch);
    EXPECT_EQ(restart.exitCode, 0) << restart.err;

    // An edited description that no longer matches its model is refused, not ignored.
    problem["startCalibrations"][1]["pixels"]["fx"] = 1000.0;
    // Only the description was altered and the intrinsics were left alone, so the two now
    // contradict each other. The message must give the path of the field, including the index of
    // the camera.
    cctool::writeText(restartFile, problem.dump());
    const RunResult edited = cctool::runTool({"calibrate", restartFile}, scratch);
    // Throughout these tests exit code 2 stands for input the tool refuses, which sets it apart
    // from a crash or another failure.
    EXPECT_EQ(edited.exitCode, 2);
    EXPECT_NE(edited.err.find("startCalibrations[1].pixels.fx: 1000 disagrees with the intrinsic"),
              std::string::npos)
        << edited.err;

    // `ccal map` reads the described result as before.
    const RunResult mapped =
        cctool::runTool({"map", resultFile, "--camera", "1", "--to-image", "0", "0", "0"}, scratch);
    EXPECT_EQ(mapped.exitCode, 0) << mapped.err;
}

TEST(ResultFile, ImageSizeMustBeTwoPositiveIntegers) {
    ScratchDir scratch;
    json problem = cctool::readJson(cctool::examplePath("single.json"));
    const std::string file = scratch.file("p.json");
    // One value too few, a zero, and a fraction: each breaks a different part of the rule while
    // the rest of the problem stays valid.
    for (const json& bad : {json::array({640}), json::array({0, 480}), json::array({640.5, 480})}) {
        problem["imageSize"] = bad;
        cctool::writeText(file, problem.dump());
        const RunResult run = cctool::runTool({"calibrate", file}, scratch);
        EXPECT_EQ(run.exitCode, 2) << bad;
        EXPECT_NE(run.err.find("imageSize"), std::string::npos) << run.err;
    }
}

// A calibrated result of the plates example with the given model and options, image size
// 1280 x 960.
std::string calibrated(const ScratchDir& scratch, const std::string& model, bool uniform,
                       const std::string& name = "result.json") {
    // Shared by the export and import tests. The problem is written under a prefixed name, so it
    // cannot collide with the result in the same directory; two calls in one test need different
    // names.
    json problem = cctool::readJson(cctool::examplePath("plates.json"));
    problem["imageSize"] = {1280, 960};
    problem["model"] = model;
    problem["uniformScale"] = uniform;
    const std::string problemFile = scratch.file("problem-" + name);
    cctool::writeText(problemFile, problem.dump());
    const std::string resultFile = scratch.file(name);
    const RunResult run = cctool::runTool({"calibrate", problemFile, "-o", resultFile}, scratch);
    // Non-fatal, since a function that returns a value cannot use ASSERT. After a failed run the
    // path is returned all the same, and the caller fails when it uses the file.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return resultFile;
}

TEST(Export, APinholeModelRoundTripsExactlyThroughEveryFormat) {
    ScratchDir scratch;
    // Uniform scale: no skew, so radial2-projection is exactly the OpenCV model.
    const std::string result = calibrated(scratch, "radial2-projection", true);
    // Taken by value on purpose: the parsed document is a temporary, and a reference into it would
    // dangle after this statement.
    const json cameras = cctool::readJson(result)["cameras"];
    for (const std::string format : {"opencv-yaml", "opencv-json", "ros"}) {
        SCOPED_TRACE(format);
        // The format becomes the extension, which keeps the three exports apart.
        const std::string file = scratch.file("camera1." + format);
        const RunResult out = cctool::runTool(
            {"export", result, "--format", format, "--camera", "1", "-o", file}, scratch);
        ASSERT_EQ(out.exitCode, 0) << out.err;
        // The word "exact" is the tool's own verdict; the comparison further down checks it by
        // reading the file back.
        EXPECT_NE(out.err.find("camera 1: exact"), std::string::npos) << out.err;
        const RunResult back = cctool::runTool({"import", file}, scratch);
        ASSERT_EQ(back.exitCode, 0) << back.err;
        // Without an --into problem the imported cameras go to standard output as JSON.
        const json imported = json::parse(back.out);
        EXPECT_EQ(imported["imageSize"], json::array({1280, 960}));
        // The file holds one camera, so it comes back at index 0 although it was camera 1 in the
        // result.
        const json& a = imported["intrinsics"][0];
        const json& b = cameras[1]["intrinsics"];
        EXPECT_EQ(a["model"], "radial2-projection");
        for (const char* key : {"scale", "translation", "params"}) {
            // Two entries of each key are compared. The tolerance is relative above 1 and absolute
            // below: 3e-9 for a value of 3, but 1e-9 for a scale of 0.0005.
            for (size_t i = 0; i < 2; ++i) {
                const double x = b[key][i];
                EXPECT_NEAR(a[key][i].get<double>(), x, 1e-9 * std::max(1.0, std::abs(x))) << key;
            }
        }
    }
}

TEST(Export, OtherModelsAreFittedAndTheFitIsReported) {
    ScratchDir scratch;
    // Neither the model nor the free scale and skew has an exact pinhole form, so this result
    // forces the fitting path.
    const std::string result = calibrated(scratch, "radial1", false);
    // With no output file named, the YAML goes to standard output and the report of the fit to
    // standard error, so the two can be checked apart.
    const RunResult chain =
        cctool::runTool({"export", result, "--format", "camera-chain"}, scratch);
    ASSERT_EQ(chain.exitCode, 0) << chain.err;
    for (const char* line : {"camera 0: fitted (radial1 is not a pinhole model)",
                             "camera 1: fitted (radial1 is not a pinhole model)", "RMS", "max"}) {
        EXPECT_NE(chain.err.find(line), std::string::npos) << chain.err;
    }
    // The second camera has to carry its transform from the camera before it, since that links the
    // cameras into a chain.
    EXPECT_NE(chain.out.find("cam1:\n  T_cn_cnm1:"), std::string::npos) << chain.out;
    const std::string file = scratch.file("chain.yaml");
    cctool::writeText(file, chain.out);
    const RunResult back = cctool::runTool({"import", file}, scratch);
    ASSERT_EQ(back.exitCode, 0) << back.err;
    // A single chain file yields both cameras, unlike the other formats, which are written here
    // one camera at a time.
    EXPECT_EQ(json::parse(back.out)["intrinsics"].size(), 2u);
}

TEST(Import, CamerasGoIntoAPoseProblemAndAsStartsOfAPlatesProblem) {
    ScratchDir scratch;
    const std::string result = calibrated(scratch, "radial2-projection", true);
    std::vector<std::string> files;
    // The files are collected in camera order, and the imports below pass them in that order, so
    // the first file belongs to camera 0.
    for (const char* camera : {"0", "1"}) {
        files.push_back(scratch.file(std::string("cam") + camera + ".yaml"));
        ASSERT_EQ(cctool::runTool({"export", result, "--format", "opencv-yaml", "--camera", camera,
                                   "-o", files.back()},
                                  scratch)
                      .exitCode,
                  0);
    }
    // A pose problem: the views of the example, the imported intrinsics.
    json plates = cctool::readJson(cctool::examplePath("plates.json"));
    // The views are the same as in the plates problem; only what is known about the cameras
    // changes.
    json pose = plates;
    pose["kind"] = "pose";
    // The model is dropped because the imported intrinsics bring their own, and the list of
    // intrinsics starts empty for the import to fill.
    pose.erase("model");
    pose["intrinsics"] = json::array();
    const std::string poseFile = scratch.file("pose.json");
    cctool::writeText(poseFile, pose.dump());
    const std::string known = scratch.file("known.json");
    RunResult run =
        cctool::runTool({"import", files[0], files[1], "--into", poseFile, "-o", known}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = cctool::runTool({"calibrate", known, "-o", scratch.file("pose-result.json")}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json poseResult = cctool::readJson(scratch.file("pose-result.json"));
    // A loose bound: it shows that the imported cameras explain the views, not how accurate the
    // poses are.
    EXPECT_LT(poseResult["report"]["cameras"][1]["rmsPx"].get<double>(), 0.5);

    // A plates problem without a model: the start calibrations and the model are the imports'.
    plates.erase("model");
    const std::string platesFile = scratch.file("plates.json");
    cctool::writeText(platesFile, plates.dump());
    const std::string started = scratch.file("started.json");
    run = cctool::runTool({"import", files[0], files[1], "--into", platesFile, "-o", started},
                          scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json startedProblem = cctool::readJson(started);
    // The problem was written without a model, so this value can only have come from the imported
    // cameras.
    EXPECT_EQ(startedProblem["model"], "radial2-projection");
    EXPECT_EQ(startedProblem["startCalibrations"].size(), 2u);
    // The size was chosen in calibrated() and is expected here after passing through the exported
    // files.
    EXPECT_EQ(startedProblem["imageSize"], json::array({1280, 960}));
    run = cctool::runTool({"calibrate", started}, scratch);
    EXPECT_EQ(run.exitCode, 0) << run.err;

    // Counts must agree.
    run = cctool::runTool({"import", files[0], "--into", platesFile}, scratch);
    // A rig of two cameras given one file must be refused, rather than left with one camera unset.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("the problem has 2 camera(s), the files 1"), std::string::npos)
        << run.err;
}

// Two real results are produced first, so the refusals concern valid inputs that do not suit the
// request; the import cases then cover a faulty file and an absent one.
TEST(Export, RefusesWhatItCannotWriteWithTheReason) {
    ScratchDir scratch;
    const std::string telecentric = scratch.file("tele.json");
    ASSERT_EQ(
        cctool::runTool({"calibrate", cctool::examplePath("telecentric.json"), "-o", telecentric},
                        scratch)
            .exitCode,
        0);
    const std::string single = scratch.file("single.json");
    ASSERT_EQ(
        cctool::runTool({"calibrate", cctool::examplePath("single.json"), "-o", single}, scratch)
            .exitCode,
        0);
    const std::string badCamera = scratch.file("bad.yaml");
    // The header promises a 3 x 3 matrix but the data has three numbers, so the reader has to
    // compare the count with the declared size.
    cctool::writeText(badCamera, "camera_matrix:\n  rows: 3\n  cols: 3\n  data: [1, 0, 0]\n");
    // Each row is meant to fail for one reason. The rows for the unknown format and for camera 3
    // pass an image size, because its absence would be a second ground for refusal and could hide
    // the one under test.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"export", telecentric, "--format", "ros"}, "is not a pinhole camera"},
        {{"export", single, "--format", "ros"}, "the result has no imageSize"},
        {{"export", single, "--format", "png", "--image-size", "640", "480"}, "unknown format"},
        {{"export", single, "--format", "ros", "--camera", "3", "--image-size", "640", "480"},
         "the result has 1 camera(s)"},
        {{"import", badCamera}, "bad.yaml: camera_matrix.data: expected 9 values, found 3"},
        {{"import", scratch.file("missing.yaml")}, "cannot open the file"},
    };
    for (const auto& c : cases) {
        const RunResult run = cctool::runTool(c.args, scratch);
        EXPECT_EQ(run.exitCode, 2) << c.args[0] << " " << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// The plates example described once: a 12 x 9 grid of pitch 30 about its centre, row-major.
TEST(PlateDescription, ViewsByPlateIndexOrAsAFullGridCalibrateAsTheExplicitPoints) {
    ScratchDir scratch;
    // Not const, because the loop below removes points from this problem as well as from the
    // described one.
    json explicitProblem = cctool::readJson(cctool::examplePath("plates.json"));
    json described = explicitProblem;
    // Centred, the columns run from -165 to 165 (11 steps of 30) and the rows from -120 to 120 (8
    // steps), which is where the offsets in the index formula come from.
    described["plate"] = {{"rows", 9}, {"columns", 12}, {"pitch", 30}, {"origin", "centre"}};
    bool grid = false;
    for (const char* key : {"zRotationPoses", "arbitraryPoses"}) {
        for (size_t p = 0; p < explicitProblem[key].size(); ++p) {
            for (size_t c = 0; c < explicitProblem[key][p]["views"].size(); ++c) {
                // A reference, so that a point erased here is missing from the explicit problem
                // too; otherwise the two calibrations would use different data.
                json& from = explicitProblem[key][p]["views"][c];
                json to = json::array();
                // A complete view as the bare grid (once); the others by index, without their
                // first point (in the explicit problem too).
                const bool asGrid = !grid && from.size() == 108;
                // Without its first point a full view starts at plate index 1, so position and
                // index no longer agree and the written index has to be used. An empty view is
                // left alone, as it has no first element to erase.
                if (!asGrid && !from.empty()) {
                    from.erase(from.begin());
                }
                for (const json& e : from) {
                    const double x = e[2], y = e[3];
                    // Row times 12 plus column. The point (-105, -60) lies in row 60/30 = 2 and
                    // column 60/30 = 2, so its index is 26; the last point (165, 120) gives 8 * 12
                    // + 11 = 107. Rounding absorbs small errors in the stored coordinates.
                    const int i = static_cast<int>(std::lround((y + 120) / 30) * 12 +
                                                   std::lround((x + 165) / 30));
                    // The bare form carries the image point alone, so the order of the entries is
                    // all that ties them to the plate.
                    to.push_back(asGrid ? json::array({e[0], e[1]}) : json::array({e[0], e[1], i}));
                }
                // Once set, the flag stays set, which sends later complete views down the indexed
                // path.
                grid = grid || asGrid;
                described[key][p]["views"][c] = to;
            }
        }
    }
    // Guards the test itself: without a complete view in the example, the grid form would go
    // untested and the comparison would still pass.
    ASSERT_TRUE(grid);
    const std::string explicitFile = scratch.file("explicit.json");
    const std::string describedFile = scratch.file("described.json");
    cctool::writeText(explicitFile, explicitProblem.dump());
    cctool::writeText(describedFile, described.dump());
    const RunResult a =
        cctool::runTool({"calibrate", explicitFile, "-o", scratch.file("a.json")}, scratch);
    const RunResult b =
        cctool::runTool({"calibrate", describedFile, "-o", scratch.file("b.json")}, scratch);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;
    // Equal, not near: the two descriptions must expand to the same points in the same order, so
    // the same calculation has to give the same cameras.
    EXPECT_EQ(cctool::readJson(scratch.file("a.json"))["cameras"],
              cctool::readJson(scratch.file("b.json"))["cameras"]);

    // Faults name the entry.
    const struct {
        // The two fields replace the plate and the first view of an otherwise good problem, so the
        // fault lies in one of them.
        json plate;
        // Indices run from 0 to 107, so 108 is the first one out of range, and the path in its
        // message ends at the third value of the entry. The rows that test the plate itself leave
        // the view empty.
        json view;
        std::string message;
    } cases[] = {
        {{{"rows", 9}, {"columns", 12}, {"pitch", 30}},
         json::array({{1.0, 2.0, 108}}),
         "zRotationPoses[0].views[0][0][2]: plate index 108 beyond the plate's 108 points"},
        {{{"rows", 9}, {"columns", 12}, {"pitch", 30}},
         json::array({{1.0, 2.0}, {3.0, 4.0}}),
         "zRotationPoses[0].views[0]: a full grid of image points [u, v] needs the plate's 108 "
         "points in order, found 2"},
        {{{"rows", 9}, {"columns", 12}, {"pitch", -1}},
         json::array(),
         "plate.pitch: the pitch must be positive"},
        {{{"rows", 9}, {"columns", 12}, {"pitch", 30}, {"order", "zigzag"}},
         json::array(),
         "plate.order: unknown order \"zigzag\""},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row keeps one fault from carrying over into the next.
        json bad = described;
        bad["plate"] = c.plate;
        bad["zRotationPoses"][0]["views"][0] = c.view;
        cctool::writeText(describedFile, bad.dump());
        const RunResult run = cctool::runTool({"calibrate", describedFile}, scratch);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// The newline that ends the last line adds no empty entry, while a blank line in the middle is
// kept. The number of entries can therefore be compared with the number of points.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Single calls set the reference output. The same points are then given by repeated options and by
// a file, and lastly their pixels are sent back to the world through standard input.
TEST(Map, ManyPointsFromTheCommandLineAFileOrStandardInputOneResultALine) {
    ScratchDir scratch;
    const std::string result = scratch.file("result.json");
    ASSERT_EQ(
        cctool::runTool({"calibrate", cctool::examplePath("plates.json"), "-o", result}, scratch)
            .exitCode,
        0);
    // Each point alone, as the reference.
    const std::vector<std::vector<std::string>> points = {
        {"0", "0", "0"}, {"30", "-60", "0"}, {"-90", "45", "12.5"}};
    // Kept as text, so the batch forms must print each point exactly as a single call does, digit
    // for digit.
    std::vector<std::string> expected;
    for (const auto& p : points) {
        std::vector<std::string> args = {"map", result, "--camera", "1", "--to-image"};
        args.insert(args.end(), p.begin(), p.end());
        const RunResult one = cctool::runTool(args, scratch);
        ASSERT_EQ(one.exitCode, 0) << one.err;
        // at() throws when the tool printed nothing, where plain indexing would be undefined.
        expected.push_back(lines(one.out).at(0));
    }
    // On the command line, repeated.
    std::vector<std::string> args = {"map", result, "--camera", "1"};
    // Each option takes the three numbers that follow it, and the results are expected in the
    // order of the options.
    for (const auto& p : points) {
        args.push_back("--to-image");
        args.insert(args.end(), p.begin(), p.end());
    }
    RunResult many = cctool::runTool(args, scratch);
    ASSERT_EQ(many.exitCode, 0) << many.err;
    EXPECT_EQ(lines(many.out), expected);
    // From a file: commas or spaces, comments and blank lines skipped.
    const std::string file = scratch.file("points.txt");
    // Three points among a comment, a blank line, commas and a tab. Were a skipped line to produce
    // output, the comparison of the lines would fail.
    cctool::writeText(file, "# X Y Z\n0 0 0\n30, -60, 0\n\n-90\t45 12.5\n");
    many =
        cctool::runTool({"map", result, "--camera", "1", "--to-image", "--points", file}, scratch);
    ASSERT_EQ(many.exitCode, 0) << many.err;
    EXPECT_EQ(lines(many.out), expected);
    // From standard input, and back to the world on the planes of the points.
    const std::string pixels = scratch.file("pixels.txt");
    std::string text;
    // Each line becomes "u v Z", with Z taken from the original point, so the third one is mapped
    // back onto the plane 12.5 and not onto Z = 0.
    for (size_t i = 0; i < expected.size(); ++i) {
        text += expected[i] + " " + points[i][2] + "\n";
    }
    cctool::writeText(pixels, text);
    // popen runs the command through the shell, which connects the file to the tool's standard
    // input; "--points -" makes the tool read from there.
    const std::string command =
        cctool::toolPath() + " map " + result + " --camera 1 --to-world --points - < " + pixels;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string back;
    char buffer[256];
    // A line longer than the buffer arrives in several pieces, and appending them restores it.
    // Reading goes on to the end of the output before the pipe is closed.
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        back += buffer;
    }
    // pclose returns the wait status, which is 0 only if the command ended normally with exit code
    // 0.
    EXPECT_EQ(pclose(pipe), 0);
    const std::vector<std::string> worlds = lines(back);
    // Fatal, because the loop indexes worlds by the number of points.
    ASSERT_EQ(worlds.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        std::istringstream in(worlds[i]);
        double x = 0, y = 0, z = 0;
        in >> x >> y >> z;
        // X and Y have gone through two mappings and the printed pixel text between them, so they
        // need a tolerance. Z is passed along as given and is compared exactly.
        EXPECT_NEAR(x, std::stod(points[i][0]), 1e-5) << worlds[i];
        EXPECT_NEAR(y, std::stod(points[i][1]), 1e-5) << worlds[i];
        EXPECT_EQ(z, std::stod(points[i][2]));
    }
    // A malformed line is named.
    cctool::writeText(file, "1 2\n1 2 3 4\n");
    // The first line is well formed with two numbers, so the message has to count lines and name
    // the second.
    many = cctool::runTool({"map", result, "--to-image", "--points", file}, scratch);
    EXPECT_EQ(many.exitCode, 2);
    EXPECT_NE(many.err.find("points.txt: line 2: expected 2 or 3 numbers, found 4"),
              std::string::npos)
        << many.err;
}

}  // namespace

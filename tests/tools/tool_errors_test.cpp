// The tool's failure paths: input faults are one line on stderr naming the problem (by JSON path
// where there is one) and exit status 2; the library's failures exit 1 with its message; Ctrl-C
// exits 130. None of them leaves an output file behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "tool_process.h"

namespace {

using cctool::RunResult;
using cctool::ScratchDir;
using nlohmann::json;

// The first n elements of an array.
void truncate(json& array, size_t n) {
    // Elements go from the end, so those that stay keep their indices and the JSON paths in the
    // expected messages still hold. An array of n or fewer elements is left as it is.
    while (array.size() > n) {
        array.erase(array.size() - 1);
    }
}

// One row of the fault table: an example problem, the change that spoils it, the command line, and
// the text the tool must answer with. The members after message have defaults, so a row for
// calibrate that needs no text edit can stop at message.
struct InputFault {
    const char* name;
    const char* example;                // the example the input starts from ("" for none)
    // Called for each row that names an example, so such a row must hold a callable even when it
    // changes nothing: an empty std::function would throw when called. That is what the none
    // lambda is for.
    std::function<void(json&)> mutate;  // applied to the example before writing it
    // After the command; "IN" is the input file, "SCRATCH/name" a path in the scratch directory.
    std::vector<std::string> args;
    // Matched as a substring, so a row may give just the telling part and leave out paths that
    // differ from run to run, such as that of the scratch directory.
    const char* message;  // what stderr must contain
    // Becomes the first argument of the tool. The unknown-command row puts a misspelt word here,
    // since args are placed after it.
    const char* command = "calibrate";
    // Applied to the file's text after the mutation: faults that JSON values cannot hold.
    std::function<void(std::string&)> editText = nullptr;
};

// Each mutation gets a freshly read example, so rows do not depend on each other's changes. They
// do depend on the layout of the examples: the non-const operator[] of a JSON value inserts a null
// for an absent key or index instead of failing, so after renaming a field in an example the
// mutations here must follow, or they add a stray field and a different fault is reported.
std::vector<InputFault> inputFaults() {
    const auto none = [](json&) {};
    return {
        {"missing file", "", none, {"absent.json"}, "absent.json: cannot open the file"},
        {"missing kind",
         "plates",
         [](json& j) { j.erase("kind"); },
         {"IN"},
         "missing field \"kind\""},
        {"unknown kind",
         "plates",
         [](json& j) { j["kind"] = "stereo"; },
         {"IN"},
         "kind: unknown problem kind \"stereo\""},
        {"unknown model in the file",
         "plates",
         [](json& j) { j["model"] = "fisheye"; },
         {"IN"},
         "model: unknown model \"fisheye\""},
        {"unknown model on the command line",
         "plates",
         none,
         {"IN", "--model", "fisheye"},
         "unknown model \"fisheye\" (expected one of: none, radial1"},
        {"height of the wrong type",
         "plates",
         [](json& j) { j["zRotationPoses"][1]["height"] = "high"; },
         {"IN"},
         "zRotationPoses[1].height: expected a number, found a string"},
        {"missing height",
         "plates",
         [](json& j) { j["zRotationPoses"][1].erase("height"); },
         {"IN"},
         "zRotationPoses[1]: missing field \"height\""},
        {"short correspondence",
         "plates",
         [](json& j) {
             // The indices read pose 0, camera 1, point 3 and come back in the message as
             // zRotationPoses[0].views[1][3]. Three numbers are too few for [u, v, X, Y, Z]; an
             // optional sixth element, index 5, is the weight that the negative-weight row
             // appends.
             j["zRotationPoses"][0]["views"][1][3] = json::array({1, 2, 3});
         },
         {"IN"},
         "zRotationPoses[0].views[1][3]: expected a correspondence [u, v, X, Y, Z]"},
        {"a camera missing from one pose",
         "plates",
         [](json& j) { j["arbitraryPoses"][2]["views"].erase(1); },
         {"IN"},
         "arbitraryPoses[2].views: expected 2 correspondence lists (one per camera), found 1"},
        {"more cameras than lists",
         "plates",
         [](json& j) { j["cameras"] = 3; },
         {"IN"},
         "zRotationPoses[0].views: expected 3 correspondence lists"},
        {"negative weight",
         "plates",
         [](json& j) { j["zRotationPoses"][0]["views"][0][0].push_back(-1.0); },
         {"IN"},
         "zRotationPoses[0].views[0][0][5]: a weight must not be negative"},
        {"misspelt field",
         "plates",
         [](json& j) { j["uniformscale"] = true; },
         {"IN"},
         "unknown field \"uniformscale\""},
        {"no Z-rotation pose",
         "plates",
         [](json& j) { j["zRotationPoses"] = json::array(); },
         {"IN"},
         "zRotationPoses: at least one Z-rotation plate pose is needed"},
        {"number too large",
         "plates",
         [](json& j) { j["description"] = "1e999"; },
         {"IN"},
         "malformed JSON",
         "calibrate",
         [](std::string& text) { text.replace(text.find("\"1e999\""), 7, "1e999"); }},
        {"missing closing brace",
         "telecentric",
         none,
         {"IN"},
         "syntax error while parsing object - unexpected end of input; expected '}'",
         "calibrate",
         [](std::string& text) { text.pop_back(); }},
        {"output into a directory that does not exist",
         "telecentric",
         none,
         {"IN", "-o", "SCRATCH/absent/out.json"},
         "absent/out.json: cannot write into "},
        {"plot into a directory that does not exist",
         "telecentric",
         none,
         {"IN", "--plot", "SCRATCH/absent/plot.svg"},
         "absent/plot.svg: cannot write into "},
        {"fewer intrinsic models than cameras",
         "pose",
         [](json& j) { j["intrinsics"].erase(1); },
         {"IN"},
         "intrinsics: expected 2 intrinsic models (one per camera), found 1"},
        {"wrong parameter count",
         "pose",
         [](json& j) {
             // Two values where radial1 takes one. The count is checked against the model named in
             // the same intrinsics entry, so this row relies on the example's camera 0 using
             // radial1.
             j["intrinsics"][0]["params"] = json::array({1, 2});
         },
         {"IN"},
         "intrinsics[0].params: model radial1 has 1 parameters, found 2"},
        {"model option for known intrinsics",
         "pose",
         none,
         {"IN", "--model", "radial2"},
         "--model applies to plates and single problems, not to pose"},
        {"objective option for a telecentric problem",
         "telecentric",
         none,
         {"IN", "--objective", "image"},
         "--objective applies to plates and pose problems, not to telecentric"},
        {"unknown objective",
         "plates",
         none,
         {"IN", "--objective", "pixels"},
         "--objective pixels: expected image or ray"},
        {"singular plate pose",
         "telecentric",
         [](json& j) {
             // Braced pairs that each begin with a string become a JSON object, while the rows of
             // numbers become arrays. The third row is all zeros, so the determinant is 0 although
             // every element is a valid number: the shape passes and the singularity is what gets
             // reported.
             j["poses"][1]["pose"] = {{"matrix", {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}},
                                      {"translation", {0, 0, 0}}};
         },
         {"IN"},
         "poses[1].pose.matrix: the matrix is singular"},
        {"zero quaternion",
         "telecentric",
         [](json& j) {
             // Four numbers, so the shape is right; but a quaternion of length 0 cannot be
             // normalised and stands for no rotation.
             j["poses"][0]["pose"]["quaternion"] = {0, 0, 0, 0};
         },
         {"IN"},
         "poses[0].pose.quaternion: the quaternion is zero"},
        {"line-scan pair of three numbers",
         "linescan",
         [](json& j) {
             j["correspondences"][4] = {1, 2, 3};
         },
         {"IN"},
         "correspondences[4]: expected an array of 4 numbers, found 3 elements"},
        {"unknown line-scan mode",
         "linescan",
         [](json& j) { j["options"]["calibrationYAxisAdjustmentMode"] = "sideways"; },
         {"IN"},
         "options.calibrationYAxisAdjustmentMode: unknown mode \"sideways\""},
        {"no model for a single camera",
         "single",
         [](json& j) { j.erase("model"); },
         {"IN"},
         "missing field \"model\" (or give --model NAME"},
        {"start calibration without scale",
         "single",
         [](json& j) {
             // The whole start object is built here, replacing one the example may have. Model,
             // translation and pose are all present, so the scale is the one field for the tool to
             // miss.
             j["start"] = {{"intrinsics", {{"model", "radial1"}, {"translation", {0, 0}}}},
                           {"pose", {{"quaternion", {1, 0, 0, 0}}, {"translation", {0, 0, 5}}}}};
         },
         {"IN"},
         "start.intrinsics: missing field \"scale\""},
        // Too few points or poses for the kind: named by camera and pose, with the counts, the
        // library's condition as the detail.
        {"one telecentric pose",
         "telecentric",
         [](json& j) { truncate(j["poses"], 1); },
         {"IN"},
         "the problem has 1 plate pose(s); the telecentric calibration needs at least 2 "
         "(library condition: poses.size() < 2)"},
        {"three line-scan points",
         "linescan",
         [](json& j) { truncate(j["correspondences"], 3); },
         {"IN"},
         "the problem has 3 correspondences; the line-scan calibration needs at least 4"},
        {"five single-camera correspondences",
         "single",
         [](json& j) {
             // Five is one below the minimum of 6, the boundary of the condition quoted in the
             // message.
             truncate(j["correspondences"], 5);
             // Without plates the five world correspondences are the only data left, so nothing
             // else can make up for the missing sixth.
             j["plates"] = json::array();
         },
         {"IN"},
         "the camera has 5 world correspondences; the single-camera calibration needs at least "
         "6 (library condition: correspondences.size() < 6)"},
        {"a camera that sees nothing",
         "plates",
         [](json& j) {
             // Camera 1 is emptied in both pose lists before A0 gets its points back below; in the
             // other order the loop would wipe them and the message would say A0 0 instead of A0
             // 5.
             for (const char* list : {"zRotationPoses", "arbitraryPoses"}) {
                 for (json& pose : j[list]) {
                     // The view becomes an empty list and is not erased: erasing it would leave
                     // one list for two cameras, which is the different fault of the row about a
                     // camera missing from one pose.
                     pose["views"][1] = json::array();
                 }
             }
             // The assignment copies camera 0's points, so the cut to five that follows shortens
             // camera 1's list alone. Five is more than none and still below the 10 needed, which
             // shows that the message reports the count of each pose and not just whether the
             // camera saw anything.
             j["arbitraryPoses"][0]["views"][1] = j["arbitraryPoses"][0]["views"][0];
             truncate(j["arbitraryPoses"][0]["views"][1], 5);
         },
         {"IN"},
         "camera 1 has no plate pose with enough points (Z0 0, Z1 0, A0 5, A1 0, A2 0, A3 0 "
         "points): the calibration of a camera needs at least one plate pose of 10 or more"},
        {"a pose camera seen in views of 8 points",
         "pose",
         [](json& j) {
             // Every view of camera 0 is cut to 8 points, one short of the 9 that can link a
             // camera; a single view left longer would be enough to lift the fault. Camera 1 keeps
             // its views, so the message must pick out camera 0.
             for (const char* list : {"zRotationPoses", "arbitraryPoses"}) {
                 for (json& pose : j[list]) {
                     truncate(pose["views"][0], 8);
                 }
             }
         },
         {"IN"},
         "camera 0 has no plate pose with enough points (Z0 8, Z1 8, A0 8, A1 8, A2 8, A3 8 "
         "points): the pose estimation links a camera to the rig through a plate pose of at "
         "least 9 points"},
        {"a coordinate of 1e300",
         "plates",
         [](json& j) { j["zRotationPoses"][0]["views"][0][3][0] = 1e300; },
         {"IN"},
         "camera 0, pose Z0, point 3: image u = 1e+300 is beyond +-1e9"},
        {"a directory as input", "", none, {"SCRATCH/"}, "is a directory, not a problem file"},
        {"unknown option",
         "telecentric",
         none,
         {"IN", "--frobnicate"},
         "unknown option \"--frobnicate\""},
        {"no input file", "", none, {}, "missing argument; usage: ccal calibrate INPUT.json"},
        {"problem file given to map",
         "telecentric",
         none,
         {"IN", "--to-image", "1", "2"},
         "format: expected \"ccal-result\"",
         "map"},
        {"map without a direction", "", none, {"RESULT"}, "give one of --to-image", "map"},
        {"map with one coordinate",
         "",
         none,
         {"RESULT", "--to-image", "3"},
         "--to-image needs 2 or 3 numbers",
         "map"},
        {"map to a camera the result lacks",
         "",
         none,
         {"RESULT", "--camera", "5", "--to-image", "1", "2"},
         "--camera 5: the result has 1 camera(s)",
         "map"},
        {"demo views not a number",
         "",
         none,
         {"--views", "many"},
         "--views needs a non-negative whole number, found \"many\"",
         "demo"},
        {"unknown command", "", none, {}, "unknown command \"calibrat\"", "calibrat"},
        {"nesting too deep",
         "telecentric",
         none,
         {"IN"},
         "malformed JSON: nested more than 64 levels deep",
         "calibrate",
         [](std::string& text) {
             // Deep enough to exhaust the stack if the values were built by recursion.
             text.insert(1,
                         "\"note\":" + std::string(200000, '[') + std::string(200000, ']') + ",");
         }},
    };
}

// Runs the rows one after another in a single scratch directory. input.json is rewritten by each
// row that has an example, and out.json must never appear: if one row left it behind, the rows
// after it would fail their check too.
TEST(InputErrors, EachFaultExitsWithStatusTwoAndOneLineNamingIt) {
    ScratchDir scratch;
    // A result for the map cases.
    const std::string resultFile = scratch.file("result.json");
    // Fatal on failure, because the map rows need a valid result: without it they would fail on
    // the missing file before reaching the fault they name.
    ASSERT_EQ(cctool::runTool(
                  {"calibrate", cctool::examplePath("telecentric.json"), "-o", resultFile}, scratch)
                  .exitCode,
              0);
    for (const InputFault& fault : inputFaults()) {
        SCOPED_TRACE(fault.name);
        const std::string input = scratch.file("input.json");
        // A row without an example writes nothing, and input.json may then still hold the previous
        // row's problem. Such a row must therefore not use "IN".
        if (*fault.example != '\0') {
            json problem =
                cctool::readJson(cctool::examplePath(std::string(fault.example) + ".json"));
            fault.mutate(problem);
            // dump() without an indent gives compact text from the opening to the closing brace,
            // with no newline at the end. The text edits count on that: pop_back removes the
            // closing brace, and insert at position 1 lands just inside the opening one.
            std::string text = problem.dump();
            // For the number that is too large, the mutation stores the string "1e999" and the
            // edit swaps its 7 characters, quotes included, for the bare 1e999, which no double
            // can hold.
            if (fault.editText) {
                fault.editText(text);
            }
            cctool::writeText(input, text);
        }
        std::vector<std::string> args{fault.command};
        for (const std::string& a : fault.args) {
            // The prefix "SCRATCH/" has 8 characters, so "SCRATCH/absent/out.json" becomes the
            // scratch path of absent/out.json, and "SCRATCH/" alone asks for the empty name, used
            // as the directory itself. Anything else, such as an option or a number, passes
            // unchanged.
            args.push_back(a == "IN"                     ? input
                           : a == "RESULT"               ? resultFile
                           : a.rfind("SCRATCH/", 0) == 0 ? scratch.file(a.substr(8))
                                                         : a);
        }
        const std::string output = scratch.file("out.json");
        // A calibrate run that names no result file gets one, so that the check for a leftover
        // output has a file to look for. Rows with their own -o keep it, and a bare calibrate
        // stays bare, since the row without an input file is about that very command line.
        if (args[0] == "calibrate" && args.size() > 1 &&
            std::find(args.begin(), args.end(), "-o") == args.end()) {
            args.insert(args.end(), {"-o", output});
        }
        const RunResult run = cctool::runTool(args, scratch);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(fault.message), std::string::npos) << run.err;
        // The first newline must be the last character, which means exactly one line. The message
        // check before it is what rules out an empty stderr: there find gives npos, and size() - 1
        // wraps to the same value.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
        EXPECT_FALSE(cctool::fileExists(output));
    }
}

// These problems pass the input checks and fail in the calibration itself, hence status 1 and not
// 2. Each case starts with an output file already in place, which must come through the failed run
// unchanged.
TEST(CalibrationErrors, LibraryFailureExitsWithStatusOneAndKeepsTheOldOutput) {
    struct Case {
        const char* name;
        const char* example;
        std::function<void(json&)> mutate;
        const char* message;
    };
    const std::vector<Case> cases{
        {"all plate points on one line", "plates",
         [](json& j) {
             for (json& pose : j["zRotationPoses"]) {
                 for (json& view : pose["views"]) {
                     // Twelve points are above the 10 a camera needs in a plate pose, so the count
                     // check lets them through; but points on one line do not determine the
                     // plate's mapping to the image, and the failure comes from the calibration.
                     truncate(view, 12);  // the plate's first row only
                 }
             }
             // The arbitrary poses still hold full plates and would supply the points off the
             // line. The Z-rotation poses are shortened and not removed, since a problem without
             // any is refused as an input fault.
             j["arbitraryPoses"] = json::array();
         },
         "ccal: failed: the views do not determine a calibration"},
        // Camera 1 sees only A0 and camera 0 everything but A0: no pose links the two.
        {"a camera no pose links to the rig", "pose",
         [](json& j) {
             for (json& pose : j["zRotationPoses"]) {
                 pose["views"][1] = json::array();
             }
             for (size_t a = 0; a < j["arbitraryPoses"].size(); ++a) {
                 // For a = 0 camera 0's view is emptied, for every later pose camera 1's. Each
                 // camera keeps poses of its own, so neither is refused for seeing too little;
                 // only the shared pose is gone.
                 j["arbitraryPoses"][a]["views"][a == 0 ? 0 : 1] = json::array();
             }
         },
         "cannot be linked to the rest of the rig: a camera is placed through a plate pose it "
         "shares with an already placed camera, with at least 9 points seen by it [library: "
         "cc_MulticameraCalibrationDefs::BadParams: calib not set]"},
        {"a camera height far beyond the scene's size", "telecentric",
         [](json& j) {
             // A finite number that JSON can hold, so reading succeeds; the library's limit
             // relative to the extent of the world points is what turns it down.
             j["options"] = {{"cameraHeight", 1e300}};
         },
         "|cameraHeight| > 1e6 * extent of the world points"},
    };
    ScratchDir scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json problem = cctool::readJson(cctool::examplePath(std::string(c.example) + ".json"));
        c.mutate(problem);
        const std::string input = scratch.file("input.json");
        const std::string output = scratch.file("out.json");
        cctool::writeText(input, problem.dump());
        // Known content tells an untouched file from one that was emptied or rewritten, which a
        // mere check for existence would not.
        cctool::writeText(output, "old result");
        const RunResult run = cctool::runTool({"calibrate", input, "-o", output}, scratch);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(cctool::readText(output), "old result");
    }
}

// Output targets: a link has the file it names replaced, and stays a link (also when that file
// does not exist yet); output that cannot reach standard output (a full device) fails the run
// with status 2, for the result of calibrate as for the positions of map.
TEST(OutputTargets, LinksAreFollowedAndAFailedStandardOutputFailsTheRun) {
    ScratchDir scratch;
    const std::string input = cctool::examplePath("telecentric.json");
    const auto isLink = [](const std::string& path) {
        // lstat describes the link itself, where stat would follow it and report the file behind
        // it. A path that does not exist makes lstat fail and counts as no link.
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };
    const std::string real = scratch.file("real.json");
    const std::string link = scratch.file("link.json");
    cctool::writeText(real, "old result");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    RunResult run = cctool::runTool({"calibrate", input, "-o", link}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Both checks are needed: a tool that put a new file in place of the link would still leave a
    // readable result under that name, but the link would be gone and real.json would still say
    // "old result".
    EXPECT_TRUE(isLink(link));
    EXPECT_EQ(cctool::readJson(real)["format"], "ccal-result");

    // The link is made while its target does not exist. Reading named.json afterwards shows that
    // the run created the file the link names.
    const std::string dangling = scratch.file("dangling.json");
    const std::string named = scratch.file("named.json");
    ASSERT_EQ(::symlink(named.c_str(), dangling.c_str()), 0);
    run = cctool::runTool({"calibrate", input, "-o", dangling}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(isLink(dangling));
    EXPECT_EQ(cctool::readJson(named)["format"], "ccal-result");

    // The skip ends the test here, so the link checks stand before it and have run on every
    // system; only the checks with a full device are left out.
    if (!cctool::fileExists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    // Every write to /dev/full fails with "no space left on device", though opening it succeeds.
    // The calibration itself works, and the run must still fail because its result did not arrive.
    run = cctool::runTool({"calibrate", input, "-o", "-"}, scratch, "/dev/full");
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("standard output: cannot write"), std::string::npos) << run.err;
    // real.json is a valid result only because the first run above wrote through the link; it
    // started out as plain text that map could not read.
    run = cctool::runTool({"map", real, "--to-image", "1", "2"}, scratch, "/dev/full");
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("standard output: cannot write"), std::string::npos) << run.err;
}

// Ctrl-C in the middle of a long calibration (a two-camera sine-tangent rig of 30 views takes
// tens of seconds): "cancelled", exit 130, neither the result nor a temporary file written.
TEST(Cancellation, InterruptStopsTheCalibrationAndWritesNothing) {
    ScratchDir scratch;
    const std::string input = scratch.file("big.json");
    // The problem is generated in the scratch directory and must be large enough to be still
    // calibrating when the interrupt comes. If a faster solver finishes first, the run exits 0 and
    // this test fails: give it more views.
    ASSERT_EQ(cctool::runTool({"synth", "plates", "--cameras", "2", "--views", "30", "--model",
                               "sin-tan", "-o", input},
                              scratch)
                  .exitCode,
              0);
    const RunResult run = cctool::runToolAndInterrupt(
        {"calibrate", input, "-o", scratch.file("out.json"), "--plot", scratch.file("out.svg")},
        scratch, 0.5);
    // 130 is the shell's convention for a process ended by SIGINT: 128 plus signal number 2.
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_NE(run.err.find("cancelled"), std::string::npos) << run.err;
    // Comparing the whole listing, and not just asking for out.json and out.svg, also catches a
    // temporary file under any other name.
    EXPECT_EQ(scratch.list(), std::vector<std::string>{"big.json"});
}

}  // namespace

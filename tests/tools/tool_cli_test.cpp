// The command line before any work: outputs that would destroy an input or each other are
// refused with exit status 2 and the input left byte for byte; every command answers --help and
// -h with its options and an example.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tool_process.h"

namespace {

using cctool::RunResult;
using cctool::ScratchDir;

TEST(OutputSafety, RefusesOutputsThatDestroyAnInputOrEachOther) {
    struct Case {
        const char* name;
        // "IN" is the input (a copy of an example in the scratch directory), "LINK" a link to it,
        // "SCRATCH/name" a file in the scratch directory.
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases{
        {"result over the input", {"IN", "-o", "IN"}, "is the input file"},
        {"plot over the input", {"IN", "--plot", "IN"}, "is the input file"},
        {"result through a link to the input", {"IN", "-o", "LINK"}, "is the input file"},
        {"result over the input by another spelling",
         {"IN", "-o", "SCRATCH/./sub/../input.json"},
         "is the input file"},
        {"result and plot on one new file",
         {"IN", "-o", "SCRATCH/same.svg", "--plot", "SCRATCH/./same.svg"},
         "name the same file"},
        {"result and plot on standard output",
         {"IN", "-o", "-", "--plot", "-"},
         "both write to standard output"},
        {"plot as PNG", {"IN", "--plot", "SCRATCH/plot.png"}, "ccal writes plots as SVG only"},
        {"plot of no known format", {"IN", "--plot", "SCRATCH/plot.pdf"}, "name the plot FILE.svg"},
    };
    ScratchDir scratch;
    const std::string input = scratch.file("input.json");
    const std::string original = cctool::readText(cctool::examplePath("telecentric.json"));
    cctool::writeText(input, original);
    ASSERT_EQ(::mkdir(scratch.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(input.c_str(), scratch.file("link.json").c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"calibrate"};
        for (const std::string& a : c.args) {
            args.push_back(a == "IN"                     ? input
                           : a == "LINK"                 ? scratch.file("link.json")
                           : a.rfind("SCRATCH/", 0) == 0 ? scratch.file(a.substr(8))
                                                         : a);
        }
        const RunResult run = cctool::runTool(args, scratch);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Refused before any work: no report, nothing written, the input intact.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(cctool::readText(input), original);
        std::vector<std::string> files = scratch.list();
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"input.json", "link.json", "sub"}));
    }
    // Standard output redirected onto the input (as by "1<>input.json"): "-o -" would overwrite
    // it from its first byte.
    const RunResult redirected = cctool::runTool({"calibrate", input, "-o", "-"}, scratch, input);
    EXPECT_EQ(redirected.exitCode, 2) << redirected.err;
    EXPECT_NE(redirected.err.find("standard output is redirected to it"), std::string::npos)
        << redirected.err;
    EXPECT_EQ(cctool::readText(input), original);

    // demo has no input, but its two outputs may still not share a file.
    const RunResult demo = cctool::runTool(
        {"demo", "-o", scratch.file("d.svg"), "--plot", scratch.file("d.svg")}, scratch);
    EXPECT_EQ(demo.exitCode, 2) << demo.err;
    EXPECT_NE(demo.err.find("name the same file"), std::string::npos) << demo.err;
}

TEST(Help, EveryCommandAnswersHelpWithItsOptionsAndAnExample) {
    ScratchDir scratch;
    for (const char* command : {"demo", "calibrate", "map", "synth"}) {
        for (const char* option : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(command) + " " + option);
            // Help wins over everything else on the line, even an input that is not there.
            const RunResult run = cctool::runTool({command, "absent.json", option}, scratch);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.out.rfind(std::string("usage: ccal ") + command, 0), 0) << run.out;
            EXPECT_NE(run.out.find("options:\n"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("example:\n  ccal "), std::string::npos) << run.out;
        }
    }
    const RunResult top = cctool::runTool({"--help"}, scratch);
    EXPECT_EQ(top.exitCode, 0);
    for (const char* command : {"demo", "calibrate", "map", "synth"}) {
        EXPECT_NE(top.out.find(std::string("  ccal ") + command), std::string::npos) << top.out;
    }
    // The formats are found where the package installs its documentation (the build tree has no
    // installed copy: the help says where one goes).
    EXPECT_NE(top.out.find("PREFIX/share/doc/ccal"), std::string::npos) << top.out;

    const RunResult version = cctool::runTool({"--version"}, scratch);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("ccal ", 0), 0) << version.out;
}

}  // namespace

namespace {

// Standard error is a file here, not a terminal: each stage is one plain line with its time
// when it ends, in order; a stage that fails is not reported as done.
TEST(Progress, EachStageIsALineWithItsTimeWhenStandardErrorIsNotATerminal) {
    ScratchDir scratch;
    RunResult run = cctool::runTool(
        {"calibrate", cctool::examplePath("telecentric.json"), "-o", scratch.file("out.json")},
        scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::regex stages(
        "ccal: reading the problem: [0-9.e-]+ s\n"
        "ccal: calibrating: [0-9.e-]+ s\n"
        "ccal: writing the outputs: [0-9.e-]+ s\n");
    EXPECT_TRUE(std::regex_match(run.err, stages)) << run.err;

    nlohmann::json problem = cctool::readJson(cctool::examplePath("telecentric.json"));
    problem["options"] = {{"cameraHeight", 1e300}};  // a calibration that fails
    cctool::writeText(scratch.file("failing.json"), problem.dump());
    run = cctool::runTool({"calibrate", scratch.file("failing.json")}, scratch);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err.find("ccal: writing the outputs"), std::string::npos) << run.err;
}

}  // namespace

namespace {

// On a terminal (a pseudo-terminal from script(1), when the system has it): the stage's name, a
// bar with its percentage and the elapsed time, redrawn in place and erased at the end, with no
// stage lines. The single-camera example with the two-axis radial model calibrates for about a
// second, past the quiet moment.
TEST(Progress, OnATerminalTheBarShowsTheStageThePercentageAndTheTime) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    }
    ScratchDir scratch;
    const std::string command = "script -qec \"'" + cctool::toolPath() + "' calibrate '" +
                                cctool::examplePath("single.json") + "' --model radial-xy -o '" +
                                scratch.file("out.json") + "'\" /dev/null";
    const std::string log = scratch.file("terminal.log");
    ASSERT_EQ(std::system((command + " > '" + log + "' 2>&1").c_str()), 0);
    const std::string screen = cctool::readText(log);
    EXPECT_TRUE(
        std::regex_search(screen, std::regex("\rcalibrating \\[#*\\s*\\] +[0-9]+% +[0-9.]+ s")))
        << screen;
    EXPECT_EQ(screen.find("ccal: calibrating:"), std::string::npos) << screen;
    EXPECT_TRUE(cctool::fileExists(scratch.file("out.json")));
}

}  // namespace

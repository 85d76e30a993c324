// The tool rejects outliers by default: a few points moved far off are left out, named in the
// report and the result, ringed in the plot, and the camera is the one of the clean data;
// --no-reject-outliers keeps them (and says so).

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <tuple>

#include "tool_process.h"

namespace {

using cctool::RunResult;
using cctool::ScratchDir;
using nlohmann::json;

// The example rig, without its truth, with three points of camera 0 moved by 40 px.
json problemWithOutliers() {
    json problem = cctool::readJson(cctool::examplePath("plates.json"));
    problem.erase("truth");
    for (const auto& [pose, index] : {std::pair{1, 30}, std::pair{2, 5}, std::pair{3, 77}}) {
        json& c = problem["arbitraryPoses"][pose]["views"][0][index];
        c[0] = c[0].get<double>() + 40.0;
    }
    return problem;
}

struct Calibrated {
    RunResult run;
    json result;
    std::string svg;
};

Calibrated calibrate(const json& problem, const std::vector<std::string>& extra) {
    ScratchDir scratch;
    cctool::writeText(scratch.file("input.json"), problem.dump());
    std::vector<std::string> args = {"calibrate", scratch.file("input.json"),
                                     "-o",        scratch.file("result.json"),
                                     "--plot",    scratch.file("plot.svg")};
    args.insert(args.end(), extra.begin(), extra.end());
    Calibrated out;
    out.run = cctool::runTool(args, scratch);
    if (out.run.exitCode == 0) {
        out.result = cctool::readJson(scratch.file("result.json"));
        out.svg = cctool::readText(scratch.file("plot.svg"));
    }
    return out;
}

double focal(const json& result) {
    return 1.0 / result["cameras"][0]["intrinsics"]["scale"][0].get<double>();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

TEST(ToolOutliers, RejectedByDefaultListedAndRinged) {
    json clean = cctool::readJson(cctool::examplePath("plates.json"));
    clean.erase("truth");
    const Calibrated reference = calibrate(clean, {"--no-reject-outliers"});
    ASSERT_EQ(reference.run.exitCode, 0) << reference.run.err;

    const Calibrated rejecting = calibrate(problemWithOutliers(), {});
    ASSERT_EQ(rejecting.run.exitCode, 0) << rejecting.run.err;
    const std::string& out = rejecting.run.out;
    EXPECT_NE(out.find("outlier rejection"), std::string::npos) << out;
    EXPECT_NE(out.find("outliers: rejected above k = 4 times"), std::string::npos) << out;
    for (const char* line : {"camera 0 view A1 point 30: ", "camera 0 view A2 point 5: ",
                             "camera 0 view A3 point 77: "}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    const json& outliers = rejecting.result["outliers"];
    EXPECT_TRUE(outliers["used"].get<bool>());
    EXPECT_EQ(outliers["k"], 4.0);
    EXPECT_TRUE(rejecting.result["options"]["rejectOutliers"].get<bool>());
    std::set<std::tuple<size_t, std::string, size_t>> listed;
    for (const json& r : outliers["rejected"]) {
        listed.insert(
            {r["camera"].get<size_t>(), r["view"].get<std::string>(), r["index"].get<size_t>()});
        EXPECT_GT(r["residualPx"].get<double>(), 0.0);
    }
    EXPECT_EQ(outliers["count"].get<size_t>(), listed.size());
    EXPECT_LE(listed.size(), 5u);  // the three, and at most a clean point or two
    for (const auto& point :
         {std::tuple<size_t, std::string, size_t>{0, "A1", 30}, {0, "A2", 5}, {0, "A3", 77}}) {
        EXPECT_TRUE(listed.count(point)) << std::get<1>(point) << " " << std::get<2>(point);
    }
    EXPECT_EQ(count(rejecting.svg, "class=\"rejected\""), listed.size());

    // Without rejection the three pull the focal length away; with it, it is the clean one.
    const Calibrated keeping = calibrate(problemWithOutliers(), {"--no-reject-outliers"});
    ASSERT_EQ(keeping.run.exitCode, 0) << keeping.run.err;
    EXPECT_NE(keeping.run.out.find("outliers: not rejected (--no-reject-outliers)"),
              std::string::npos);
    EXPECT_FALSE(keeping.result["outliers"]["used"].get<bool>());
    EXPECT_EQ(count(keeping.svg, "class=\"rejected\""), 0u);
    const double f = focal(reference.result);
    EXPECT_LT(std::abs(focal(rejecting.result) - f), 0.1);
    EXPECT_GT(std::abs(focal(keeping.result) - f), 5.0 * std::abs(focal(rejecting.result) - f));
}

TEST(ToolOutliers, FlagMistakesAreInputErrors) {
    ScratchDir scratch;
    const struct {
        std::string problem;
        std::vector<std::string> flags;
        const char* phrase;
    } cases[] = {
        {cctool::examplePath("plates.json"),
         {"--reject-outliers", "--no-reject-outliers"},
         "exclude each other"},
        {cctool::examplePath("linescan.json"),
         {"--no-reject-outliers", "--reject-outliers"},
         "exclude each other"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"calibrate", c.problem};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const RunResult run = cctool::runTool(args, scratch);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(c.phrase), std::string::npos) << run.err;
    }
}

// Telecentric and line-scan cameras get the residual checks too: without rejection, one point
// 60 px off is a gross outlier named in the report and in the result's warnings (their example
// problems give none, see ToolWarnings.NoneOnTheExampleProblems).
TEST(ToolOutliers, TelecentricAndLineScanResidualsAreChecked) {
    for (const char* name : {"telecentric.json", "linescan.json"}) {
        SCOPED_TRACE(name);
        json problem = cctool::readJson(cctool::examplePath(name));
        problem.erase("truth");
        json& c = std::string(name) == "linescan.json" ? problem["correspondences"][40]
                                                       : problem["poses"][1]["correspondences"][7];
        c[0] = c[0].get<double>() + 60.0;
        ScratchDir scratch;
        cctool::writeText(scratch.file("input.json"), problem.dump());
        const RunResult run = cctool::runTool({"calibrate", scratch.file("input.json"), "-o",
                                               scratch.file("result.json"), "--no-reject-outliers"},
                                              scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("gross outliers"), std::string::npos) << run.out;
        const json warnings = cctool::readJson(scratch.file("result.json"))["warnings"];
        bool found = false;
        for (const json& w : warnings) {
            found = found || w["kind"] == "grossOutliers";
        }
        EXPECT_TRUE(found) << warnings.dump(2);
    }
}

// The rig pose estimation rejects by default too.
TEST(ToolOutliers, PoseProblemsRejectByDefault) {
    json problem = cctool::readJson(cctool::examplePath("pose.json"));
    problem.erase("truth");
    json& c = problem["arbitraryPoses"][1]["views"][0][30];
    c[0] = c[0].get<double>() + 40.0;
    const Calibrated run = calibrate(problem, {});
    ASSERT_EQ(run.run.exitCode, 0) << run.run.err;
    EXPECT_NE(run.run.out.find("camera 0 view A1 point 30: "), std::string::npos) << run.run.out;
    EXPECT_TRUE(run.result["options"]["rejectOutliers"].get<bool>());
    EXPECT_GE(run.result["outliers"]["count"].get<size_t>(), 1u);
}

// The one-camera kinds reject by default too: a point moved 60 px is left out, named by its view
// in the report and the result, ringed in the plot, and the warnings judge the kept points; with
// --no-reject-outliers it stays in and the result says so.
TEST(ToolOutliers, OneCameraKindsRejectByDefault) {
    const struct {
        const char* file;
        const char* line;  // the report's line of the moved point
        std::vector<std::string> flags;
    } cases[] = {
        {"telecentric.json", "camera 0 view P1 point 7: ", {}},
        {"linescan.json", "camera 0 view target point 40: ", {}},
        {"single.json", "camera 0 view world point 40: ", {}},
        {"single.json", "camera 0 view world point 40: ", {"--uniform-scale"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << (c.flags.empty() ? "" : " --uniform-scale"));
        json problem = cctool::readJson(cctool::examplePath(c.file));
        problem.erase("truth");
        json& moved = std::string(c.file) == "telecentric.json"
                          ? problem["poses"][1]["correspondences"][7]
                          : problem["correspondences"][40];
        moved[0] = moved[0].get<double>() + 60.0;
        const Calibrated run = calibrate(problem, c.flags);
        ASSERT_EQ(run.run.exitCode, 0) << run.run.err;
        EXPECT_NE(run.run.out.find(c.line), std::string::npos) << run.run.out;
        EXPECT_EQ(run.run.out.find("gross outliers"), std::string::npos) << run.run.out;
        EXPECT_TRUE(run.result["options"]["rejectOutliers"].get<bool>());
        const json& outliers = run.result["outliers"];
        EXPECT_TRUE(outliers["used"].get<bool>());
        EXPECT_GE(outliers["count"].get<size_t>(), 1u);
        EXPECT_LE(outliers["count"].get<size_t>(), 2u) << outliers.dump(2);
        EXPECT_GE(count(run.svg, "class=\"rejected\""), 1u);

        std::vector<std::string> keeping = c.flags;
        keeping.push_back("--no-reject-outliers");
        const Calibrated kept = calibrate(problem, keeping);
        ASSERT_EQ(kept.run.exitCode, 0) << kept.run.err;
        EXPECT_FALSE(kept.result["outliers"]["used"].get<bool>());
        EXPECT_FALSE(kept.result["options"]["rejectOutliers"].get<bool>());
        EXPECT_NE(kept.run.out.find("outliers: not rejected"), std::string::npos);
        // The uncertainty comes from the kept points too: the moved one no longer inflates it.
        const json& sigma = run.result["uncertainty"]["residualSigma"];
        const json& keptSigma = kept.result["uncertainty"]["residualSigma"];
        ASSERT_TRUE(sigma.is_number() && keptSigma.is_number()) << run.result["uncertainty"].dump();
        EXPECT_LT(sigma.get<double>(), 0.5 * keptSigma.get<double>());
    }
}

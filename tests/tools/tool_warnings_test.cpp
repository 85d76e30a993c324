// A calibration that looks wrong says so: the report's warnings section and the result's
// "warnings" array, on problems with a mistake built in; none on good problems. The exit code
// stays 0 (the data were processed).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tool_process.h"

namespace {

using cctool::RunResult;
using cctool::ScratchDir;
using nlohmann::json;

// Every correspondence [u, v, X, Y, Z(, w)] of a plates problem through f.
void forEachCorrespondence(json& problem, const std::function<void(json&)>& f) {
    for (const char* poses : {"zRotationPoses", "arbitraryPoses"}) {
        for (json& pose : problem[poses]) {
            for (json& view : pose["views"]) {
                for (json& c : view) {
                    f(c);
                }
            }
        }
    }
}

bool hasKind(const json& warnings, const std::string& kind) {
    for (const json& w : warnings) {
        if (w["kind"] == kind) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The example problems and the demo's kind of data calibrate without a warning, and their
// results carry an empty "warnings" array.
TEST(ToolWarnings, NoneOnTheExampleProblems) {
    for (const char* name : {"plates.json", "pose.json", "single.json", "telecentric.json"}) {
        SCOPED_TRACE(name);
        ScratchDir scratch;
        const RunResult run = cctool::runTool(
            {"calibrate", cctool::examplePath(name), "-o", scratch.file("result.json")}, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out.find("warnings:"), std::string::npos) << run.out;
        const json result = cctool::readJson(scratch.file("result.json"));
        ASSERT_TRUE(result.contains("warnings"));
        EXPECT_EQ(result["warnings"], json::array());
    }
}

// The line-scan example's one flat target at one distance fixes the focal length to about 10 %
// and the optical centre only against the camera's position along the line: the report says
// both, and nothing else.
TEST(ToolWarnings, TheLineScanExampleIsToldWhatItsTargetDoesNotFix) {
    ScratchDir scratch;
    const RunResult run = cctool::runTool(
        {"calibrate", cctool::examplePath("linescan.json"), "-o", scratch.file("result.json")},
        scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("warnings:"), std::string::npos) << run.out;
    const json result = cctool::readJson(scratch.file("result.json"));
    std::vector<std::string> kinds;
    for (const json& w : result.at("warnings")) {
        kinds.push_back(w.at("kind"));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"relativeUncertainty", "weakDirection"}));
    EXPECT_NE(result["warnings"][0]["message"].get<std::string>().find("camera 0 f ="),
              std::string::npos);
    EXPECT_NE(result["warnings"][1]["message"].get<std::string>().find("u0"), std::string::npos);
}

// The example rig with a mistake built in: each prints its warning, writes it into the result
// and exits 0; a mistake that makes the calibration fail still names itself before the failure.
TEST(ToolWarnings, MistakesInTheInputAreReported) {
    struct Case {
        const char* what;
        std::function<void(json&)> mistake;
        const char* kind;
        const char* phrase;  // in the printed message
    };
    const Case cases[] = {
        {"plate in metres, heights in millimetres",
         [](json& p) {
             forEachCorrespondence(p, [](json& c) {
                 for (int k = 2; k < 5; ++k) {
                     c[k] = c[k].get<double>() * 1e-3;
                 }
             });
         },
         "heightScale", "same unit"},
        {"columns written [X, Y, u, v]",
         [](json& p) {
             forEachCorrespondence(p, [](json& c) {
                 const json u = c[0], v = c[1];
                 c[0] = c[2];
                 c[1] = c[3];
                 c[2] = u;
                 c[3] = v;
             });
         },
         "imagePointsLikePlatePoints", "columns swapped"},
        {"one point 60 px off",
         [](json& p) {
             json& c = p["arbitraryPoses"][1]["views"][0][30];
             c[0] = c[0].get<double>() + 60.0;
         },
         "grossOutliers", "gross outliers"},
        {"one planar view",
         [](json& p) {
             p["zRotationPoses"].erase(1);
             p["arbitraryPoses"] = json::array();
             p["zRotationPoses"][0]["views"].erase(1);
             p["cameras"] = 1;
         },
         "fewPlateOrientations", "distinct orientation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        json problem = cctool::readJson(cctool::examplePath("plates.json"));
        problem.erase("truth");
        c.mistake(problem);
        const std::string problemFile = scratch.file("problem.json");
        cctool::writeText(problemFile, problem.dump());
        // Without rejection, which would take the 60 px point out of the residual checks.
        const RunResult run = cctool::runTool(
            {"calibrate", problemFile, "-o", scratch.file("result.json"), "--no-reject-outliers"},
            scratch);
        if (run.exitCode != 0) {
            // The calibration failed: the data's own warning comes before the failure.
            EXPECT_NE(run.err.find("warnings:"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.phrase), std::string::npos) << run.err;
            EXPECT_LT(run.err.find("warnings:"), run.err.find("calibration failed")) << run.err;
            continue;
        }
        EXPECT_NE(run.out.find("warnings:"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.phrase), std::string::npos) << run.out;
        const json warnings = cctool::readJson(scratch.file("result.json"))["warnings"];
        EXPECT_TRUE(hasKind(warnings, c.kind)) << warnings.dump(2);
        for (const json& w : warnings) {
            EXPECT_TRUE(w["value"].is_number() && w["threshold"].is_number()) << w.dump();
            EXPECT_FALSE(w["message"].get<std::string>().empty());
        }
    }
}

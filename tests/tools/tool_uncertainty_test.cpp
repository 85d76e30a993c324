// How far to trust a calibration, as the tool tells it: the report's "value ± sigma" for every
// intrinsic, the result's "uncertainty" object, and the plot's projection-uncertainty map; a
// problem with too few residuals says "not available" and why, and never writes a NaN.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "tool_process.h"

namespace {

using cctool::RunResult;
using cctool::ScratchDir;
using nlohmann::json;

json calibrate(const std::string& problem, const ScratchDir& scratch, RunResult& run,
               const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"calibrate", problem, "-o", scratch.file("result.json")};
    args.insert(args.end(), extra.begin(), extra.end());
    run = cctool::runTool(args, scratch);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.exitCode == 0 ? cctool::readJson(scratch.file("result.json")) : json();
}

}  // namespace

// Every example problem: the report prints each estimated intrinsic with its sigma, and the
// result holds the same sigmas by name with the intrinsics' covariance (whose diagonal they
// are); the rig gives the relative pose's sigma too.
TEST(ToolUncertainty, TheReportAndTheResultCarryTheCovariance) {
    struct Case {
        const char* name;
        std::vector<std::string> intrinsics;  // of camera 0
        size_t relativePoses;
    };
    const std::vector<Case> cases{
        {"single.json", {"fx", "fy", "skew", "cx", "cy", "centerX", "centerY", "k"}, 0},
        {"plates.json", {"fx", "fy", "skew", "cx", "cy", "centerX", "centerY", "k"}, 1},
        {"pose.json", {}, 1},
        {"telecentric.json", {"fx", "fy", "skew"}, 0},
        {"linescan.json", {"f", "u0", "k1", "k2"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        RunResult run;
        const json result = calibrate(cctool::examplePath(c.name), scratch, run);
        ASSERT_TRUE(result.contains("uncertainty"));
        const json& u = result["uncertainty"];
        ASSERT_TRUE(u["available"].get<bool>()) << u.dump();
        EXPECT_NE(run.out.find("uncertainty (1 sigma"), std::string::npos) << run.out;
        EXPECT_EQ(u["relativePoses"].size(), c.relativePoses);
        for (const json& relative : u["relativePoses"]) {
            EXPECT_EQ(relative["camera"], 1);
            for (const char* name : {"rx", "ry", "rz", "tx", "ty", "tz"}) {
                EXPECT_GT(relative["sigma"][name].get<double>(), 0.0) << name;
            }
        }
        if (c.intrinsics.empty()) {
            EXPECT_FALSE(u["cameras"][0].contains("intrinsics"));
            continue;
        }
        const json& intrinsics = u["cameras"][0]["intrinsics"];
        EXPECT_EQ(intrinsics["names"], c.intrinsics);
        const json& covariance = intrinsics["covariance"];
        ASSERT_EQ(covariance.size(), c.intrinsics.size());
        for (size_t k = 0; k < c.intrinsics.size(); ++k) {
            const std::string& name = c.intrinsics[k];
            ASSERT_TRUE(covariance[k][k].is_number()) << name;
            const double sigma = intrinsics["sigma"][name].get<double>();
            EXPECT_NEAR(sigma * sigma, covariance[k][k].get<double>(),
                        1e-12 * sigma * sigma + 1e-300);
            const double value = intrinsics["values"][k].get<double>();
            // "fx 1199.35 ± 0.31" in the report.
            char shown[64];
            std::snprintf(shown, sizeof shown, "%s %.6g ± %.2g", name.c_str(), value, sigma);
            EXPECT_NE(run.out.find(shown), std::string::npos) << shown << "\n" << run.out;
        }
    }
}

// The single camera and the rig's cameras each get a projection-uncertainty map with contours;
// the telecentric and line-scan cameras none.
TEST(ToolUncertainty, ThePlotDrawsTheProjectionUncertaintyMap) {
    struct Case {
        const char* name;
        size_t maps;
    };
    for (const Case& c :
         {Case{"single.json", 1}, Case{"plates.json", 2}, Case{"linescan.json", 0}}) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        RunResult run;
        const json result =
            calibrate(cctool::examplePath(c.name), scratch, run, {"--plot", scratch.file("p.svg")});
        const std::string svg = cctool::readText(scratch.file("p.svg"));
        EXPECT_EQ(result["uncertainty"]["projection"].size(), c.maps);
        for (size_t i = 0; i < 2; ++i) {
            const bool drawn =
                svg.find("id=\"uncertainty-camera" + std::to_string(i) + "\"") != std::string::npos;
            EXPECT_EQ(drawn, i < c.maps) << i;
        }
        EXPECT_EQ(svg.find("uncertainty-contour") != std::string::npos, c.maps > 0);
        for (const json& map : result["uncertainty"]["projection"]) {
            EXPECT_GT(map["maxSemiMajorPx"].get<double>(), 0.0);
            EXPECT_GT(map["distance"].get<double>(), 600.0);  // the plates stand about 700 away
        }
    }
}

// A telecentric problem of two poses with two points each (eight residuals for eight
// parameters) and a line-scan problem of four points (eight for the eight a lens without
// distortion leaves): calibrated, but the uncertainty is "not available" with the reason, in
// the report and the result, and no number stands in for it.
TEST(ToolUncertainty, TooFewResidualsIsNotAvailableWithTheReason) {
    for (const char* name : {"telecentric.json", "linescan.json"}) {
        SCOPED_TRACE(name);
        ScratchDir scratch;
        json problem = cctool::readJson(cctool::examplePath(name));
        if (std::string(name) == "telecentric.json") {
            problem["poses"] = {problem["poses"][0], problem["poses"][1]};
            for (json& pose : problem["poses"]) {
                pose["correspondences"] = {pose["correspondences"][0], pose["correspondences"][20]};
            }
        } else {
            const json all = problem["correspondences"];
            problem["correspondences"] = {all[0], all[40], all[90], all[150]};
        }
        cctool::writeText(scratch.file("few.json"), problem.dump());
        RunResult run;
        const json result = calibrate(scratch.file("few.json"), scratch, run);
        const json& u = result["uncertainty"];
        EXPECT_FALSE(u["available"].get<bool>());
        const std::string reason = u["reason"].get<std::string>();
        EXPECT_NE(reason.find("as many or fewer residuals (8) than parameters (8)"),
                  std::string::npos)
            << reason;
        EXPECT_FALSE(u.contains("cameras"));
        EXPECT_NE(run.out.find("uncertainty: not available: " + reason), std::string::npos)
            << run.out;
        EXPECT_EQ(cctool::readText(scratch.file("result.json")).find("NaN"), std::string::npos);
    }
}

// Views that fix the focal length only roughly (two plates' points under 4 px of noise): the
// covariance's warning is in the report's warnings and in the result's, and the exit status
// stays 0.
TEST(ToolUncertainty, ItsWarningsJoinTheReportAndTheResult) {
    ScratchDir scratch;
    json problem = cctool::readJson(cctool::examplePath("single.json"));
    json noisy = json::array();
    uint64_t state = 12345;
    const auto uniform = [&] {  // in [-1, 1), the same on every platform
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
    };
    for (size_t k = 0; k < 216; ++k) {
        json c = problem["correspondences"][k];
        c[0] = c[0].get<double>() + 7.0 * uniform();
        c[1] = c[1].get<double>() + 7.0 * uniform();
        noisy.push_back(c);
    }
    problem["correspondences"] = noisy;
    problem["plates"] = json::array();
    cctool::writeText(scratch.file("rough.json"), problem.dump());
    RunResult run;
    const json result = calibrate(scratch.file("rough.json"), scratch, run);
    bool found = false;
    for (const json& w : result["warnings"]) {
        if (w["kind"] == "relativeUncertainty" && w["camera"] == 0) {
            found = true;
            EXPECT_GT(w["value"].get<double>(), w["threshold"].get<double>());
            EXPECT_NE(run.out.find(w["message"].get<std::string>()), std::string::npos);
        }
    }
    EXPECT_TRUE(found) << result["warnings"].dump();
    EXPECT_NE(run.out.find("warnings:"), std::string::npos);
}

// A gross outlier that the rejection leaves out does not reach the covariance: its residual
// scatter is the noise's (0.1 px in the example), not inflated by a 30 px point.
TEST(ToolUncertainty, TheCovarianceIsOverTheKeptPoints) {
    ScratchDir scratch;
    json problem = cctool::readJson(cctool::examplePath("plates.json"));
    json& c = problem["zRotationPoses"][1]["views"][0][5];
    c[0] = c[0].get<double>() + 30.0;
    cctool::writeText(scratch.file("outlier.json"), problem.dump());
    RunResult run;
    const json result = calibrate(scratch.file("outlier.json"), scratch, run);
    ASSERT_GE(result["outliers"]["count"].get<int>(), 1);
    const json& u = result["uncertainty"];
    ASSERT_TRUE(u["available"].get<bool>());
    EXPECT_LT(u["residualSigma"].get<double>(), 0.11);
}

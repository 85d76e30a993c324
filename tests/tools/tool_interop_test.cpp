// The result file describes itself (pixels, distortion by name, image size, options) and feeds
// back as a start; the camera formats round-trip through `ccal export` and `ccal import`.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tool_process.h"

namespace {

using cctool::RunResult;
using cctool::ScratchDir;
using nlohmann::json;

// The example problem with an image size, written into scratch.
std::string problemWithImageSize(const std::string& example, const ScratchDir& scratch) {
    json problem = cctool::readJson(cctool::examplePath(example));
    problem["imageSize"] = {1280, 960};
    const std::string file = scratch.file(example);
    cctool::writeText(file, problem.dump());
    return file;
}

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
        const double sx = m["scale"][0], sy = m["scale"][1], s = m["skew"];
        const double tx = m["translation"][0], ty = m["translation"][1];
        const json& px = camera["pixels"];
        EXPECT_NEAR(px["fx"].get<double>(), 1.0 / sx, 1e-9 / sx);
        EXPECT_NEAR(px["fy"].get<double>(), 1.0 / sy, 1e-9 / sy);
        EXPECT_NEAR(px["skew"].get<double>(), -s / (sx * sy), 1e-9);
        // The principal point is the pixel of the Z = 1 origin.
        const double fx = px["fx"], fy = px["fy"], k01 = px["skew"];
        const double cx = px["cx"], cy = px["cy"];
        EXPECT_NEAR(sx * cx + s * cy + tx, 0.0, 1e-9);
        EXPECT_NEAR(sy * cy + ty, 0.0, 1e-9);
        EXPECT_EQ(px["K"], json::array({json::array({fx, k01, cx}), json::array({0.0, fy, cy}),
                                        json::array({0.0, 0.0, 1.0})}));
        EXPECT_EQ(camera["distortion"]["model"], "radial1");
        EXPECT_EQ(camera["distortion"]["k"], m["params"][0]);
        EXPECT_TRUE(camera["distortion"].contains("centerOfExpansionPx"));
    }

    // The result's camera entries, as written, are a start.
    json problem = cctool::readJson(problemFile);
    problem["startCalibrations"] = result["cameras"];
    const std::string restartFile = scratch.file("restart.json");
    cctool::writeText(restartFile, problem.dump());
    const RunResult restart = cctool::runTool({"calibrate", restartFile}, scratch);
    EXPECT_EQ(restart.exitCode, 0) << restart.err;

    // An edited description that no longer matches its model is refused, not ignored.
    problem["startCalibrations"][1]["pixels"]["fx"] = 1000.0;
    cctool::writeText(restartFile, problem.dump());
    const RunResult edited = cctool::runTool({"calibrate", restartFile}, scratch);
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
    for (const json& bad : {json::array({640}), json::array({0, 480}), json::array({640.5, 480})}) {
        problem["imageSize"] = bad;
        cctool::writeText(file, problem.dump());
        const RunResult run = cctool::runTool({"calibrate", file}, scratch);
        EXPECT_EQ(run.exitCode, 2) << bad;
        EXPECT_NE(run.err.find("imageSize"), std::string::npos) << run.err;
    }
}

}  // namespace

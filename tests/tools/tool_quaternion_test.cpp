// The tool's quaternion reader: a quaternion is normalised by its largest component first, so a
// huge or tiny one names the same rotation as its unit multiple; only a zero one is an input
// fault (exit status 2, with its JSON path).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_process.h"

namespace {

using nlohmann::json;

TEST(QuaternionInput, HugeAndTinyQuaternionsNameTheRotationOfTheirUnitMultiple) {
    cctool::ScratchDir scratch;
    // The example with every pose quaternion multiplied by scale (pose 0 is the identity).
    const auto calibrate = [&scratch](double scale) {
        json problem = cctool::readJson(cctool::examplePath("telecentric.json"));
        for (json& pose : problem["poses"]) {
            for (json& component : pose["pose"]["quaternion"]) {
                component = component.get<double>() * scale;
            }
        }
        const std::string input = scratch.file("input.json");
        const std::string output = scratch.file("out.json");
        cctool::writeText(input, problem.dump());
        const cctool::RunResult run = cctool::runTool({"calibrate", input, "-o", output}, scratch);
        return std::pair{run, cctool::fileExists(output) ? cctool::readText(output) : ""};
    };
    const auto [unitRun, unitResult] = calibrate(1.0);
    ASSERT_EQ(unitRun.exitCode, 0) << unitRun.err;
    // Powers of two scale exactly, so the rotations (and the results) are the same to the bit;
    // 1e200 on the identity gives [1e200, 0, 0, 0], whose squared norm overflows.
    for (const double scale : {0x1p600, 0x1p1000, 0x1p-600, 1e200}) {
        SCOPED_TRACE(scale);
        const auto [run, result] = calibrate(scale);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (scale != 1e200) {
            EXPECT_EQ(result, unitResult);
        }
    }
    const auto [zeroRun, zeroResult] = calibrate(0.0);
    EXPECT_EQ(zeroRun.exitCode, 2);
    EXPECT_NE(zeroRun.err.find("poses[0].pose.quaternion: the quaternion is zero"),
              std::string::npos)
        << zeroRun.err;
}

}  // namespace

// `ccal demo`: a synthetic camera (or rig) with radial distortion, 12 views, 0.1 px noise; the
// calibration must give the focal lengths back within 0.1%.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tool_process.h"
#include "xml_check.h"

namespace {

using cctool::RunResult;
using cctool::ScratchDir;

// The (truth, recovered) pairs of the rows that start with label, one per camera.
std::vector<std::pair<double, double>> rows(const std::string& out, const std::string& label) {
    std::vector<std::pair<double, double>> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(label);
        if (at == std::string::npos) {
            continue;
        }
        std::istringstream values(line.substr(at + label.size()));
        double truth = 0.0;
        double recovered = 0.0;
        if (values >> truth >> recovered) {
            found.emplace_back(truth, recovered);
        }
    }
    return found;
}

class Demo : public ::testing::TestWithParam<int> {};

TEST_P(Demo, RecoversTheFocalLengthsWithinATenthOfAPercent) {
    const int cameras = GetParam();
    ScratchDir scratch;
    const std::string plot = scratch.file("demo.svg");
    const RunResult run =
        cctool::runTool({"demo", "--cameras", std::to_string(cameras), "--plot", plot}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* label : {"focal length x (px)", "focal length y (px)"}) {
        const auto found = rows(run.out, label);
        ASSERT_EQ(found.size(), static_cast<size_t>(cameras)) << run.out;
        for (const auto& [truth, recovered] : found) {
            EXPECT_LT(std::abs(recovered - truth) / truth, 1e-3) << label << "\n" << run.out;
        }
    }
    // The rig section: camera 1 sits 500 units from camera 0; 0.1 px of noise moves the
    // recovered baseline by a few tenths of a unit at most.
    const auto baselines = rows(run.out, "camera 1 baseline (units)");
    ASSERT_EQ(baselines.size(), cameras > 1 ? 1u : 0u) << run.out;
    for (const auto& [truth, recovered] : baselines) {
        EXPECT_NEAR(truth, 500.0, 1e-6);
        EXPECT_NEAR(recovered, truth, 0.5) << run.out;
    }
    // 0.1 px of noise per axis: an RMS image residual near 0.1 sqrt(2).
    const size_t at = run.out.find("residuals: RMS ");
    ASSERT_NE(at, std::string::npos) << run.out;
    const double rms = std::stod(run.out.substr(at + 15));
    EXPECT_NEAR(rms, 0.1 * std::sqrt(2.0), 0.02);
    EXPECT_NE(run.out.find("time: "), std::string::npos);
    EXPECT_EQ(cctool::xmlWellFormedError(cctool::readText(plot)), "");
}

INSTANTIATE_TEST_SUITE_P(Cameras, Demo, ::testing::Values(1, 2));

// The same seed gives the same data and so the same output; another seed other data.
TEST(Demo, IsReproducibleFromItsSeed) {
    ScratchDir scratch;
    const auto table = [&](const char* seed) {
        RunResult run = cctool::runTool({"demo", "--views", "6", "--seed", seed}, scratch);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out.substr(0, run.out.find("time: "));
    };
    EXPECT_EQ(table("7"), table("7"));
    EXPECT_NE(table("7"), table("8"));
}

// The checker the plot tests rely on must itself reject what is not XML.
TEST(XmlCheck, RejectsMalformedDocuments) {
    EXPECT_EQ(
        cctool::xmlWellFormedError("<?xml version=\"1.0\"?>\n<svg a=\"1\"><g/>x &amp; y</svg>\n"),
        "");
    for (const char* bad : {"<svg><g></svg>", "<svg a=1/>", "<svg a=\"1\" a=\"2\"/>",
                            "<svg>a & b</svg>", "<svg/><svg/>", "<svg>"}) {
        EXPECT_NE(cctool::xmlWellFormedError(bad), "") << bad;
    }
}

}  // namespace

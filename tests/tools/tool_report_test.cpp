// The report answers what a practitioner asks of a calibration: where the cameras of a rig are
// (against a rig we placed), where the plates were, and which views stand out.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "tool_process.h"

namespace {

using cctool::RunResult;
using cctool::ScratchDir;
using nlohmann::json;
using Vec3 = std::array<double, 3>;

// The centre of a camera of a result or truth section: -R^T t of its world -> camera pose
// {"quaternion": [w, x, y, z], "translation": t}.
Vec3 cameraCentre(const json& pose) {
    const json& q = pose["quaternion"];
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double n = w * w + x * x + y * y + z * z;
    const double R[3][3] = {
        {(w * w + x * x - y * y - z * z) / n, 2 * (x * y - w * z) / n, 2 * (x * z + w * y) / n},
        {2 * (x * y + w * z) / n, (w * w - x * x + y * y - z * z) / n, 2 * (y * z - w * x) / n},
        {2 * (x * z - w * y) / n, 2 * (y * z + w * x) / n, (w * w - x * x - y * y + z * z) / n}};
    const json& t = pose["translation"];
    Vec3 c{};
    for (int i = 0; i < 3; ++i) {
        c[i] = -(R[0][i] * t[0].get<double>() + R[1][i] * t[1].get<double>() +
                 R[2][i] * t[2].get<double>());
    }
    return c;
}

double distance(const Vec3& a, const Vec3& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// A three-camera rig we placed: the report's baselines and camera centres are the true ones,
// exactly without noise and within the noise's reach with 0.1 px of it (about 500 units from a
// camera 700 units away, where 0.1 px moves a centre by a few hundredths of a unit).
TEST(Report, RigSectionGivesEachCameraItsTruePoseAndBaseline) {
    struct Case {
        const char* kind;
        double noise;
        double tolerance;  // plate units
    };
    for (const Case c :
         {Case{"plates", 0.0, 1e-6}, Case{"plates", 0.1, 0.5}, Case{"pose", 0.1, 0.5}}) {
        SCOPED_TRACE(std::string(c.kind) + " noise " + std::to_string(c.noise));
        ScratchDir scratch;
        const std::string problemFile = scratch.file("rig.json");
        ASSERT_EQ(cctool::runTool({"synth", c.kind, "--cameras", "3", "--noise",
                                   std::to_string(c.noise), "-o", problemFile},
                                  scratch)
                      .exitCode,
                  0);
        const json truth = cctool::readJson(problemFile)["truth"];
        const RunResult run =
            cctool::runTool({"calibrate", problemFile, "-o", scratch.file("result.json")}, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("Camera poses relative to camera 0"), std::string::npos);
        EXPECT_EQ(run.out.find("Plate poses in the world") != std::string::npos,
                  std::string(c.kind) == "pose")
            << "the plate poses are the pose estimation's answer, and only its";

        const json rig = cctool::readJson(scratch.file("result.json"))["report"]["rig"];
        ASSERT_EQ(rig["cameras"].size(), 3u);
        const Vec3 truthCentre0 = cameraCentre(truth["cameras"][0]["pose"]);
        for (size_t i = 0; i < 3; ++i) {
            const json& camera = rig["cameras"][i];
            const Vec3 truthCentre = cameraCentre(truth["cameras"][i]["pose"]);
            const Vec3 centre{camera["centre"][0], camera["centre"][1], camera["centre"][2]};
            EXPECT_LT(distance(centre, truthCentre), c.tolerance) << "camera " << i;
            const double baseline = camera["relativeToCamera0"]["baseline"];
            EXPECT_NEAR(baseline, distance(truthCentre, truthCentre0), c.tolerance)
                << "camera " << i;
            const json& t = camera["relativeToCamera0"]["translation"];
            EXPECT_NEAR(std::hypot(t[0].get<double>(), t[1].get<double>(), t[2].get<double>()),
                        baseline, 1e-9);
        }
        EXPECT_EQ(rig["cameras"][0]["relativeToCamera0"]["angleDeg"], 0.0);
        if (std::string(c.kind) == "pose") {
            // Z0 defines the world: its pose is the identity; the others are where they were put.
            const json& z1 = rig["plates"][1];
            const json& z1Truth = truth["zRotationPoses"][1]["translation"];
            EXPECT_EQ(rig["plates"][0]["origin"], json::array({0.0, 0.0, 0.0}));
            EXPECT_NEAR(z1["origin"][0].get<double>(), z1Truth[0].get<double>(), c.tolerance);
            EXPECT_NEAR(z1["origin"][1].get<double>(), z1Truth[1].get<double>(), c.tolerance);
            EXPECT_NEAR(z1["origin"][2].get<double>(), z1Truth[2].get<double>(), 1e-9);
        }
    }
}

// One view whose points are off by up to 1.5 px at random (points from another plate, say) stands
// out among views at the 0.1 px noise floor: it heads its camera's table and is flagged, and no
// other view is.
TEST(Report, ViewsFarAboveTheOthersAreSortedFirstAndFlagged) {
    json problem = cctool::readJson(cctool::examplePath("plates.json"));
    json& view = problem["arbitraryPoses"][2]["views"][1];
    unsigned state = 12345;  // a fixed pseudo-random sequence in [-1.5, 1.5] px
    const auto offset = [&state] {
        state = state * 1103515245u + 12345u;
        return 3.0 * static_cast<double>((state >> 16) % 1001) / 1000.0 - 1.5;
    };
    for (json& point : view) {
        point[0] = point[0].get<double>() + offset();
        point[1] = point[1].get<double>() + offset();
    }
    ScratchDir scratch;
    cctool::writeText(scratch.file("input.json"), problem.dump());
    const RunResult run = cctool::runTool(
        {"calibrate", scratch.file("input.json"), "-o", scratch.file("result.json")}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const size_t camera1 = run.out.find("camera 1: ", run.out.find("Residuals in pixels"));
    ASSERT_NE(camera1, std::string::npos) << run.out;
    const size_t header = run.out.find("(views by RMS, largest first)\n", camera1);
    ASSERT_NE(header, std::string::npos) << run.out;
    const std::string firstRow =
        run.out.substr(header + 30, run.out.find('\n', header + 30) - (header + 30));
    EXPECT_EQ(firstRow.rfind("  A2 ", 0), 0u) << firstRow;
    EXPECT_NE(firstRow.find("<- far above the other views"), std::string::npos) << firstRow;
    size_t flags = 0;
    for (size_t at = run.out.find("<- far above"); at != std::string::npos;
         at = run.out.find("<- far above", at + 1)) {
        ++flags;
    }
    EXPECT_EQ(flags, 1u) << run.out;
    EXPECT_NE(run.out.find("1 view(s) of camera 1 with an RMS above 3x the median"),
              std::string::npos);
    // The result's report says the same, in input order.
    const json report = cctool::readJson(scratch.file("result.json"))["report"];
    const char* const kInputOrder[] = {"Z0", "Z1", "A0", "A1", "A2", "A3"};
    for (size_t camera = 0; camera < 2; ++camera) {
        const json& poses = report["cameras"][camera]["poses"];
        ASSERT_EQ(poses.size(), 6u);
        for (size_t k = 0; k < poses.size(); ++k) {
            EXPECT_EQ(poses[k]["pose"], kInputOrder[k]);
            EXPECT_EQ(poses[k]["flagged"], camera == 1 && poses[k]["pose"] == "A2");
        }
    }
}

}  // namespace

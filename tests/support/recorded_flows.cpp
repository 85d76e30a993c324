/*
 * Runs a recorded flow and checks its numbers against the stored ones, and flattens calibration
 * results into plain lists of numbers. The comparison goes by position, so the order in which
 * flattenRig, appendModel and appendPose append values is part of any table recorded through them:
 * reordering them invalidates it.
 */
#include "recorded_flows.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cctest {

std::string recordedFlowName(const ::testing::TestParamInfo<RecordedFlow>& info) {
    return info.param.name;
}

void PrintTo(const RecordedFlow& flow, std::ostream* os) {
    *os << flow.name;
}

void expectTheRecordedResults(const RecordedFlow& flow) {
    const std::vector<double> got = flow.run();
    // The variable only has to exist, so a value of 0 also prints. The checks below still run
    // afterwards.
    if (std::getenv("CCAL_RECORD_REGRESSION") != nullptr) {
        std::printf("%s (%zu values):\n", flow.name.c_str(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // 17 significant digits are enough to read back exactly the same double.
            std::printf("%.17g,%s", got[i], i % 4 == 3 ? "\n" : " ");
        }
        std::printf("\nimage error %.17g (reference: %.17g)\n", got.back(), flow.errorBefore);
    }
    // The same optimum (to the tolerances of the runs) or a lower error.
    ASSERT_FALSE(got.empty());
    // A reference error of 2.0 admits results up to 2.000000002.
    EXPECT_LE(got.back(), flow.errorBefore * (1.0 + 1e-9)) << "the image error went up";
    // A fatal check: it leaves the function on a size mismatch, before the loop indexes
    // flow.recorded.
    ASSERT_EQ(got.size(), flow.recorded.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const double expected = flow.recorded[i];
        // An expected 600 may differ by about 6e-10; an expected 0 leaves only the 1e-15 term.
        EXPECT_NEAR(got[i], expected, 1e-12 * std::fabs(expected) + 1e-15) << "value " << i;
    }
}

void appendModel(const ccPhysicalAtZEquals1FromImageParams& m, std::vector<double>& v) {
    v.insert(v.end(), {m.cameraTranslation().x(), m.cameraTranslation().y(),
                       m.cameraScale().first(), m.cameraScale().second(), m.cameraSkew(),
                       m.centerOfExpansion().x(), m.centerOfExpansion().y()});
    v.insert(v.end(), m.lensDistParams().begin(), m.lensDistParams().end());
}

// q and -q are the same rotation but different values here, so a flipped sign fails the
// comparison.
void appendPose(const cc3QuaternionXform& pose, std::vector<double>& v) {
    for (int c = 0; c < 4; ++c) {
        v.push_back(pose.quaternion()[c]);
    }
    for (int c = 0; c < 3; ++c) {
        v.push_back(pose.translation()[c]);
    }
}

void appendPose(const cc3ZRotationXform& pose, std::vector<double>& v) {
    v.push_back(pose.angle());
    for (int c = 0; c < 3; ++c) {
        v.push_back(pose.translation()[c]);
    }
}

std::vector<double> flattenRig(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& p) {
    std::vector<double> v;
    for (const auto& m : p.physicalAtZEquals1FromImageParams()) {
        appendModel(m, v);
    }
    for (const auto& pose : p.cameraPoseInverses()) {
        appendPose(pose, v);
    }
    for (const auto& pose : p.calibrationPlatePoses()) {
        appendPose(pose, v);
    }
    for (const auto& pose : p.arbitraryCalibrationPlatePoses()) {
        appendPose(pose, v);
    }
    return v;
}

}  // namespace cctest

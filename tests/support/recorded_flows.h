#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ccal/multicamera.h"

// Flows on fixed problems compared to the results this code gave when they were recorded: a
// change that should keep the arithmetic must keep these numbers. Every value is compared to
// 1e-12 relative (1e-15 absolute at 0). To record new values after a change that is meant to move
// them, run with CCAL_RECORD_REGRESSION=1: each case prints its table.
//
// The last value of every case is the flow's final weighted squared image error over the data it
// fitted. Beside the table each case keeps a reference error (for the first cases, the one the
// central-difference evaluation of the image error reached): a method that changes the arithmetic
// must reach the same optimum or a lower error, never a higher one.
namespace cctest {

struct RecordedFlow {
    std::string name;
    // The result's values, the final image error last.
    std::function<std::vector<double>()> run;
    std::vector<double> recorded;
    double errorBefore = 0.0;
};

std::string recordedFlowName(const ::testing::TestParamInfo<RecordedFlow>& info);
void PrintTo(const RecordedFlow& flow, std::ostream* os);

// Runs the flow, prints its table under CCAL_RECORD_REGRESSION, and expects its image error not
// above errorBefore (1e-9 relative) and every value the recorded one.
void expectTheRecordedResults(const RecordedFlow& flow);

// A rig's values in a fixed order: every camera's model (translation, scales, skew, centre,
// coefficients), the camera poses (quaternion, translation), the Z-rotation poses (angle,
// translation), the arbitrary poses.
std::vector<double> flattenRig(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& p);
void appendModel(const ccPhysicalAtZEquals1FromImageParams& m, std::vector<double>& v);
void appendPose(const cc3QuaternionXform& pose, std::vector<double>& v);
void appendPose(const cc3ZRotationXform& pose, std::vector<double>& v);

// The weighted squared image error sum w |u - invWarpPoint(K)|^2 of one camera's list on one
// plate, K the plate point posed into the world (plate) and into the camera; lists of weighted
// or unweighted correspondences.
inline ccVector<2> imageOf(const std::pair<ccVector<2>, ccVector<3>>& c) {
    return c.first;
}
inline ccVector<3> plateOf(const std::pair<ccVector<2>, ccVector<3>>& c) {
    return c.second;
}
inline double weightOf(const std::pair<ccVector<2>, ccVector<3>>&) {
    return 1.0;
}
inline ccVector<2> imageOf(const ccCrspPairWeighted& c) {
    return c.image();
}
inline ccVector<3> plateOf(const ccCrspPairWeighted& c) {
    return c.physical3D();
}
inline double weightOf(const ccCrspPairWeighted& c) {
    return c.weight();
}

template <class List, class PlatePose>
double listError(const ccPhysicalAtZEquals1FromImageParams& model, const cc3QuaternionXform& camera,
                 const PlatePose& plate, const List& list) {
    double sum = 0.0;
    for (const auto& c : list) {
        const ccVector<3> K = camera * (plate * plateOf(c));
        const ccVector<2> e =
            imageOf(c) - model.invWarpPoint(ccVector<2>(K.x() / K.z(), K.y() / K.z()));
        sum += weightOf(c) * e.squaredLength();
    }
    return sum;
}

// The error of a rig's result over Z-rotation groups and arbitrary plates (plate -> camera ->
// list).
template <class ZGroups, class APlates>
double rigError(const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& p,
                const ZGroups& zGroups, const APlates& aPlates) {
    double sum = 0.0;
    const auto& models = p.physicalAtZEquals1FromImageParams();
    for (size_t k = 0; k < zGroups.size(); ++k) {
        for (size_t i = 0; i < models.size(); ++i) {
            sum += listError(models[i], p.cameraPoseInverses()[i], p.calibrationPlatePoses()[k],
                             zGroups[k].first[i]);
        }
    }
    for (size_t a = 0; a < aPlates.size(); ++a) {
        for (size_t i = 0; i < models.size(); ++i) {
            sum += listError(models[i], p.cameraPoseInverses()[i],
                             p.arbitraryCalibrationPlatePoses()[a], aPlates[a][i]);
        }
    }
    return sum;
}

}  // namespace cctest

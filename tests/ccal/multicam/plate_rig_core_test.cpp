// The pieces every plate-rig solver shares: the quaternion chart, the layout of a rig whose
// intrinsic models are known, and the selection of the observations an evaluation visits.

#include <gtest/gtest.h>

#include <cmath>

#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/quaternion_chart.h"
#include "platform/base/exception.h"

namespace {

// A run's chart sits at the largest component, whatever index the quaternion was stored with,
// and gives the rotation back; the chart at a stored index does too unless that component is 0.
TEST(QuaternionChart, HoldsTheLargestComponentAndGivesTheRotationBack) {
    cc3Quaternion q(0.1, -0.7, 0.2, 0.4);  // stored with index 0
    const ccQuaternionChart chart = cfQuaternionChart(q);
    EXPECT_EQ(chart.index, 1);
    EXPECT_DOUBLE_EQ(chart.values[0], 0.1 / -0.7);
    EXPECT_DOUBLE_EQ(chart.values[2], 0.4 / -0.7);
    const cc3Quaternion back = cfQuaternionFromChart(chart.index, chart.values.data());
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(back[c] * -0.7, q[c], 1e-15) << c;
    }

    const ccQuaternionChart stored = cfQuaternionChartAt(q, 0);
    EXPECT_EQ(stored.index, 0);
    EXPECT_DOUBLE_EQ(stored.values[0], -7.0);
    // A half turn about X has no scalar part: the stored chart at 0 is singular, the run's is not.
    const cc3Quaternion halfTurn(0.0, 1.0, 0.0, 0.0);
    EXPECT_THROW(cfQuaternionChartAt(halfTurn, 0), ccMathError::Singular);
    EXPECT_EQ(cfQuaternionChart(halfTurn).index, 1);
    EXPECT_THROW(cfQuaternionChart(cc3Quaternion(0.0, 0.0, 0.0, 0.0)), ccMathError::Singular);
}

// Two cameras with known intrinsics, three Z-rotation plates, two arbitrary plates: camera
// blocks of six, then 3 per Z-rotation plate after the first, then 6 per arbitrary plate.
TEST(PlateRigLayout, PoseOnlyBlocksAndTheirOwners) {
    const ccPlateRigLayout layout = ccPlateRigLayout::poseOnly(2, 3, 2);
    EXPECT_EQ(layout.B, 6);
    EXPECT_EQ(layout.poseOffset(), 0);
    EXPECT_EQ(layout.n, 12 + 6 + 12);
    EXPECT_EQ(layout.ownerOf(7), (ccPlateRigSelection{.camera = 1}));
    EXPECT_EQ(layout.ownerOf(12), (ccPlateRigSelection{.zPlate = 1}));
    EXPECT_EQ(layout.ownerOf(17), (ccPlateRigSelection{.zPlate = 2}));
    EXPECT_EQ(layout.ownerOf(29), (ccPlateRigSelection{.aPlate = 1}));
    EXPECT_EQ(layout.ownerOf(30), ccPlateRigSelection{});
    EXPECT_EQ(layout.plateBlockStarts(), (std::vector<long>{12, 15, 18, 24}));
    EXPECT_THROW(ccPlateRigLayout::poseOnly(0, 1, 0), ccInvariantFailure);
    EXPECT_THROW(ccPlateRigLayout(cc2XformCalib2Defs::eTelecentric, false, 1, 1, 0),
                 ccInvariantFailure);
}

// What one parameter's column shares with a selection: a camera's column sees every plate of
// that camera, a plate's column that plate through every camera, and two plates nothing.
TEST(PlateRigSelection, SharedObservations) {
    using S = ccPlateRigSelection;
    const S camera1{.camera = 1}, zPlate2{.zPlate = 2}, aPlate0{.aPlate = 0};
    EXPECT_TRUE(camera1.shares(zPlate2));
    EXPECT_EQ(camera1.narrowedTo(zPlate2), (S{.camera = 1, .zPlate = 2}));
    EXPECT_FALSE(camera1.shares(S{.camera = 0}));
    EXPECT_FALSE(zPlate2.shares(aPlate0));
    EXPECT_FALSE(zPlate2.shares(S{.zPlate = 1}));
    EXPECT_TRUE(S{}.shares(aPlate0));
    EXPECT_TRUE(zPlate2.visitsZPlate(2) && !zPlate2.visitsZPlate(0) && !zPlate2.visitsAPlate(0));
    EXPECT_TRUE(aPlate0.visitsCamera(3) && !aPlate0.visitsZPlate(0));
}

}  // namespace

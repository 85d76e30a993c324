/*
 * Checks the coarse multiplate calibration against synthetic rigs whose true intrinsics, camera
 * pose and plate poses are known. A typical test builds a rig, thins, bends or corrupts some
 * plates, runs the solver through coarse() and compares the record with the rig's truth by
 * reprojection difference and by poseDifference(). The world frame is that of Z-rotation plate 0,
 * so its pose must come back as the exact identity and the other poses are relative to it. Further
 * tests cover the choice between two attempts, the estimation pass and the input checks. The tests
 * share no state: a rig lives inside the test that uses it.
 */
#include "ccal/multiplate/multiplate_coarse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/base/exception.h"
#include "platform/core/progress.h"
#include "platform/core/real_eq.h"
#include "support/multiplate_world.h"

namespace {

using Params = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;
using Defs = cc2XformCalib2Defs;

// Starts from a default record and hands over the plates without their weights. An exception from
// the solver passes straight through to the calling test.
Params coarse(cctest::Model model, const cctest::MultiplateRig& rig) {
    Params out;
    cfCameraCalibrationMultiplateZRotationAndArbitraryParamsCoarse(
        model, rig.zRotationPlatesUnweighted(), rig.arbitraryPlatesUnweighted(), out);
    return out;
}

// Returns the worse of two errors: the translation difference relative to the length of b's
// translation, and the largest absolute difference of a matrix entry. The measure is not
// symmetric, so the reference pose goes in b, whose translation must not be zero. For example, an
// offset of 0.001 against a length of 500 counts as 2e-6, which a 1e-6 limit rejects.
double poseDifference(const ccXform<3>& a, const ccXform<3>& b) {
    double worst = (a.translation() - b.translation()).length() / b.translation().length();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            worst = std::max(worst, std::fabs(a.matrix()(r, c) - b.matrix()(r, c)));
        }
    }
    return worst;
}

TEST(MultiplateCoarse, ExactViewsGiveTheTrueCalibrationInTheFrameOfPlateZero) {
    const struct {
        cctest::Model model;
        int zRotationPlates;
        int arbitraryPlates;
        bool stepped;
    } cases[] = {
        {Defs::eNoDistortion, 4, 2, false},
        {Defs::eRadial1Param, 3, 3, false},
        {Defs::eSinTan, 4, 2, false},
        {Defs::eRadial2Param, 5, 2, true},
        {Defs::eLensDistData, 3, 2, true},
        {Defs::eRadialXY2Param, 4, 3, false},
        {Defs::eRadial2ParamProjection, 3, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model);
        const cctest::MultiplateRig rig =
            cctest::makeMultiplateRig({.model = c.model,
                                       .zRotationPlates = c.zRotationPlates,
                                       .arbitraryPlates = c.arbitraryPlates,
                                       .steppedZRotationPlates = c.stepped});
        const Params out = coarse(c.model, rig);
        EXPECT_EQ(out.physicalAtZEquals1FromImageParams.distModel(), c.model);
        // The sizes are asserted, not just expected, because the checks below index into these
        // vectors.
        ASSERT_EQ(out.calibrationPlatePoses.size(), static_cast<size_t>(c.zRotationPlates));
        ASSERT_EQ(out.arbitraryCalibrationPlatePoses.size(),
                  static_cast<size_t>(c.arbitraryPlates));
        EXPECT_EQ(out.calibrationPlatePoses[0], cc3ZRotationXform());
        EXPECT_LT(cctest::multiplateReprojectionDifferencePx(out, rig), 1e-6);
        // Despite its name, cameraPoseInverse maps world to camera, so it is compared with
        // worldToCamera without inverting either side.
        EXPECT_LT(poseDifference(out.cameraPoseInverse.xform(), rig.worldToCamera), 1e-6);
        // Plate 0 is left out because its pose is fixed by definition. For the others the z
        // translation must match the height supplied with the plate.
        for (size_t k = 1; k < out.calibrationPlatePoses.size(); ++k) {
            EXPECT_NEAR(out.calibrationPlatePoses[k].translation().z(),
                        rig.zRotationPlates[k].second, 1e-6);
        }
    }
}

// A plate under 10 points is no view of the calibration, but one with the 4 points a pose fit
// needs still gets its own pose; a smaller one keeps the identity plate -> camera pose.
TEST(MultiplateCoarse, PlatesUnderTenPointsAreNoViewsButGetTheirOwnPose) {
    // After thinning, Z-rotation plates 0, 1 and 3 and arbitrary plates 0 and 2 still have 10
    // points or more, so five views remain for the intrinsics. The sizes 9 and 10 sit on either
    // side of the view limit, and 3 is just below what a pose fit needs.
    cctest::MultiplateRig rig = cctest::makeMultiplateRig(
        {.model = Defs::eRadial1Param, .zRotationPlates = 5, .arbitraryPlates = 4});
    rig.zRotationPlates[2].first = cctest::spreadSubset(rig.zRotationPlates[2].first, 9);
    rig.zRotationPlates[3].first = cctest::spreadSubset(rig.zRotationPlates[3].first, 10);
    rig.zRotationPlates[4].first = cctest::spreadSubset(rig.zRotationPlates[4].first, 3);
    rig.arbitraryPlates[1] = cctest::spreadSubset(rig.arbitraryPlates[1], 9);
    rig.arbitraryPlates[2] = cctest::spreadSubset(rig.arbitraryPlates[2], 10);
    rig.arbitraryPlates[3] = cctest::spreadSubset(rig.arbitraryPlates[3], 3);
    const Params out = coarse(Defs::eRadial1Param, rig);

    // The plate of 9 points has to reach the same accuracy as the plate of 10: being no view of
    // the calibration must not cost it precision, since the data are exact.
    for (const size_t k : {size_t{2}, size_t{3}}) {
        EXPECT_LT(
            poseDifference(out.calibrationPlatePoses[k].xform(), rig.zRotationPoses[k].xform()),
            1e-6)
            << k;
    }
    for (const size_t a : {size_t{1}, size_t{2}}) {
        EXPECT_LT(
            poseDifference(out.arbitraryCalibrationPlatePoses[a].xform(), rig.arbitraryPoses[a]),
            1e-6)
            << a;
    }

    // 3 points: the plate -> camera pose is the identity, so the plate's pose in the world frame
    // is the inverse camera pose (projected onto a rotation about Z for a Z-rotation plate).
    const ccXform<3> cameraInverse = out.cameraPoseInverse.xform().inverse();
    const cc3ZRotationXform projected(cc3ZRotationXform(cameraInverse).xform());
    // The expected pose is derived from the estimated camera pose and not from the rig's truth, so
    // estimation error cancels and the limits can be far tighter than the 1e-6 used above.
    EXPECT_NEAR(out.calibrationPlatePoses[4].angle(), projected.angle(), 1e-12);
    EXPECT_TRUE(
        cfRealEq(out.calibrationPlatePoses[4].translation(), projected.translation(), 1e-9));
    EXPECT_LT(poseDifference(out.arbitraryCalibrationPlatePoses[3].xform(), cameraInverse), 1e-12);
}

// Plate 0 defines the world frame even when it is too small to be a view of the calibration:
// the camera pose is then fitted to its own points, not taken from another plate's view.
TEST(MultiplateCoarse, ReferencePlateOfNinePointsStillDefinesTheWorldFrame) {
    // 9 is the largest size that is not a view, 4 the smallest that still allows a pose fit. The
    // two other Z-rotation plates and the three arbitrary ones remain whole and supply the
    // intrinsics.
    for (const size_t points : {size_t{9}, size_t{4}}) {
        SCOPED_TRACE(points);
        cctest::MultiplateRig rig = cctest::makeMultiplateRig(
            {.model = Defs::eNoDistortion, .zRotationPlates = 3, .arbitraryPlates = 3});
        rig.zRotationPlates[0].first = cctest::spreadSubset(rig.zRotationPlates[0].first, points);
        const Params out = coarse(Defs::eNoDistortion, rig);
        EXPECT_LT(poseDifference(out.cameraPoseInverse.xform(), rig.worldToCamera), 1e-6);
        EXPECT_EQ(out.calibrationPlatePoses[0], cc3ZRotationXform());
        EXPECT_LT(cctest::multiplateReprojectionDifferencePx(out, rig), 1e-6);
    }
}

// A plate that is not flat is also tried as one view per z level; when that view set cannot be
// calibrated (0x80000584), the calibration of the whole plates stands. Here plate 1 carries its
// top row of marks on a raised edge: a level of 12 collinear points.
TEST(MultiplateCoarse, UncalibratableLevelViewsLeaveTheWholePlateCalibration) {
    cctest::MultiplateRig rig = cctest::makeMultiplateRig(
        {.model = Defs::eRadial1Param, .zRotationPlates = 3, .arbitraryPlates = 2});
    std::vector<ccVector<3>> raisedEdge = cctest::multiplatePlate();
    double top = -HUGE_VAL;
    for (const ccVector<3>& P : raisedEdge) {
        top = std::max(top, P.y());
    }
    for (ccVector<3>& P : raisedEdge) {
        // The exact comparison is sound because top was copied from one of these same coordinates.
        if (P.y() == top) {
            P.z(20.0);
        }
    }
    // The raised plate is observed anew through its own pose, so image and physical points still
    // agree exactly and the whole-plate calibration can reach the 1e-6 limits below.
    rig.zRotationPlates[1].first = rig.observe(rig.zRotationPoses[1].xform(), raisedEdge);

    // The per-level view set on its own fails with the tolerated error.
    std::vector<std::vector<ccCrspPairWeighted>> levels;
    for (const auto& [plate, height] : rig.zRotationPlates) {
        for (const double z : {0.0, 20.0}) {
            std::vector<ccCrspPairWeighted> level;
            for (const ccCrspPairWeighted& c : plate) {
                if (c.physical3D().z() == z) {
                    level.push_back(c);
                }
            }
            // Plates 0 and 2 have no points at z = 20, so their second level is skipped. That
            // gives 1 + 2 + 1 levels from the Z-rotation plates and, with the 2 arbitrary plates,
            // the 6 views asserted below.
            if (!level.empty()) {
                levels.push_back(level);
            }
        }
    }
    levels.insert(levels.end(), rig.arbitraryPlates.begin(), rig.arbitraryPlates.end());
    ASSERT_EQ(levels.size(), 6u);
    cc2XformCalib2 cal;
    std::vector<double> err;
    std::vector<double> aux;
    // A try block is used in place of EXPECT_THROW because the message has to be checked too: a
    // ccUnknownError with another code would be a different failure. An exception of another type
    // is not caught here and fails the test.
    try {
        cal.init(levels, err, aux, Defs::eRadial1Param);
        ADD_FAILURE() << "the per-level views were calibrated";
    } catch (const ccUnknownError& e) {
        EXPECT_EQ(e.message(), L"ccUnknownError: Internal error code: 0x80000584");
    }

    const Params out = coarse(Defs::eRadial1Param, rig);
    EXPECT_LT(cctest::multiplateReprojectionDifferencePx(out, rig), 1e-6);
    EXPECT_LT(poseDifference(out.cameraPoseInverse.xform(), rig.worldToCamera), 1e-6);
    EXPECT_LT(poseDifference(out.calibrationPlatePoses[1].xform(), rig.zRotationPoses[1].xform()),
              1e-6);
}

TEST(MultiplateCoarse, SineTangentKeepsTheBetterOfItsTwoAttempts) {
    // The noise keeps the two attempts from both fitting the data exactly, so that their errors
    // can be told apart.
    const cctest::MultiplateRig rig = cctest::makeMultiplateRig(
        {.model = Defs::eSinTan, .zRotationPlates = 3, .arbitraryPlates = 2, .noisePx = 0.1});
    const ccMultiplateZRotationPlates z = rig.zRotationPlatesUnweighted();
    const ccMultiplateArbitraryPlates a = rig.arbitraryPlatesUnweighted();
    Params first;
    Params second;
    cfCameraCalibrationMultiplateZRotationAndArbitraryParamsCoarseAttempt(Defs::eSinTan, z, a,
                                                                          first, false);
    cfCameraCalibrationMultiplateZRotationAndArbitraryParamsCoarseAttempt(Defs::eSinTan, z, a,
                                                                          second, true);
    // The second attempt calibrates the one-coefficient sine model: (0, 1, 1, k).
    const std::vector<double>& p = second.physicalAtZEquals1FromImageParams.lensDistParams();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0], 0.0);
    EXPECT_EQ(p[1], 1.0);
    EXPECT_EQ(p[2], 1.0);

    const double e1 = cfComputeRMSErrorMultiplateZRotationAndArbitrary(z, a, first);
    const double e2 = cfComputeRMSErrorMultiplateZRotationAndArbitrary(z, a, second);
    // With equal errors the test could not show which attempt was kept for its error, so a tie
    // stops it here.
    ASSERT_NE(e1, e2);
    const Params out = coarse(Defs::eSinTan, rig);
    // Exact equality shows that the result is one attempt's record taken whole, with nothing mixed
    // in from the other.
    EXPECT_EQ(out, e2 < e1 ? second : first);

    // Every other model makes exactly one attempt, and has no second one.
    EXPECT_THROW(cfCameraCalibrationMultiplateZRotationAndArbitraryParamsCoarseAttempt(
                     Defs::eRadial1Param, z, a, second, true),
                 ccInvariantFailure);
}

TEST(MultiplateCoarse, CandidateRuleLetsAFiniteErrorBeatANan) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The comparison is strict, so a tie keeps the incumbent. A plain candidate < incumbent would
    // be false for 1.0 against NaN, which is why that row matters: a failed first error must not
    // block a usable second one.
    const struct {
        double candidate;
        double incumbent;
        bool better;
    } cases[] = {{1.0, 2.0, true}, {2.0, 1.0, false}, {1.0, 1.0, false},
                 {1.0, nan, true}, {nan, 1.0, false}, {nan, nan, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(cfMultiplateCoarseCandidateIsBetter(c.candidate, c.incumbent), c.better)
            << c.candidate << " vs " << c.incumbent;
    }
}

TEST(MultiplateCoarse, EstimationPassGivesIdentityPosesOfTheRightCounts) {
    const cctest::MultiplateRig rig = cctest::makeMultiplateRig(
        {.model = Defs::eLensDistData, .zRotationPlates = 3, .arbitraryPlates = 2});
    Params out;
    {
        // The estimate scope must be alive during the call and ends with this block, before the
        // results are compared.
        const ccProgressEstimateScope estimating;
        out = coarse(Defs::eLensDistData, rig);
    }
    // Only the model and the pose counts, 3 and 2, depend on the input. The remaining fields, the
    // camera pose among them, must keep their default values.
    Params expected;
    expected.physicalAtZEquals1FromImageParams.distModel(Defs::eLensDistData);
    expected.calibrationPlatePoses.assign(3, cc3ZRotationXform());
    expected.arbitraryCalibrationPlatePoses.assign(2, cc3QuaternionXform());
    EXPECT_EQ(out, expected);
}

TEST(MultiplateCoarse, BadInputIsRejectedAndLeavesTheOutputAlone) {
    const cctest::MultiplateRig rig =
        cctest::makeMultiplateRig({.zRotationPlates = 2, .arbitraryPlates = 1});
    // Each bad input spoils a single value in plate 1, so the checks have to look beyond the first
    // plate.
    ccMultiplateZRotationPlates nonFinite = rig.zRotationPlatesUnweighted();
    nonFinite[1].first[3].second = ccVector<3>(std::nan(""), 0.0, 0.0);
    ccMultiplateZRotationPlates badHeight = rig.zRotationPlatesUnweighted();
    badHeight[1].second = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        cctest::Model model;
        ccMultiplateZRotationPlates z;
    } cases[] = {
        {"unknown model", static_cast<cctest::Model>(7), rig.zRotationPlatesUnweighted()},
        {"no Z-rotation plate", Defs::eNoDistortion, {}},
        {"non-finite point", Defs::eNoDistortion, nonFinite},
        {"non-finite height", Defs::eNoDistortion, badHeight},
    };
    for (const auto& c : cases) {
        Params out;
        // A recognisable translation is stored first, because with a default record the final
        // comparison could not tell an untouched output from one that had been reset.
        out.cameraPoseInverse.translation(ccVector<3>(1.0, 2.0, 3.0));
        const Params before = out;
        EXPECT_THROW(cfCameraCalibrationMultiplateZRotationAndArbitraryParamsCoarse(
                         c.model, c.z, rig.arbitraryPlatesUnweighted(), out),
                     ccInvariantFailure)
            << c.name;
        EXPECT_EQ(out, before) << c.name;
    }
}

}  // namespace

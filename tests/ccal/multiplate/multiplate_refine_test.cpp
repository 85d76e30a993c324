#include "ccal/multiplate/multiplate_refine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/multiplate/random_subset.h"
#include "ccal/platerig/work_estimates.h"
#include "platform/base/exception.h"
#include "platform/core/progress.h"
#include "platform/core/random.h"
#include "support/multiplate_world.h"

namespace {

using Params = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;
using Defs = cc2XformCalib2Defs;
using ZPlates = ccMultiplateZRotationPlatesWeighted;
using APlates = ccMultiplateArbitraryPlatesWeighted;

double relative(double fitted, double truth) {
    return std::fabs(fitted - truth) / std::fabs(truth);
}

// The largest difference of the rotation matrices and the translation difference relative to
// the true translation's length (absolute below a length of 1).
double poseDifference(const ccXform<3>& a, const ccXform<3>& b) {
    double worst =
        (a.translation() - b.translation()).length() / std::max(1.0, b.translation().length());
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            worst = std::max(worst, std::fabs(a.matrix()(r, c) - b.matrix()(r, c)));
        }
    }
    return worst;
}

// Every parameter the rig determines, against the truth: the linear intrinsics, the distortion
// parameters and every pose. The sine-tangent model shares a scale with the linear part, so
// only its mapping is compared.
void expectTrueParameters(const Params& fitted, const cctest::MultiplateRig& rig, double tol) {
    const ccPhysicalAtZEquals1FromImageParams& f = fitted.physicalAtZEquals1FromImageParams;
    const ccPhysicalAtZEquals1FromImageParams& t = rig.truth.physicalAtZEquals1FromImageParams;
    ASSERT_EQ(f.distModel(), t.distModel());
    if (t.distModel() != Defs::eSinTan) {
        EXPECT_LT(relative(f.cameraScale().first(), t.cameraScale().first()), tol);
        EXPECT_LT(relative(f.cameraScale().second(), t.cameraScale().second()), tol);
        EXPECT_LT(std::fabs(f.cameraSkew() - t.cameraSkew()), tol * t.cameraScale().first());
        EXPECT_LT((f.cameraTranslation() - t.cameraTranslation()).length(),
                  tol * t.cameraTranslation().length());
        ASSERT_EQ(f.lensDistParams().size(), t.lensDistParams().size());
        for (size_t j = 0; j < t.lensDistParams().size(); ++j) {
            EXPECT_LT(relative(f.lensDistParams()[j], t.lensDistParams()[j]), tol) << j;
        }
        if (t.distModel() != Defs::eNoDistortion &&
            t.distModel() != Defs::eRadial2ParamProjection) {
            // The centre, a small offset from the axis, relative to the image's extent at Z = 1.
            EXPECT_LT((f.centerOfExpansion() - t.centerOfExpansion()).length(), tol);
        }
    }
    EXPECT_LT(poseDifference(fitted.cameraPoseInverse.xform(), rig.worldToCamera), tol);
    ASSERT_EQ(fitted.calibrationPlatePoses.size(), rig.zRotationPoses.size());
    EXPECT_EQ(fitted.calibrationPlatePoses[0], cc3ZRotationXform());
    for (size_t k = 1; k < rig.zRotationPoses.size(); ++k) {
        EXPECT_LT(
            poseDifference(fitted.calibrationPlatePoses[k].xform(), rig.zRotationPoses[k].xform()),
            tol)
            << k;
        EXPECT_NEAR(fitted.calibrationPlatePoses[k].translation().z(),
                    rig.zRotationPlates[k].second,
                    1e-12 * std::fabs(rig.zRotationPlates[k].second));
    }
    ASSERT_EQ(fitted.arbitraryCalibrationPlatePoses.size(), rig.arbitraryPoses.size());
    for (size_t a = 0; a < rig.arbitraryPoses.size(); ++a) {
        EXPECT_LT(
            poseDifference(fitted.arbitraryCalibrationPlatePoses[a].xform(), rig.arbitraryPoses[a]),
            tol)
            << a;
    }
}

Params compute(cctest::Model model, const cctest::MultiplateRig& rig) {
    Params out;
    cfComputeCalibrationMultiplateZRotationAndArbitrary_internal(
        model, rig.zRotationPlatesUnweighted(), rig.arbitraryPlatesUnweighted(), out);
    return out;
}

struct RigCase {
    cctest::Model model;
    int zRotationPlates;
    int arbitraryPlates;
    bool stepped;
};

// One reference plate, 3 to 6 further Z-rotation plates and 0 to 8 arbitrary plates; parallel
// flat plates alone do not determine the intrinsics, so the rigs with fewer than two arbitrary
// plates have stepped Z-rotation plates.
const RigCase kRigCases[] = {
    {Defs::eNoDistortion, 4, 0, true},    {Defs::eRadial1Param, 5, 3, false},
    {Defs::eRadialXY2Param, 4, 8, false}, {Defs::eRadial2ParamProjection, 7, 2, false},
    {Defs::eRadial2Param, 7, 1, true},    {Defs::eLensDistData, 4, 4, false},
    {Defs::eSinTan, 4, 2, false},
};

cctest::MultiplateRig makeRig(const RigCase& c, double noisePx = 0.0) {
    return cctest::makeMultiplateRig({.model = c.model,
                                      .zRotationPlates = c.zRotationPlates,
                                      .arbitraryPlates = c.arbitraryPlates,
                                      .steppedZRotationPlates = c.stepped,
                                      .noisePx = noisePx});
}

TEST(MultiplateCalibration, ExactDataGiveTheTrueCameraAndPlates) {
    for (const RigCase& c : kRigCases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model);
        const cctest::MultiplateRig rig = makeRig(c);
        const Params out = compute(c.model, rig);
        EXPECT_LT(cctest::multiplateReprojectionDifferencePx(out, rig), 1e-6);
        EXPECT_LT(
            cctest::intrinsicMappingErrorPx(out.physicalAtZEquals1FromImageParams, rig.camera),
            1e-6);
        expectTrueParameters(out, rig, 1e-6);
    }
}

TEST(MultiplateCalibration, NoisyDataReachTheNoiseFloor) {
    constexpr double kNoisePx = 0.1;  // per axis
    // Every model, with 3 or more further Z-rotation plates; the finite-difference models (the
    // last four, whose runs cost the most) on fewer arbitrary plates.
    const RigCase cases[] = {
        {Defs::eNoDistortion, 4, 2, false},
        {Defs::eRadial1Param, 5, 3, false},
        {Defs::eRadialXY2Param, 4, 4, false},
        {Defs::eRadial2Param, 4, 2, false},
        {Defs::eRadial2ParamProjection, 4, 2, false},
        {Defs::eLensDistData, 4, 2, false},
        {Defs::eSinTan, 4, 2, false},
    };
    for (const RigCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model);
        const cctest::MultiplateRig rig = makeRig(c, kNoisePx);
        const Params out = compute(c.model, rig);
        const double rms = cfComputeRMSErrorMultiplateZRotationAndArbitrary(
            rig.zRotationPlatesUnweighted(), rig.arbitraryPlatesUnweighted(), out);
        // The expected RMS distance when p of the 2N residuals are absorbed by the fit.
        const double N = static_cast<double>(108 * (c.zRotationPlates + c.arbitraryPlates));
        const double p = static_cast<double>(
            ccMultiplateLayout(c.model, false, c.zRotationPlates, c.arbitraryPlates).n);
        const double floor = kNoisePx * std::sqrt(2.0) * std::sqrt(1.0 - p / (2.0 * N));
        EXPECT_NEAR(rms, floor, 0.05 * floor);
        // The sine-tangent model's scale shares a gauge with the linear part: no focal length.
        // The lens-data model's three radial and two tangential coefficients trade with the
        // focal length over these six plates: at the minimum of the image error (RMS 0.13805 px
        // here, against 0.13974 where the central-difference evaluation stopped) the focal
        // length is 2.4e-3 and 3.2e-3 off.
        if (c.model != Defs::eSinTan) {
            const double bound = c.model == Defs::eLensDistData ? 4e-3 : 1e-3;
            const ccPhysicalAtZEquals1FromImageParams& m = out.physicalAtZEquals1FromImageParams;
            EXPECT_LT(relative(1.0 / m.cameraScale().first(), rig.camera.fx), bound);
            EXPECT_LT(relative(1.0 / m.cameraScale().second(), rig.camera.fy), bound);
        }
    }
}

// The refinement on its own, from a start a few pixels off the truth, in both chains.
TEST(MultiplateRefinement, ConvergesFromAPerturbedStart) {
    const struct {
        cctest::Model model;
        bool uniform;
    } cases[] = {{Defs::eRadial1Param, false},
                 {Defs::eRadialXY2Param, false},
                 {Defs::eNoDistortion, true},
                 {Defs::eRadial1Param, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " uniform " << c.uniform);
        const cctest::MultiplateRig rig = cctest::makeMultiplateRig({.model = c.model,
                                                                     .zRotationPlates = 3,
                                                                     .arbitraryPlates = 2,
                                                                     .squarePixels = c.uniform});
        const Params start = cctest::perturbedRecord(rig.truth, 0.3);
        ASSERT_GT(cctest::multiplateReprojectionDifferencePx(start, rig), 2.0);
        Params out;
        cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParams(
            rig.zRotationPlatesUnweighted(), rig.arbitraryPlatesUnweighted(), start, c.uniform,
            out);
        EXPECT_LT(cctest::multiplateReprojectionDifferencePx(out, rig), 1e-6);
        expectTrueParameters(out, rig, 1e-6);
        if (c.uniform) {
            const ccPhysicalAtZEquals1FromImageParams& m = out.physicalAtZEquals1FromImageParams;
            EXPECT_EQ(m.cameraScale().first(), m.cameraScale().second());
            EXPECT_EQ(m.cameraSkew(), 0.0);
        }
    }
}

TEST(MultiplateRefinement, IdenticalCallsGiveIdenticalRecords) {
    const cctest::MultiplateRig rig = cctest::makeMultiplateRig(
        {.model = Defs::eRadial1Param, .zRotationPlates = 3, .arbitraryPlates = 2, .noisePx = 0.1});
    EXPECT_EQ(compute(Defs::eRadial1Param, rig), compute(Defs::eRadial1Param, rig));
}

TEST(RandomSubset, DrawsOnlyFromListsLongerThanTheLimit) {
    std::vector<ccCrspPairWeighted> list;
    for (int j = 0; j < 101; ++j) {
        list.emplace_back(ccVector<2>(j, 0.0), ccVector<3>(0.0, j, 0.0), 1.0);
    }
    const std::vector<ccCrspPairWeighted> hundred(list.begin(), list.begin() + 100);

    // At most the limit: an unchanged copy, and the generator is not touched.
    ccRandomUniform generator(1);
    std::vector<ccCrspPairWeighted> out;
    cfRandomSubsetCorrespondences(hundred, generator, 100, out);
    EXPECT_EQ(out, hundred);
    EXPECT_EQ(generator.nextBits(), ccRandomUniform(1).nextBits());

    // One more: exactly the limit, distinct elements of the list, one draw per kept element.
    ccRandomUniform first(7);
    cfRandomSubsetCorrespondences(list, first, 100, out);
    ASSERT_EQ(out.size(), 100u);
    std::vector<bool> seen(list.size(), false);
    for (const ccCrspPairWeighted& c : out) {
        const size_t j = static_cast<size_t>(c.image().x());
        EXPECT_EQ(c, list[j]);
        EXPECT_FALSE(seen[j]);
        seen[j] = true;
    }
    ccRandomUniform skipped(7);
    for (int k = 0; k < 100; ++k) {
        skipped.nextBits();
    }
    EXPECT_EQ(first.nextBits(), skipped.nextBits());

    // The same seed gives the same subset, in place as well.
    ccRandomUniform again(7);
    std::vector<ccCrspPairWeighted> inPlace = list;
    cfRandomSubsetCorrespondences(inPlace, again, 100, inPlace);
    EXPECT_EQ(inPlace, out);

    EXPECT_THROW(cfRandomSubsetCorrespondences(list, generator, -1, out), ccInvariantFailure);
}

// A first run on subsets is made only when some plate has more than 100 points; its subsets come
// from one generator seeded with 1, drawn plate by plate in list order.
TEST(MultiplateRefinement, SubsamplesOnlyPlatesOfMoreThanAHundredPoints) {
    cctest::MultiplateRig rig = cctest::makeMultiplateRig(
        {.model = Defs::eNoDistortion, .zRotationPlates = 3, .arbitraryPlates = 2, .noisePx = 0.1});
    for (auto& plate : rig.zRotationPlates) {
        plate.first = cctest::spreadSubset(plate.first, 100);
    }
    for (auto& plate : rig.arbitraryPlates) {
        plate = cctest::spreadSubset(plate, 100);
    }
    cctest::MultiplateNormalizedData data = cctest::normalizedRigData(rig);
    const Params start = cctest::perturbedRecord(data.truth, 0.3, 1e-3);
    const auto subsampled = [&] {
        Params out;
        cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsSubsampled(
            data.zRotationPlates, data.arbitraryPlates, start, out);
        return out;
    };
    const auto run = [&](const ZPlates& z, const APlates& a, const Params& from) {
        Params out;
        cfRunMultiplateZRotationAndArbitrarySolver(z, a, from, out);
        return out;
    };

    // 100 points everywhere: one run on all points.
    EXPECT_EQ(subsampled(), run(data.zRotationPlates, data.arbitraryPlates, start));

    // 101 points on one plate: that plate alone is subsampled (the others draw nothing), then
    // the run on all points starts from the subsets' result.
    data.zRotationPlates[1].first.push_back(data.zRotationPlates[1].first.back());
    data.zRotationPlates[1].first.back().image(data.zRotationPlates[1].first.back().image() +
                                               ccVector<2>(1e-4, -1e-4));
    ZPlates zSubsets = data.zRotationPlates;
    ccRandomUniform generator(1);
    cfRandomSubsetCorrespondences(zSubsets[1].first, generator, 100, zSubsets[1].first);
    const Params onSubsets = run(zSubsets, data.arbitraryPlates, start);
    const Params expected = run(data.zRotationPlates, data.arbitraryPlates, onSubsets);
    EXPECT_EQ(subsampled(), expected);
    EXPECT_NE(expected, run(data.zRotationPlates, data.arbitraryPlates, start));
}

// The run reads Z-rotation pose 0 as the identity: it tolerates 1e-8 in the full chain and
// 1e-15 in the uniform-scale chain, and refuses anything farther.
TEST(MultiplateRefinement, RunChecksThatPoseZeroIsTheIdentity) {
    const cctest::MultiplateRig rig = cctest::makeMultiplateRig({.model = Defs::eNoDistortion,
                                                                 .zRotationPlates = 2,
                                                                 .arbitraryPlates = 2,
                                                                 .squarePixels = true});
    const struct {
        bool uniform;
        double offset;
        bool accepted;
    } cases[] = {{false, 0.0, true}, {false, 5e-9, true}, {false, 2e-8, false},
                 {true, 0.0, true},  {true, 5e-16, true}, {true, 1e-14, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "uniform " << c.uniform << " offset " << c.offset);
        Params start = rig.truth;
        start.calibrationPlatePoses[0].translation(ccVector<3>(c.offset, 0.0, 0.0));
        Params out;
        const auto call = [&] {
            if (c.uniform) {
                cfRunMultiplateZRotationAndArbitrarySolverUniformScale(
                    rig.zRotationPlates, rig.arbitraryPlates, start, out);
            } else {
                cfRunMultiplateZRotationAndArbitrarySolver(rig.zRotationPlates, rig.arbitraryPlates,
                                                           start, out);
            }
        };
        if (c.accepted) {
            EXPECT_NO_THROW(call());
            EXPECT_EQ(out.calibrationPlatePoses[0], cc3ZRotationXform());
        } else {
            EXPECT_THROW(call(), ccInvariantFailure);
            EXPECT_EQ(out, Params());
        }
    }
}

// A record whose world frame is turned about Z against plate 0's own frame (pose 0 an angle, no
// translation) passes the check: the re-centring moves every angle into the plate points and
// restores it on the result.
TEST(MultiplateRefinement, RecentringAcceptsAnyAngleOfPoseZeroAndRestoresIt) {
    for (const bool uniform : {false, true}) {
        SCOPED_TRACE(uniform);
        const cctest::MultiplateRig rig = cctest::makeMultiplateRig({.model = Defs::eRadial1Param,
                                                                     .zRotationPlates = 3,
                                                                     .arbitraryPlates = 2,
                                                                     .squarePixels = true});
        // World' = G World with G a turn about Z: every plate pose is G pose, the camera pose
        // pose G^-1.
        const cc3ZRotationXform G(0.2, ccVector<3>());
        Params start = rig.truth;
        for (cc3ZRotationXform& pose : start.calibrationPlatePoses) {
            pose = G * pose;
        }
        const cc3QuaternionXform Gq(G.xform());
        for (cc3QuaternionXform& pose : start.arbitraryCalibrationPlatePoses) {
            pose = Gq * pose;
        }
        start.cameraPoseInverse = start.cameraPoseInverse * Gq.inverse();
        Params out;
        cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsWeighted(
            rig.zRotationPlates, rig.arbitraryPlates, start, uniform, out);
        EXPECT_NEAR(out.calibrationPlatePoses[0].angle(), 0.2, 1e-12);
        EXPECT_LT(out.calibrationPlatePoses[0].translation().length(), 1e-9);
        EXPECT_LT(cfComputeRMSErrorMultiplateZRotationAndArbitrary(
                      rig.zRotationPlatesUnweighted(), rig.arbitraryPlatesUnweighted(), out),
                  1e-6);
        for (size_t k = 1; k < 3; ++k) {
            EXPECT_NEAR(out.calibrationPlatePoses[k].angle(),
                        start.calibrationPlatePoses[k].angle(), 1e-9);
        }
    }
}

// With the world origin at the camera centre the camera translation is 0 and the lengths are
// left unscaled.
TEST(MultiplateRefinement, ZeroCameraTranslationLeavesTheLengthsUnscaled) {
    cctest::MultiplateRig rig;
    rig.camera = cctest::makeCamera(Defs::eRadial1Param);
    rig.worldToCamera = cctest::makeRigid(ccVector<3>(0.1, -0.05, 0.2), ccVector<3>());
    // Lengths in units of the plates' distance, which the refinement then need not rescale.
    const double unit = 1.0 / 900.0;
    const std::vector<ccVector<3>> plate = cctest::makePlateGrid(12, 9, 40.0 * unit);
    // Plate 0, through the camera centre, is not seen; the others are about one unit ahead.
    rig.zRotationPoses.emplace_back();
    rig.zRotationPlates.emplace_back(std::vector<ccCrspPairWeighted>(), 0.0);
    const double heights[] = {0.98, 1.03, 1.1};
    for (int k = 1; k <= 3; ++k) {
        rig.zRotationPoses.emplace_back(
            0.5 * k, ccVector<3>(10.0 * k * unit, -5.0 * k * unit, heights[k - 1]));
        rig.zRotationPlates.emplace_back(rig.observe(rig.zRotationPoses.back().xform(), plate),
                                         heights[k - 1]);
    }
    rig.arbitraryPoses = {
        cctest::makeRigid(ccVector<3>(0.4, -0.2, 0.3), ccVector<3>(0.0, 0.01, 1.0)),
        cctest::makeRigid(ccVector<3>(-0.3, 0.45, -1.0), ccVector<3>(-0.015, 0.0, 1.05))};
    for (const ccXform<3>& pose : rig.arbitraryPoses) {
        rig.arbitraryPlates.push_back(rig.observe(pose, plate));
    }
    rig.truth.physicalAtZEquals1FromImageParams = rig.camera.libraryModel();
    rig.truth.cameraPoseInverse = cc3QuaternionXform(rig.worldToCamera);
    rig.truth.calibrationPlatePoses = rig.zRotationPoses;
    for (const ccXform<3>& pose : rig.arbitraryPoses) {
        rig.truth.arbitraryCalibrationPlatePoses.emplace_back(pose);
    }

    Params start = cctest::perturbedRecord(rig.truth, 0.3, unit);
    start.cameraPoseInverse.translation(ccVector<3>());
    Params out;
    cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsNormalized(
        rig.zRotationPlates, rig.arbitraryPlates, start, out);
    EXPECT_LT(cctest::multiplateReprojectionDifferencePx(out, rig), 1e-6);
    EXPECT_LT(out.cameraPoseInverse.translation().length(), 1e-4);
}

// A plate of 9 points is no view of the coarse stage's planar calibration, but it gets its own
// pose fit under the calibrated intrinsics; the refinement solves for it with the other plates.
TEST(MultiplateCalibration, PlatesOfNineAndTenPointsAreCalibratedToo) {
    cctest::MultiplateRig rig = cctest::makeMultiplateRig(
        {.model = Defs::eRadial1Param, .zRotationPlates = 4, .arbitraryPlates = 3});
    rig.zRotationPlates[2].first = cctest::spreadSubset(rig.zRotationPlates[2].first, 9);
    rig.zRotationPlates[3].first = cctest::spreadSubset(rig.zRotationPlates[3].first, 10);
    rig.arbitraryPlates[1] = cctest::spreadSubset(rig.arbitraryPlates[1], 9);
    rig.arbitraryPlates[2] = cctest::spreadSubset(rig.arbitraryPlates[2], 10);
    const Params out = compute(Defs::eRadial1Param, rig);
    EXPECT_LT(cctest::multiplateReprojectionDifferencePx(out, rig), 1e-6);
    expectTrueParameters(out, rig, 1e-6);
}

TEST(MultiplateCalibration, EstimationPassReportsTheSolverWorkWithoutCalibrating) {
    const cctest::MultiplateRig rig = cctest::makeMultiplateRig(
        {.model = Defs::eRadial2Param, .zRotationPlates = 3, .arbitraryPlates = 2});
    Params out;
    ccProgressSession session;
    const double work = session.estimate([&] { out = compute(Defs::eRadial2Param, rig); });
    // The coarse stage, then two runs: one on subsets of 100 points of every plate (every plate
    // has more), one on all points; each is its observations' work times its expected
    // evaluations.
    const long n = ccMultiplateLayout(Defs::eRadial2Param, false, 3, 2).n;
    const double all =
        cfObservationCount(rig.zRotationPlates) + cfObservationCount(rig.arbitraryPlates);
    const double evaluations = cfExpectedRefinementEvaluations(Defs::eRadial2Param);
    EXPECT_NEAR(
        work,
        kCoarseMultiplateEvaluations * all +
            evaluations * (cfSolverEvaluationWork(5.0 * 100.0, n) + cfSolverEvaluationWork(all, n)),
        1e-12 * work);
    EXPECT_EQ(out.calibrationPlatePoses.size(), 3u);
    EXPECT_EQ(out.arbitraryCalibrationPlatePoses.size(), 2u);
    EXPECT_EQ(out.physicalAtZEquals1FromImageParams.distModel(), Defs::eRadial2Param);
    EXPECT_EQ(out.cameraPoseInverse, cc3QuaternionXform());
}

TEST(MultiplateRefinement, BadInputIsRejectedAndLeavesTheOutputAlone) {
    const cctest::MultiplateRig rig = cctest::makeMultiplateRig(
        {.model = Defs::eNoDistortion, .zRotationPlates = 2, .arbitraryPlates = 2});
    const ccMultiplateZRotationPlates z = rig.zRotationPlatesUnweighted();
    const ccMultiplateArbitraryPlates a = rig.arbitraryPlatesUnweighted();
    ccMultiplateZRotationPlates nonFinite = z;
    nonFinite[1].first[5].first = ccVector<2>(std::numeric_limits<double>::infinity(), 0.0);
    Params fewerZ = rig.truth;
    fewerZ.calibrationPlatePoses.pop_back();
    Params moreA = rig.truth;
    moreA.arbitraryCalibrationPlatePoses.emplace_back();
    Params unknownModel = rig.truth;
    unknownModel.physicalAtZEquals1FromImageParams.distModel(static_cast<cctest::Model>(3));

    const std::function<void(Params&)> calls[] = {
        [&](Params& out) {
            cfComputeCalibrationMultiplateZRotationAndArbitrary_internal(Defs::eNoDistortion, {}, a,
                                                                         out);
        },
        [&](Params& out) {
            cfComputeCalibrationMultiplateZRotationAndArbitrary_internal(Defs::eNoDistortion,
                                                                         nonFinite, a, out);
        },
        [&](Params& out) {
            cfComputeCalibrationMultiplateZRotationAndArbitrary_internal(
                static_cast<cctest::Model>(3), z, a, out);
        },
        [&](Params& out) {
            cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParams({}, a, rig.truth, false,
                                                                           out);
        },
        [&](Params& out) {
            cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParams(nonFinite, a, rig.truth,
                                                                           false, out);
        },
        [&](Params& out) {
            cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParams(z, a, fewerZ, false,
                                                                           out);
        },
        [&](Params& out) {
            cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParams(z, a, moreA, true, out);
        },
        [&](Params& out) {
            cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParams(z, a, unknownModel,
                                                                           false, out);
        },
        [&](Params& out) {
            cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsWeighted(
                {}, rig.arbitraryPlates, rig.truth, false, out);
        },
        [&](Params& out) {
            cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsWeighted(
                rig.zRotationPlates, rig.arbitraryPlates, fewerZ, true, out);
        },
        [&](Params& out) {
            cfRunMultiplateZRotationAndArbitrarySolver({}, rig.arbitraryPlates, rig.truth, out);
        },
        [&](Params& out) {
            cfRunMultiplateZRotationAndArbitrarySolverUniformScale(rig.zRotationPlates,
                                                                   rig.arbitraryPlates, moreA, out);
        },
    };
    int index = 0;
    for (const auto& call : calls) {
        Params out;
        out.cameraPoseInverse.translation(ccVector<3>(1.0, 2.0, 3.0));
        const Params before = out;
        EXPECT_THROW(call(out), ccInvariantFailure) << "call " << index;
        EXPECT_EQ(out, before) << "call " << index;
        ++index;
    }
}

// A start with a non-finite value is rejected by name before any work, by the refinement and by
// the solver run alike (it used to surface as a pose 0 that is not the identity, or a singular
// matrix, somewhere inside).
TEST(MultiplateRefinement, AStartThatIsNotFiniteIsRejectedByName) {
    const cctest::MultiplateRig rig = cctest::makeMultiplateRig(
        {.model = Defs::eRadial1Param, .zRotationPlates = 2, .arbitraryPlates = 2});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<const wchar_t*, std::function<void(Params&)>> cases[] = {
        {L"physicalAtZEquals1FromImageParams is not finite",
         [&](Params& p) { p.physicalAtZEquals1FromImageParams.lensDistParams({nan}); }},
        {L"cameraPoseInverse is not finite",
         [&](Params& p) { p.cameraPoseInverse.translation(ccVector<3>(0.0, nan, 0.0)); }},
        {L"a Z-rotation plate pose is not finite",
         [&](Params& p) {
             const cc3ZRotationXform& pose = p.calibrationPlatePoses[1];
             p.calibrationPlatePoses[1] = cc3ZRotationXform(nan, pose.translation());
         }},
        {L"an arbitrary plate pose is not finite",
         [&](Params& p) {
             p.arbitraryCalibrationPlatePoses[0].translation(ccVector<3>(nan, 0.0, 0.0));
         }},
    };
    for (const auto& [message, corrupt] : cases) {
        SCOPED_TRACE(message);
        Params start = rig.truth;
        corrupt(start);
        for (int entry = 0; entry < 2; ++entry) {
            Params out;
            try {
                if (entry == 0) {
                    cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParamsWeighted(
                        rig.zRotationPlates, rig.arbitraryPlates, start, false, out);
                } else {
                    cfRunMultiplateZRotationAndArbitrarySolver(rig.zRotationPlates,
                                                               rig.arbitraryPlates, start, out);
                }
                ADD_FAILURE() << "no exception";
            } catch (const ccInvariantFailure& e) {
                EXPECT_EQ(e.message(), message);
            }
            EXPECT_EQ(out, Params());
        }
    }
}

}  // namespace

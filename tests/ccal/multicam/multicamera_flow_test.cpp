// The edges of the calibration flows: bad input, the linking of cameras into the world frame,
// the subset run of the refinement, and the flow from given calibrations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ccal/multicam/coarse.h"
#include "ccal/multicam/data_scale.h"
#include "ccal/multicam/given_calibrations.h"
#include "ccal/multicam/input_checks.h"
#include "ccal/multicam/refine.h"
#include "ccal/multicamera.h"
#include "ccal/multiplate/random_subset.h"
#include "ccal/platerig/refinement_layers.h"
#include "ccal/singlecam/image_normalizing_xform.h"
#include "platform/base/exception.h"
#include "platform/core/progress.h"
#include "support/multicamera_world.h"
#include "support/planar_views.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

struct Outputs {
    Params params;
    std::vector<double> rmsZ{7.0}, maxZ{7.0}, rmsA{7.0}, maxA{7.0};
};

// Every exported overload rejects bad input before writing anything.
TEST(MulticameraFlows, BadInputIsRejectedAndOutputsStayUntouched) {
    cctest::RigOptions options;
    options.cameras = 2;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    using Mutate =
        std::function<void(ccMulticameraZRotationGroupsWeighted&,
                           ccMulticameraArbitraryPlatesWeighted&, std::vector<cc2XformCalib2>&)>;
    const std::vector<std::pair<std::string, Mutate>> cases = {
        {"no Z-rotation group", [](auto& z, auto&, auto&) { z.clear(); }},
        {"no camera",
         [](auto& z, auto& a, auto&) {
             for (auto& g : z)
                 g.first.clear();
             for (auto& p : a)
                 p.clear();
         }},
        {"unequal per-camera vectors", [](auto& z, auto&, auto&) { z[2].first.pop_back(); }},
        {"unequal arbitrary vectors", [](auto&, auto& a, auto&) { a[1].push_back({}); }},
        {"non-finite coordinate",
         [](auto&, auto& a, auto&) { a[0][1][2].physical3D(ccVector<3>(NAN, 0.0, 0.0)); }},
        {"non-finite weight", [](auto& z, auto&, auto&) { z[1].first[0][0].weight(INFINITY); }},
        {"negative weight", [](auto& z, auto&, auto&) { z[0].first[1][5].weight(-1.0); }},
        {"non-finite height", [](auto& z, auto&, auto&) { z[1].second = NAN; }},
        {"wrong number of calibrations", [](auto&, auto&, auto& c) { c.pop_back(); }},
        {"mixed distortion models",
         [](auto&, auto&, auto& c) {
             c[1].init(cctest::makeCamera(Defs::eRadial2Param).intrinsic(), c[1].extrinsicParams());
         }},
    };
    for (const auto& [what, mutate] : cases) {
        auto z = world.zRotationGroups;
        auto a = world.arbitraryPlates;
        auto given = world.trueCalibrations();
        mutate(z, a, given);
        const bool calibrationFault = what.find("calibration") != std::string::npos ||
                                      what.find("models") != std::string::npos;
        Outputs out;
        const auto untouched = [&, &what = what]() {
            EXPECT_TRUE(out.params.cameraPoseInverses().empty()) << what;
            EXPECT_EQ(out.rmsZ, std::vector<double>{7.0}) << what;
            EXPECT_EQ(out.maxZ, std::vector<double>{7.0}) << what;
            EXPECT_EQ(out.rmsA, std::vector<double>{7.0}) << what;
            EXPECT_EQ(out.maxA, std::vector<double>{7.0}) << what;
        };
        EXPECT_THROW(
            cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
                options.model, z, a, given, out.params, out.rmsZ, out.maxZ, out.rmsA, out.maxA),
            ccInvariantFailure)
            << what;
        EXPECT_THROW(
            cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
                options.model, z, a, given, out.params, out.rmsZ, out.maxZ, out.rmsA, out.maxA),
            ccInvariantFailure)
            << what;
        untouched();
        if (calibrationFault) {
            continue;
        }
        EXPECT_THROW(cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
                         options.model, z, a, out.params, out.rmsZ, out.maxZ, out.rmsA, out.maxA),
                     ccInvariantFailure)
            << what;
        EXPECT_THROW(cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
                         options.model, z, a, out.params, out.rmsZ, out.maxZ, out.rmsA, out.maxA),
                     ccInvariantFailure)
            << what;
        EXPECT_THROW(
            cfCalibrateMultiplateMulticameraZRotationAndArbitrary(options.model, z, a, out.params),
            ccInvariantFailure)
            << what;
        untouched();
        if (what.find("weight") == std::string::npos) {
            cctest::MulticameraWorld bad = world;
            bad.zRotationGroups = z;
            bad.arbitraryPlates = a;
            EXPECT_THROW(cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
                             options.model, bad.zRotationGroupsUnweighted(),
                             bad.arbitraryPlatesUnweighted(), out.params),
                         ccInvariantFailure)
                << what;
            untouched();
        }
    }
    // An unknown distortion model.
    Outputs out;
    EXPECT_THROW(cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
                     static_cast<Defs::ccCalib2DistortionModel>(3), world.zRotationGroups,
                     world.arbitraryPlates, out.params),
                 ccInvariantFailure);
}

// Data that are well formed but fix no calibration (degenerate geometry, images that belong to
// no camera, too few points on every plate) fail in the coarse stage with the planar
// calibration's error, from both models and before anything is written.
TEST(MulticameraFlows, DataThatFixNoCalibrationFailBeforeWritingAnything) {
    cctest::RigOptions options;
    options.noisePx = 0.1;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    using List = std::vector<ccCrspPairWeighted>;
    using Mutate = std::function<void(List&, size_t)>;
    const std::vector<std::pair<std::string, Mutate>> cases = {
        {"one image point",
         [](List& l, size_t) {
             for (auto& p : l)
                 p.image(ccVector<2>(640.0, 512.0));
         }},
        {"one plate point",
         [](List& l, size_t) {
             for (auto& p : l)
                 p.physical3D(ccVector<3>(30.0, 60.0, 0.0));
         }},
        {"plate points on a line",
         [](List& l, size_t) {
             for (auto& p : l)
                 p.physical3D(ccVector<3>(p.physical3D().x(), 0.0, p.physical3D().z()));
         }},
        {"images at random",
         [](List& l, size_t list) {
             for (size_t k = 0; k < l.size(); ++k) {
                 const double u = std::sin(12.9898 * static_cast<double>(k + 97 * list));
                 const double v = std::cos(78.233 * static_cast<double>(k + 89 * list));
                 l[k].image(ccVector<2>(640.0 + 600.0 * u, 512.0 + 480.0 * v));
             }
         }},
        {"four points per list", [](List& l, size_t) { l.resize(std::min<size_t>(l.size(), 4)); }},
    };
    for (const auto& [what, mutate] : cases) {
        auto z = world.zRotationGroups;
        auto a = world.arbitraryPlates;
        size_t list = 0;
        for (auto& group : z) {
            for (List& l : group.first) {
                mutate(l, list++);
            }
        }
        for (auto& plate : a) {
            for (List& l : plate) {
                mutate(l, list++);
            }
        }
        for (const bool uniform : {false, true}) {
            Outputs out;
            try {
                if (uniform) {
                    cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
                        options.model, z, a, out.params, out.rmsZ, out.maxZ, out.rmsA, out.maxA);
                } else {
                    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
                        options.model, z, a, out.params, out.rmsZ, out.maxZ, out.rmsA, out.maxA);
                }
                ADD_FAILURE() << what << ": calibrated";
            } catch (const ccUnknownError& e) {
                EXPECT_EQ(e.message(), L"ccUnknownError: Internal error code: 0x80000584") << what;
            }
            EXPECT_TRUE(out.params.cameraPoseInverses().empty()) << what;
            EXPECT_EQ(out.rmsZ, std::vector<double>{7.0}) << what;
            EXPECT_EQ(out.maxA, std::vector<double>{7.0}) << what;
        }
    }
}

// Linking: 9 points on pose 0 place a camera directly (its calibration coarse only), and so do
// 10 (its calibration refined); a camera that does not see pose 0 is linked through a shared
// arbitrary plate on which both have more than 9 points, 10 being enough; one that shares
// nothing, or shares only plates of 9 points, cannot be linked.
TEST(MulticameraFlows, LinkingThresholds) {
    cctest::RigOptions options;
    options.cameras = 2;
    options.zRotationPoses = 2;
    options.arbitraryPoses = 4;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    const auto coarse = [&](const ccMulticameraZRotationGroups& z,
                            const ccMulticameraArbitraryPlates& a) {
        Params p;
        cfCalibrateMultiplateMulticameraCoarse(options.model, z, a, p);
        return p;
    };
    // count points of a full 12 x 9 plate, spread over it: one per row, the tenth on row 0 again.
    const auto spread = [](const std::vector<ccMulticameraCrsp>& list, size_t count) {
        EXPECT_EQ(list.size(), 108u);
        std::vector<ccMulticameraCrsp> few;
        for (size_t r = 0; r < count; ++r) {
            few.push_back(list[(r % 9) * 12 + (r * 5) % 12]);
        }
        return few;
    };
    // Camera 1 with 9 or 10 points on pose 0: linked directly.
    for (const size_t count : {9u, 10u}) {
        SCOPED_TRACE(count);
        auto z = world.zRotationGroupsUnweighted();
        z[0].first[1] = spread(z[0].first[1], count);
        const Params p = coarse(z, world.arbitraryPlatesUnweighted());
        EXPECT_LT(cctest::poseError(p.cameraPoseInverses()[1].xform(), world.worldToCamera[1]),
                  1e-6);
    }
    // Camera 1 without pose 0 and pose 1: linked through the arbitrary plates.
    auto z = world.zRotationGroupsUnweighted();
    z[0].first[1].clear();
    z[1].first[1].clear();
    const auto a = world.arbitraryPlatesUnweighted();
    EXPECT_LT(
        cctest::poseError(coarse(z, a).cameraPoseInverses()[1].xform(), world.worldToCamera[1]),
        1e-6);
    // Sharing only plates on which one of the cameras has 9 points: camera 1's estimate of those
    // poses is a placeholder, so it stays unlinked; with 10 points it is a fit, and links.
    const auto sharedPlatesOf = [&](size_t count) {
        auto few = a;
        for (auto& plate : few) {
            plate[1] = spread(plate[1], count);
        }
        // Camera 1 keeps one full plate to calibrate from, which camera 0 sees with as few points.
        few[0][1] = a[0][1];
        few[0][0] = spread(few[0][0], count);
        return few;
    };
    EXPECT_THROW(coarse(z, sharedPlatesOf(9)), ccInvariantFailure);
    EXPECT_LT(cctest::poseError(coarse(z, sharedPlatesOf(10)).cameraPoseInverses()[1].xform(),
                                world.worldToCamera[1]),
              1e-6);
    // No camera with 9 points on pose 0.
    auto none = world.zRotationGroupsUnweighted();
    none[0].first[0].resize(8);
    none[0].first[1].resize(8);
    EXPECT_THROW(coarse(none, a), ccInvariantFailure);
}

// One pass in camera order: camera 0 shares plates only with camera 2, which is linked later in
// the same pass (through camera 1), so camera 0 stays unlinked; in the other order it works.
TEST(MulticameraFlows, LinkingOrderInTheSinglePass) {
    cctest::RigOptions options;
    options.cameras = 3;
    options.zRotationPoses = 1;
    options.arbitraryPoses = 4;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    auto z = world.zRotationGroupsUnweighted();
    auto a = world.arbitraryPlatesUnweighted();
    // Camera 1 alone sees pose 0; camera 2 shares plates 0 and 1 with camera 1; camera 0 shares
    // plates 2 and 3 with camera 2 only.
    z[0].first[0].clear();
    z[0].first[2].clear();
    a[0][0].clear();
    a[1][0].clear();
    a[2][1].clear();
    a[3][1].clear();
    Params p;
    EXPECT_THROW(cfCalibrateMultiplateMulticameraCoarse(options.model, z, a, p),
                 ccInvariantFailure);
    // Swap cameras 0 and 2: now the camera that links the other comes first.
    for (auto& g : z)
        std::swap(g.first[0], g.first[2]);
    for (auto& plate : a)
        std::swap(plate[0], plate[2]);
    EXPECT_NO_THROW(cfCalibrateMultiplateMulticameraCoarse(options.model, z, a, p));
    EXPECT_EQ(p.cameraPoseInverses().size(), 3u);
}

// A start that is a root on all data already (as one camera's own calibration on all data is
// when the coarse stage hands it over) needs no subset run, which would only move it away for the
// run on all data to bring it back: the layer's result is the run on all data from it. The truth
// on exact data is such a start; a moved start is not, and the estimation pass never says so.
TEST(MulticameraFlows, AStartThatIsARootOnAllDataHasNoSubsetRun) {
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(cctest::RigOptions{});
    // In the units the runs see (the tolerance is absolute): the camera's image points through
    // its image-normalising transform N, its linear part following, so that it sees the same
    // rays; lengths over the camera's distance.
    auto z = world.zRotationGroups;
    auto a = world.arbitraryPlates;
    ASSERT_GT(z[0].first[0].size(), 100u);
    Params truth = cctest::truthParams(world);
    const double s = 1.0 / truth.cameraPoseInverses()[0].translation().length();
    truth = cfScaleCalibrationParams(truth, s);
    const auto forEach = [&](const std::function<void(ccCrspPairWeighted&)>& f) {
        for (auto& group : z) {
            for (ccCrspPairWeighted& c : group.first[0]) {
                f(c);
            }
        }
        for (auto& plate : a) {
            for (ccCrspPairWeighted& c : plate[0]) {
                f(c);
            }
        }
    };
    std::vector<ccVector<2>> images;
    forEach([&](ccCrspPairWeighted& c) { images.push_back(c.image()); });
    const ccXform<2> N = cfImageNormalizingXform(images, ccImageNormalizationMode::ePerAxis);
    forEach([&](ccCrspPairWeighted& c) {
        c.image(N.mapPoint(c.image()));
        c.physical3D(c.physical3D() * s);
    });
    for (auto& group : z) {
        group.second *= s;
    }
    auto models = truth.physicalAtZEquals1FromImageParams();
    models[0] = ccPhysicalAtZEquals1FromImageParams(
        cc2XformLinear(models[0].xform().xform() * N.inverse()), models[0].centerOfExpansion(),
        models[0].distModel(), models[0].lensDistParams());
    truth.physicalAtZEquals1FromImageParams(models);

    EXPECT_TRUE(cfMulticameraStartIsRoot(z, a, truth, false));
    Params moved = truth;
    auto poses = moved.cameraPoseInverses();
    poses[0].translation(poses[0].translation() + ccVector<3>(1e-3, 0.0, 0.0));
    moved.cameraPoseInverses(poses);
    EXPECT_FALSE(cfMulticameraStartIsRoot(z, a, moved, false));
    {
        ccProgressEstimateScope estimating;
        EXPECT_FALSE(cfMulticameraStartIsRoot(z, a, truth, false));
    }
    Params kept;
    cfRefineMulticameraSubsampled(z, a, truth, false, kept);
    Params direct;
    cfRunMulticameraSolver(z, a, truth, false, direct);
    EXPECT_EQ(kept.physicalAtZEquals1FromImageParams(), direct.physicalAtZEquals1FromImageParams());
    EXPECT_EQ(kept.cameraPoseInverses(), direct.cameraPoseInverses());
    EXPECT_EQ(kept.arbitraryCalibrationPlatePoses(), direct.arbitraryCalibrationPlatePoses());
}

// The subset run: with every list of at most 100 points the solver runs once; with a list of
// 101 it runs twice, and the run on all data starts from the subset result unless that is worse
// on all data than the start. Both branches are taken below.
TEST(MulticameraFlows, SubsetRunAndItsFallback) {
    cctest::RigOptions options;
    options.zRotationPoses = 2;
    options.arbitraryPoses = 3;
    options.nx = 10;
    options.ny = 10;
    options.pitch = 33.0;
    options.noisePx = 0.3;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    ASSERT_EQ(world.zRotationGroups[0].first[0].size(), 100u);
    Params start;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(options.model, world.zRotationGroups,
                                                          world.arbitraryPlates, start);
    // Runs counted by the work the estimation pass reports: one solver block each.
    const auto runs = [&](const ccMulticameraZRotationGroupsWeighted& z) {
        ccProgressSession session;
        const double work = session.estimate([&]() {
            Params out;
            cfRefineMulticameraSubsampled(z, world.arbitraryPlates, start, false, out);
        });
        return work;
    };
    const double once = runs(world.zRotationGroups);
    auto longer = world.zRotationGroups;
    longer[1].first[0].push_back(longer[1].first[0].front());
    // Two runs, each of about the work of one (the longer list has one observation more).
    EXPECT_NEAR(runs(longer), 2.0 * once, 0.01 * once);

    // One list made three times as long by copies of its points displaced by 2 px: on all data
    // it outweighs every other list, in the subsets it counts as one of them, so the subset
    // optimum is far from the optimum on all data.
    auto mixed = world.zRotationGroups;
    for (int copy = 0; copy < 2; ++copy) {
        for (ccCrspPairWeighted c : world.zRotationGroups[1].first[0]) {
            c.image(c.image() + ccVector<2>(2.0, 0.0));
            mixed[1].first[0].push_back(c);
        }
    }
    const auto& arbitrary = world.arbitraryPlates;
    Params optimum;
    cfRunMulticameraSolver(mixed, arbitrary, start, false, optimum);
    // The subsets as the layer draws them: one generator seeded with 1, lists in group and
    // camera order, then the arbitrary plates.
    ccRandomUniform generator(1);
    auto zSubset = mixed;
    auto aSubset = arbitrary;
    for (auto& g : zSubset) {
        for (auto& list : g.first)
            cfRandomSubsetCorrespondences(list, generator, 100, list);
    }
    for (auto& plate : aSubset) {
        for (auto& list : plate)
            cfRandomSubsetCorrespondences(list, generator, 100, list);
    }
    // From the optimum on all data the subset result is worse there and is dropped; from the
    // calibration of the undisplaced data it is better and is kept. The layer's result is the
    // run on all data from the start so chosen (the two starts differ, and so do the runs).
    struct Case {
        const char* name;
        const Params& initial;
        bool subsetKept;
    };
    for (const Case& c : {Case{"from the optimum", optimum, false},
                          Case{"from the undisplaced calibration", start, true}}) {
        SCOPED_TRACE(c.name);
        Params fromSubsets;
        cfRunMulticameraSolver(zSubset, aSubset, c.initial, false, fromSubsets);
        const double e0 = cfMulticameraWeightedSquaredError(mixed, arbitrary, c.initial);
        const double e1 = cfMulticameraWeightedSquaredError(mixed, arbitrary, fromSubsets);
        ASSERT_EQ(e1 > e0, !c.subsetKept) << "e0 " << e0 << ", e1 " << e1;
        ASSERT_NE(fromSubsets.cameraPoseInverses(), c.initial.cameraPoseInverses());
        Params subsampled, chosen;
        cfRefineMulticameraSubsampled(mixed, arbitrary, c.initial, false, subsampled);
        cfRunMulticameraSolver(mixed, arbitrary, c.subsetKept ? fromSubsets : c.initial, false,
                               chosen);
        EXPECT_EQ(subsampled.cameraPoseInverses(), chosen.cameraPoseInverses());
        EXPECT_EQ(subsampled.physicalAtZEquals1FromImageParams(),
                  chosen.physicalAtZEquals1FromImageParams());
    }
}

// The rule behind the choice, and the coarse estimate's rule for a re-seeded camera: a finite
// error beats a NaN one, and a NaN candidate never wins. They differ on ties: the subset result
// is kept, a re-seeded calibration is not taken.
TEST(MulticameraFlows, ErrorComparisonsPreferFiniteErrors) {
    const double nan = std::nan("");
    struct Case {
        double current;    // e0 of the start, or the camera's own RMS error
        double candidate;  // e1 of the subset result, or the re-seeded RMS error
        bool subsetKept;
        bool reseedTaken;
    };
    for (const Case& c :
         {Case{2.0, 1.0, true, true}, Case{1.0, 2.0, false, false}, Case{1.0, 1.0, true, false},
          Case{nan, 1.0, true, true}, Case{1.0, nan, false, false}, Case{nan, nan, false, false},
          Case{INFINITY, 1.0, true, true}, Case{nan, INFINITY, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.current << " -> " << c.candidate);
        EXPECT_EQ(cfSubsetResultIsKept(c.current, c.candidate), c.subsetKept);
        EXPECT_EQ(cfReseededCalibrationReplaces(c.current, c.candidate), c.reseedTaken);
    }
}

// The refinement's checks: a first Z-rotation pose with a translation is rejected before any
// optimisation; one that differs from the identity only by its angle passes, and the angle is
// restored on the result.
TEST(MulticameraFlows, RefinementChecksTheFirstPose) {
    cctest::RigOptions options;
    options.cameras = 2;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    Params p;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(options.model, world.zRotationGroups,
                                                          world.arbitraryPlates, p);
    const auto z = world.zRotationGroupsUnweighted();
    const auto a = world.arbitraryPlatesUnweighted();
    Params shifted = p;
    std::vector<cc3ZRotationXform> poses = p.calibrationPlatePoses();
    poses[0] = cc3ZRotationXform(0.0, ccVector<3>(0.0, 0.0, 1e-3));
    shifted.calibrationPlatePoses(poses);
    Params out;
    EXPECT_THROW(cfRefineCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams(
                     z, a, shifted, false, out),
                 ccInvariantFailure);
    EXPECT_TRUE(out.cameraPoseInverses().empty());

    Params turned = p;
    poses[0] = cc3ZRotationXform(0.3, ccVector<3>());
    turned.calibrationPlatePoses(poses);
    cfRefineCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams(z, a, turned, false,
                                                                              out);
    EXPECT_NEAR(out.calibrationPlatePoses()[0].angle(), 0.3, 1e-12);

    // Initial params that do not fit the data.
    Params fewer = p;
    fewer.arbitraryCalibrationPlatePoses({});
    EXPECT_THROW(cfRefineCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams(
                     z, a, fewer, false, out),
                 ccInvariantFailure);
}

// The refinement checks the initial calibration before any work: one distortion model the
// solvers know for every camera, each with the coefficients its model needs, finite values. The
// output stays as it was.
TEST(MulticameraFlows, RefinementRejectsAnInitialCalibrationItCannotUse) {
    cctest::RigOptions options;
    options.cameras = 2;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    const Params truth = cctest::truthParams(world);
    ASSERT_NO_THROW(cfRequireMulticameraCalibration(truth, 2, world.zRotationGroups.size(),
                                                    world.arbitraryPlates.size()));

    using Model = ccPhysicalAtZEquals1FromImageParams;
    const struct {
        const char* name;
        std::function<void(std::vector<Model>&)> mutate;
        const wchar_t* message;
    } cases[] = {
        {"mixed distortion models", [](auto& m) { m[1].distModel(Defs::eRadial2Param); },
         L"the cameras do not share one distortion model"},
        {"a short coefficient list", [](auto& m) { m[1].lensDistParams({}); },
         L"lensDistParams().size() < lensDistParamsSize(distModel())"},
        {"an unknown distortion model",
         [](auto& m) {
             for (Model& camera : m)
                 camera.distModel(static_cast<Defs::ccCalib2DistortionModel>(3));
         },
         L"invalid distortion model"},
        {"a non-finite intrinsic value", [](auto& m) { m[1].cameraSkew(NAN); },
         L"an intrinsic model is not finite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Params bad = truth;
        std::vector<Model> m = truth.physicalAtZEquals1FromImageParams();
        c.mutate(m);
        bad.physicalAtZEquals1FromImageParams(m);
        Params out;
        try {
            cfRefineMulticameraWeighted(world.zRotationGroups, world.arbitraryPlates, bad, false,
                                        out);
            ADD_FAILURE() << "no exception";
        } catch (const ccInvariantFailure& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_TRUE(out.cameraPoseInverses().empty());
        EXPECT_TRUE(out.physicalAtZEquals1FromImageParams().empty());
    }
}

TEST(MulticameraFlows, ClampToXform) {
    const ccVector<3> t(1.0, -2.0, 3.5);
    const auto rz = [](double phi) {
        return ccMatrix<3>(std::cos(phi), -std::sin(phi), 0.0, std::sin(phi), std::cos(phi), 0.0,
                           0.0, 0.0, 1.0);
    };
    struct Case {
        ccMatrix<3> m;
        ccMatrix<3> expected;
    };
    const ccMatrix<3> aboutX(1.0, 0.0, 0.0, 0.0, std::cos(0.4), -std::sin(0.4), 0.0, std::sin(0.4),
                             std::cos(0.4));
    for (const Case& c :
         {Case{rz(0.7), rz(0.7)}, Case{rz(-2.9), rz(-2.9)}, Case{aboutX, ccMatrix<3>()},
          Case{ccMatrix<3>(0.0, 0.0, 1.0, 0.0, 1.0, 0.0, -1.0, 0.0, 0.0), ccMatrix<3>()}}) {
        const ccXform<3> out = clampToXform_(ccXform<3>(c.m, t));
        EXPECT_EQ(out.translation(), t);
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) {
                EXPECT_NEAR(out.matrix()(r, col), c.expected(r, col), 1e-15);
            }
        }
    }
}

// The flow from given calibrations: from slightly wrong calibrations it reaches the rig; a
// camera whose own view of a plate gives no pose still helps the plate's pose; an arbitrary
// plate that nobody sees starts at the identity (the kernel's 0x1000AD28 failure) and a
// Z-rotation group that nobody sees makes the flow fail.
TEST(MulticameraFlows, FromGivenCalibrations) {
    cctest::RigOptions options;
    options.cameras = 2;
    cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    std::vector<cc2XformCalib2> given = world.trueCalibrations();
    for (cc2XformCalib2& c : given) {
        const ccCalib2ParamsIntrinsic in = c.intrinsicParams();
        std::vector<double> D = in.distortionParams();
        D[0] *= 0.99;
        const ccCalib2ParamsIntrinsic off(in.scale() * 1.001, in.skew(),
                                          in.translation() + ccVector<2>(0.5, -0.3),
                                          in.distortionModel(), D);
        const ccXform<3> pose =
            cctest::makeRigid(ccVector<3>(0.0005, -0.0003, 0.0002), ccVector<3>(0.3, -0.2, 0.5)) *
            c.extrinsicXform();
        c.init(off, ccCalib2ParamsExtrinsic(pose));
    }
    Outputs out;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(options.model, world.zRotationGroups,
                                                          world.arbitraryPlates, given, out.params,
                                                          out.rmsZ, out.maxZ, out.rmsA, out.maxA);
    for (size_t i = 0; i < 2; ++i) {
        const cctest::RigErrors e = cctest::rigCameraErrors(out.params, world, i);
        EXPECT_LT(e.mappingPx, 1e-6);
        EXPECT_LT(e.pose, 1e-6);
    }
    EXPECT_LT(cctest::platePoseError(out.params, world), 1e-6);

    // The plate pose from the cameras: camera 1 sees 3 points of the plate, too few for a pose
    // of its own, but they still enter the joint fit.
    std::vector<std::vector<ccVector<2>>> images(2);
    std::vector<std::vector<ccVector<3>>> points(2);
    for (size_t i = 0; i < 2; ++i) {
        for (const ccCrspPairWeighted& c : world.arbitraryPlates[2][i]) {
            images[i].push_back(c.image());
            points[i].push_back(c.physical3D());
        }
    }
    images[1].resize(3);
    points[1].resize(3);
    const std::vector<cc2XformCalib2> truth = world.trueCalibrations();
    ccXform<3> T;
    cfPlatePosesFromGivenCalibrations(truth, images, points, false, T);
    EXPECT_LT(cctest::poseError(T, world.arbitraryPoses[2]), 1e-9);
    // Nobody sees the plate: the kernel's plate-pose failure.
    try {
        cfPlatePosesFromGivenCalibrations(truth, {{}, {}}, {{}, {}}, false, T);
        ADD_FAILURE() << "no failure";
    } catch (const ccException& e) {
        EXPECT_EQ(e.errorNumber(), 0x1000AD28);
    }

    // An arbitrary plate that nobody sees starts at the identity; the calibration still works
    // (the plate has no observations, so its pose stays where it started).
    cctest::MulticameraWorld unseen = world;
    for (auto& list : unseen.arbitraryPlates[1]) {
        list.clear();
    }
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(options.model, unseen.zRotationGroups,
                                                          unseen.arbitraryPlates, truth, out.params,
                                                          out.rmsZ, out.maxZ, out.rmsA, out.maxA);
    EXPECT_EQ(out.params.arbitraryCalibrationPlatePoses()[1].xform(), ccXform<3>());
    EXPECT_LT(cctest::rigCameraErrors(out.params, world, 1).mappingPx, 1e-6);
    for (auto& list : unseen.zRotationGroups[2].first) {
        list.clear();
    }
    EXPECT_THROW(cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
                     options.model, unseen.zRotationGroups, unseen.arbitraryPlates, truth,
                     out.params, out.rmsZ, out.maxZ, out.rmsA, out.maxA),
                 ccPlatePoseFailure);

    // The translations of the given calibrations are scaled; the intrinsics stay.
    const std::vector<cc2XformCalib2> scaled = cfScaleXformCalib2Translations(truth, 0.25);
    EXPECT_EQ(scaled[1].extrinsicParams().translation(),
              truth[1].extrinsicParams().translation() * 0.25);
    EXPECT_EQ(scaled[1].intrinsicParams(), truth[1].intrinsicParams());
}

}  // namespace

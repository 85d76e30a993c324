/*
 * Runs the whole single-camera calibration on synthetic worlds whose true camera is known and
 * checks the result against that truth, against the same steps done by hand, or against the inputs
 * it must refuse. A world supplies weighted correspondences, the plates they came from and the
 * plate transforms, and these three travel together through the calls. The helpers first build a
 * world, then calibrate it, then compare errors in pixels or whole parameter sets. One switch,
 * whether a uniform scale is also tried, is process-wide state, so the tests that turn it on do so
 * through a scoped object.
 */
#include "ccal/singlecam/pipelines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ccal/single_camera.h"
#include "ccal/singlecam/refine.h"
#include "platform/base/exception.h"
#include "platform/base/quaternion.h"
#include "platform/core/progress.h"
#include "platform/core/quaternion_xform.h"
#include "platform/core/random.h"
#include "solver_fixture.h"

namespace {

using namespace cctest;

// Compares with operator== and no tolerance, so it suits only results that come from the same
// arithmetic in the same order, or an output that a call had to leave untouched.
void expectIdentical(const ccCameraCalibrationParams& a, const ccCameraCalibrationParams& b) {
    EXPECT_EQ(a.physicalAtZEquals1FromImageParams(), b.physicalAtZEquals1FromImageParams());
    EXPECT_EQ(a.cameraPoseInverse(), b.cameraPoseInverse());
}

// Restores a process-wide switch at the end of a test, whatever happens in it.
struct AlsoTryUniformScale {
    explicit AlsoTryUniformScale(bool value) { cfSetAlsoTryUniformScaleCalibration(value); }
    // The destructor writes false, not the value found at construction. Instances must therefore
    // not be nested, and the tests rely on false being the state between them.
    ~AlsoTryUniformScale() { cfSetAlsoTryUniformScaleCalibration(false); }
};

// Goes through the overload without a starting transform, so the pipeline has to find its own
// start. The model is passed apart from the world, which keeps no say in what is fitted.
ccCameraCalibrationParams calibrate(const SingleCameraWorld& world, Model m) {
    ccCameraCalibrationParams out;
    cfComputeCalibrationSingleCamera_internal(m, world.V, world.plates, world.plateXforms, out);
    return out;
}

// Splits on the noise: exact data must give back the truth itself, while noisy data can only be
// held to the error that the noise leaves after the fit. The comparison with 0.0 is exact, which
// works because the callers pass that literal.
void expectGroundTruth(Model m, double noise) {
    SCOPED_TRACE(::testing::Message() << "model " << m << ", noise " << noise);
    SingleCameraWorldOptions options;
    options.noisePx = noise;
    const SingleCameraWorld world = makeSingleCameraWorld(m, options);
    const ccCameraCalibrationParams out = calibrate(world, m);
    const double rms = cfWeightedRMSImageError(world.V, out);
    const ccPhysicalAtZEquals1FromImageParams& fitted = out.physicalAtZEquals1FromImageParams();
    if (noise == 0.0) {
        // A small error at the fitted points does not prove the parameters right, since wrong
        // values can offset each other there. The projection, the image mapping and the parameters
        // themselves are therefore compared too.
        EXPECT_LT(rms, 1e-6);
        EXPECT_LT(projectionErrorPx(out, world), 1e-6);
        EXPECT_LT(
            mappingErrorPx(fitted, world.truth.physicalAtZEquals1FromImageParams(), world.camera),
            1e-6);
        expectSameParameters(out, world.truth, 1e-6);
    } else {
        // The expected error depends on the number of free parameters as well as on the noise,
        // because each fitted parameter absorbs a part of the noise. The fit must land within 5 %
        // on either side: a much lower error would be as suspect as a higher one.
        const double floor = noiseFloor(noise, freeParameterCount(m), world.V.size());
        EXPECT_NEAR(rms, floor, 0.05 * floor);
        // For small angles sin(theta / d) is close to theta / d, so a change of d can be offset by
        // the camera scale. The fitted scale alone is therefore no measure for the sine-tangent
        // model.
        if (m != cc2XformCalib2Defs::eSinTan) {
            // The camera scale maps pixels to the plane at Z = 1, so it is the inverse of the
            // focal length in pixels. With fx = 2000 the scale would be 0.0005 and the product 1.
            EXPECT_NEAR(fitted.cameraScale().first() * world.camera.fx, 1.0, 1e-3);
        }
    }
}

// The models whose search is quick enough for every run; the others are in the long table below.
TEST(ComputeCalibrationSingleCamera, GroundTruthOfTheAnalyticModels) {
    for (const Model m : {cc2XformCalib2Defs::eNoDistortion, cc2XformCalib2Defs::eRadial1Param}) {
        for (const double noise : {0.0, 0.1}) {
            expectGroundTruth(m, noise);
        }
    }
}

// Every model, exact and noisy, about 300 points: some 15 s, most of it the distortion search
// of eRadialXY2Param (the image-error models take a fraction of a second each).
TEST(ComputeCalibrationSingleCamera, GroundTruthOfEveryModel) {
    for (const Model m : libraryModels()) {
        for (const double noise : {0.0, 0.1}) {
            expectGroundTruth(m, noise);
        }
    }
}

// Rebuilds the pipeline's result for this model from its parts: scale the world, estimate
// coarsely, refine, scale back. The final comparison is exact, so a reordered or added step in the
// pipeline shows up here even if it changes only the last bits.
TEST(ComputeCalibrationSingleCamera, NoDistortionIsTheRefinedCoarseEstimate) {
    const Model m = cc2XformCalib2Defs::eNoDistortion;
    SingleCameraWorldOptions options;
    options.noisePx = 0.2;
    const SingleCameraWorld world = makeSingleCameraWorld(m, options);
    const ccCameraCalibrationParams out = calibrate(world, m);

    const double f = cfWorldScaleFactor(world.V);
    std::vector<ccWeightedCorrespondence2D3D> V = scaledWorld(world.V, f);
    ccCameraCalibrationParams coarse;
    // The coarse estimate takes the correspondences without their weights, while the refinement
    // below uses the weighted ones. Both must see the scaled world, or the start would not fit the
    // points.
    cfCameraCalibrationParamsCoarse(m, unweighted(V), coarse);
    ccCameraCalibrationParams refined = coarse;
    cfRefineCameraCalibrationParamsCore(V, coarse, refined, 300);
    // Multiplying the world by f multiplies the camera translation by f and leaves rotation and
    // intrinsics alone, so dividing the translation by f is all it takes to return to the caller's
    // units.
    refined.cameraPoseInverse(cc3QuaternionXform(refined.cameraPoseInverse().quaternion(),
                                                 refined.cameraPoseInverse().translation() / f));
    expectIdentical(out, refined);
}

// Calibrates the same scene in two units, a factor of 1000 apart as between metres and
// millimetres. Intrinsics must agree and the translation must grow by that factor.
TEST(ComputeCalibrationSingleCamera, WorldScaleOnlyScalesTheTranslation) {
    const Model m = cc2XformCalib2Defs::eNoDistortion;
    SingleCameraWorldOptions options;
    options.noisePx = 0.2;
    SingleCameraWorld world = makeSingleCameraWorld(m, options);
    const ccCameraCalibrationParams a = calibrate(world, m);
    world.V = scaledWorld(world.V, 1000.0);
    // The plates hold their own copies of the physical points, so they have to be scaled along
    // with V. Otherwise the two inputs would describe scenes of different size.
    for (std::vector<ccCrspPairWeighted>& plate : world.plates) {
        for (ccCrspPairWeighted& c : plate) {
            c.physical3D(c.physical3D() * 1000.0);
        }
    }
    // Only the translation carries a length; the rotation part of a plate transform stays as it is
    // in any unit.
    for (ccXform<3>& x : world.plateXforms) {
        x.translation(x.translation() * 1000.0);
    }
    const ccCameraCalibrationParams b = calibrate(world, m);
    const ccPhysicalAtZEquals1FromImageParams& ma = a.physicalAtZEquals1FromImageParams();
    const ccPhysicalAtZEquals1FromImageParams& mb = b.physicalAtZEquals1FromImageParams();
    // The tolerance is relative because the scale is about one over the focal length in pixels. An
    // absolute 1e-9 would be a much weaker demand on so small a number.
    EXPECT_NEAR(mb.cameraScale().first(), ma.cameraScale().first(),
                1e-9 * ma.cameraScale().first());
    EXPECT_NEAR(mb.cameraScale().second(), ma.cameraScale().second(),
                1e-9 * ma.cameraScale().first());
    EXPECT_NEAR(mb.cameraTranslation().x(), ma.cameraTranslation().x(), 1e-9);
    EXPECT_NEAR(mb.cameraTranslation().y(), ma.cameraTranslation().y(), 1e-9);
    // The first result is brought into the second one's units before the comparison, and the
    // allowed distance is relative to the length of that scaled vector.
    const ccVector<3> ta = a.cameraPoseInverse().translation() * 1000.0;
    EXPECT_LT((b.cameraPoseInverse().translation() - ta).length(), 1e-9 * ta.length());
}

// One planar plate, the usual input: the coarse estimate is degenerate (finite garbage or not a
// number), and the plate calibration supplies the start. Without distortion one view determines
// the calibration up to what the image points constrain, so they are reproduced exactly; with
// radial distortion the single view leaves focal length, distance and distortion entangled, and
// the result is the refined plate calibration.
TEST(ComputeCalibrationSingleCamera, OnePlanarPlateIsCalibratedFromThePlate) {
    for (const Model m : {cc2XformCalib2Defs::eNoDistortion, cc2XformCalib2Defs::eRadial1Param}) {
        SCOPED_TRACE(static_cast<int>(m));
        SingleCameraWorldOptions options;
        options.plateCount = 1;
        options.gridX = 12;
        options.gridY = 9;
        const SingleCameraWorld world = makeSingleCameraWorld(m, options);
        ccCameraCalibrationParams coarse;
        cfCameraCalibrationParamsCoarse(m, unweighted(world.V), coarse);
        // The last argument picks the variant of the plate calibration; 0 is used here, and 1 is
        // tried with the sine-tangent model further down. The result is optional, hence the
        // assertion before it is dereferenced.
        const std::optional<ccCameraCalibrationParams> plate =
            cfCameraCalibrationParamsFromPlates(m, world.plates, world.plateXforms, 0);
        ASSERT_TRUE(plate);

        const ccCameraCalibrationParams out = calibrate(world, m);
        const double rms = cfWeightedRMSImageError(world.V, out);
        // Written as a negated less-than so that NaN passes as well: every comparison with NaN is
        // false, so EXPECT_GE(rms, 100.0) would fail for a coarse estimate that is not a number.
        EXPECT_FALSE(cfWeightedRMSImageError(world.V, coarse) < 100.0);
        // The refinement starts from the plate calibration and may not end worse than it. This
        // bound matters most for the radial model, whose absolute limit of 2 px below is loose.
        EXPECT_LE(rms, cfWeightedRMSImageError(world.V, *plate));
        EXPECT_LT(rms, m == cc2XformCalib2Defs::eNoDistortion ? 1e-6 : 2.0);
    }
}

TEST(ComputeCalibrationSingleCamera, WorldScaleFactor) {
    // Builds correspondences that differ only in their world points; the image point is the
    // default one and the weight is 1, so the expected factors follow from the x and y values
    // alone.
    const auto V = [](const std::vector<ccVector<3>>& points) {
        std::vector<ccWeightedCorrespondence2D3D> v;
        for (const ccVector<3>& p : points) {
            v.emplace_back(ccCorrespondence2D3D(ccVector<2>(), p), 1.0);
        }
        return v;
    };
    EXPECT_EQ(cfWorldScaleFactor(V({})), 1.0);
    // The values 3 and 4 do have a spread, so it is their small number that leads to the neutral
    // factor 1 here.
    EXPECT_EQ(cfWorldScaleFactor(V({{3.0, 4.0, 5.0}})), 1.0);                   // two values
    // The z values 0 and 7 differ, yet the factor stays 1: z does not count, and four equal x and
    // y values give a zero sigma that must not be divided by.
    EXPECT_EQ(cfWorldScaleFactor(V({{2.0, 2.0, 0.0}, {2.0, 2.0, 7.0}})), 1.0);  // no spread
    // x and y values {0, 2, 4, 6}: sigma = sqrt(5), count 4.
    EXPECT_DOUBLE_EQ(cfWorldScaleFactor(V({{0.0, 2.0, 9.0}, {4.0, 6.0, -9.0}})),
                     std::sqrt(4.0) / std::sqrt(5.0) * 15.0 / std::sqrt(12.0));
}

TEST(ComputeCalibrationSingleCamera, SearchSubsetIsFixedBySeedOne) {
    const SingleCameraWorld world = makeSingleCameraWorld(cc2XformCalib2Defs::eRadial1Param);
    EXPECT_EQ(cfSearchSubset(world.V), world.V);  // at most 333: all of them

    std::vector<ccWeightedCorrespondence2D3D> V;
    // The image x holds the index, which makes all 1000 entries distinct, so the comparison below
    // checks which entries were picked and also their order.
    for (int k = 0; k < 1000; ++k) {
        V.emplace_back(ccCorrespondence2D3D(ccVector<2>(k, 0.0), ccVector<3>()), 1.0);
    }
    const std::vector<ccWeightedCorrespondence2D3D> S = cfSearchSubset(V);
    EXPECT_EQ(S, cfSearchSubset(V));
    std::vector<ccWeightedCorrespondence2D3D> expected = V;
    ccRandomUniform random(1);
    for (std::size_t i = 0; i < 333; ++i) {
        // Each index is drawn from the whole range 0 to 999 by truncation, not from i upwards, so
        // an entry can move more than once. Swapping still only permutes the list, so no entry
        // appears twice. The seed, the bounds and the one draw per step all fix the subset.
        std::swap(expected[i], expected[static_cast<std::size_t>(random.next(0.0, 1000.0))]);
    }
    expected.resize(333);
    EXPECT_EQ(S, expected);
}

TEST(CameraCalibrationParamsFromPlates, PlateCalibrationInTheWorldFrame) {
    const Model m = cc2XformCalib2Defs::eRadial1Param;
    const SingleCameraWorld world = makeSingleCameraWorld(m);
    const std::optional<ccCameraCalibrationParams> q =
        cfCameraCalibrationParamsFromPlates(m, world.plates, world.plateXforms, 0);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->physicalAtZEquals1FromImageParams().distModel(), m);
    EXPECT_LT(cfWeightedRMSImageError(world.V, *q), 1e-3);
    // The true pose is given in the world frame, so this fails if the plate's transform is not
    // applied and the pose stays in the frame of the plate.
    EXPECT_LT(poseError(*q, world.truth), 1e-5);

    // The second variant starts the sine-tangent model from the one-coefficient sine model.
    const std::optional<ccCameraCalibrationParams> sine = cfCameraCalibrationParamsFromPlates(
        cc2XformCalib2Defs::eSinTan, world.plates, world.plateXforms, 1);
    ASSERT_TRUE(sine);
    const std::vector<double>& P = sine->physicalAtZEquals1FromImageParams().lensDistParams();
    ASSERT_EQ(P.size(), 4u);
    // With these values the model a tan(theta / b) + c sin(theta / d) loses its tangent term and
    // becomes sin(theta / d). Only d comes from the data, so it is merely required to be finite.
    EXPECT_EQ(P[0], 0.0);
    EXPECT_EQ(P[1], 1.0);
    EXPECT_EQ(P[2], 1.0);
    EXPECT_TRUE(std::isfinite(P[3]));

    // Plates of at most 9 points are left out; with none left there is no alternative.
    std::vector<std::vector<ccCrspPairWeighted>> small = world.plates;
    for (std::vector<ccCrspPairWeighted>& plate : small) {
        // Nine is the largest size that is still left out, so this sits right on the limit.
        plate.resize(9);
    }
    EXPECT_FALSE(cfCameraCalibrationParamsFromPlates(m, small, world.plateXforms, 0));
    try {
        // Too few transforms is a caller's error and throws, unlike the case above, where unusable
        // plates give an empty optional. Here there is one transform fewer than there are plates.
        cfCameraCalibrationParamsFromPlates(
            m, world.plates,
            std::vector<ccXform<3>>(world.plateXforms.begin(), world.plateXforms.end() - 1), 0);
        ADD_FAILURE() << "no exception";
    } catch (const ccInvariantFailure& e) {
        EXPECT_EQ(e.message(), L"plateXforms.size() < plates.size()");
    }
}

TEST(ComputeCalibrationSingleCamera, StartingTransformAndUniformScaleAlternatives) {
    const Model m = cc2XformCalib2Defs::eNoDistortion;
    SingleCameraWorldOptions options;
    options.noisePx = 0.2;
    const SingleCameraWorld world = makeSingleCameraWorld(m, options);
    cc2XformCalib2 T;
    cfConvert(perturbed(world.truth, 0.01), T);

    ccCameraCalibrationParams plain;
    cfComputeCalibrationSingleCamera_internal(m, T, world.V, world.plates, world.plateXforms,
                                              plain);
    ccCameraCalibrationParams alsoUniform;
    {
        // The inner scope ends the setting right after the call, so the uniform-scale calibration
        // below runs with the switch off again.
        const AlsoTryUniformScale setting(true);
        cfComputeCalibrationSingleCamera_internal(m, T, world.V, world.plates, world.plateXforms,
                                                  alsoUniform);
    }
    // Trying the uniform scale as well may only add a candidate: the result kept must be at least
    // as good as the one found without it.
    EXPECT_LE(cfWeightedRMSImageError(world.V, alsoUniform),
              cfWeightedRMSImageError(world.V, plain));
    EXPECT_LT(cfWeightedRMSImageError(world.V, plain), 0.3);

    ccCameraCalibrationParams uniform;
    cfComputeCalibrationUniformScaleZeroSkewSingleCamera_internal(m, T, world.V, world.plates,
                                                                  world.plateXforms, uniform);
    const ccPhysicalAtZEquals1FromImageParams& u = uniform.physicalAtZEquals1FromImageParams();
    // Exact equality is intended. The uniform variant has to deliver one scale for both axes and a
    // skew of zero, not two values that merely come out close.
    EXPECT_EQ(u.cameraScale().first(), u.cameraScale().second());
    EXPECT_EQ(u.cameraSkew(), 0.0);

    // A transform of another model is calibrated in the requested one.
    ccCameraCalibrationParams radial = world.truth;
    // The accessor's result is copied, changed and set back. Only the model tag is switched; the
    // pose and the rest of the truth stay, so the transform is still a usable start for these
    // data.
    ccPhysicalAtZEquals1FromImageParams radialModel = radial.physicalAtZEquals1FromImageParams();
    radialModel.distModel(cc2XformCalib2Defs::eRadial1Param);
    radial.physicalAtZEquals1FromImageParams(radialModel);
    cc2XformCalib2 radialT;
    cfConvert(radial, radialT);
    ccCameraCalibrationParams none;
    // Empty plates and transforms are valid input: 0 < 0 is false, so the size check lets them
    // pass, and the calibration has to manage without a plate start.
    cfComputeCalibrationSingleCamera_internal(m, radialT, world.V, {}, {}, none);
    EXPECT_EQ(none.physicalAtZEquals1FromImageParams().distModel(), m);
    EXPECT_LT(cfWeightedRMSImageError(world.V, none), 0.3);
}

// In the estimation pass every search function reports its work and leaves the output alone.
TEST(ComputeCalibrationSingleCamera, EstimationPassReportsTheSearchWork) {
    const Model m = cc2XformCalib2Defs::eRadial1Param;
    const SingleCameraWorld world = makeSingleCameraWorld(m);
    cc2XformCalib2 T;
    cfConvert(world.truth, T);
    // ln(10000) / ln(sqrt(1.4)) is about 54.75, the number of factors of sqrt(1.4) in a range of
    // 10000, so one search amounts to about 5475 units of work.
    const double perSearch = 100.0 * std::log(10000.0) / std::log(std::sqrt(1.4));
    ccCameraCalibrationParams out;
    // A pose unlike the default makes any write visible. With a default output, a call that merely
    // reset it would go unnoticed.
    out.cameraPoseInverse(cc3QuaternionXform(cc3Quaternion(), ccVector<3>(1.0, 2.0, 3.0)));
    const ccCameraCalibrationParams before = out;

    const std::vector<std::pair<std::function<void()>, double>> calls = {
        {[&] {
             cfComputeCalibrationSingleCamera_internal(m, world.V, world.plates, world.plateXforms,
                                                       out);
         },
         perSearch},
        {[&] {
             cfComputeCalibrationSingleCamera_internal(m, T, world.V, world.plates,
                                                       world.plateXforms, out);
         },
         perSearch},
        {[&] {
             cfComputeCalibrationUniformScaleZeroSkewSingleCamera_internal(
                 m, T, world.V, world.plates, world.plateXforms, out);
         },
         perSearch},
        {[&] {
             // The setting lives inside the lambda, so the switch is on only while this call runs
             // and the order of the entries does not matter. With it on, the expected work is that
             // of five searches.
             const AlsoTryUniformScale setting(true);
             cfComputeCalibrationSingleCamera_internal(m, T, world.V, world.plates,
                                                       world.plateXforms, out);
         },
         5.0 * perSearch},
    };
    for (const auto& [call, work] : calls) {
        // Each call gets a fresh session, so the work of one cannot add to the estimate of the
        // next.
        ccProgressSession session;
        EXPECT_NEAR(session.estimate(call), work, 1e-9 * work);
        expectIdentical(out, before);
    }
}

// Feeds every bad input to each of the three entry points, 11 cases by 3 entries, and checks both
// the message and that the output is unchanged.
TEST(ComputeCalibrationSingleCamera, BadInputIsRejected) {
    const Model m = cc2XformCalib2Defs::eRadial1Param;
    const SingleCameraWorld world = makeSingleCameraWorld(m);
    cc2XformCalib2 T;
    cfConvert(world.truth, T);
    // Returns an edited copy, so world.V stays valid for the other cases. In an entry, first.first
    // is the image point, first.second the world point and second the weight.
    const auto withV =
        [&](const std::function<void(std::vector<ccWeightedCorrespondence2D3D>&)>& edit) {
            std::vector<ccWeightedCorrespondence2D3D> V = world.V;
            edit(V);
            return V;
        };
    const auto fewer = withV([](auto& V) { V.resize(5); });
    const auto nanImage = withV([](auto& V) { V[4].first.first[1] = NAN; });
    const auto infWorld = withV([](auto& V) { V[9].first.second[0] = -INFINITY; });
    const auto nanWeight = withV([](auto& V) { V[1].second = NAN; });
    const auto negativeWeight = withV([](auto& V) { V[7].second = -0.5; });
    std::vector<std::vector<ccCrspPairWeighted>> nanPlates = world.plates;
    // V is left intact in the plate cases, so the error can only be found by checking the plates
    // themselves.
    nanPlates[1][3].physical3D(ccVector<3>(NAN, 0.0, 0.0));
    std::vector<std::vector<ccCrspPairWeighted>> negativePlates = world.plates;
    negativePlates[0][2].weight(-1.0);
    const std::vector<ccXform<3>> shortXforms(world.plateXforms.begin(),
                                              world.plateXforms.end() - 1);
    std::vector<ccXform<3>> nanXforms = world.plateXforms;
    nanXforms[1] = ccXform<3>(nanXforms[1].matrix(), ccVector<3>(0.0, NAN, 0.0));

    using Entry = std::function<void(Model, const std::vector<ccWeightedCorrespondence2D3D>&,
                                     const std::vector<std::vector<ccCrspPairWeighted>>&,
                                     const std::vector<ccXform<3>>&, ccCameraCalibrationParams&)>;
    // Wraps the three functions in one signature. The starting transform T is captured and valid
    // throughout, so it is never the cause of a rejection.
    const std::vector<Entry> entries = {
        [](Model model, const auto& V, const auto& plates, const auto& xforms, auto& out) {
            cfComputeCalibrationSingleCamera_internal(model, V, plates, xforms, out);
        },
        [&](Model model, const auto& V, const auto& plates, const auto& xforms, auto& out) {
            cfComputeCalibrationSingleCamera_internal(model, T, V, plates, xforms, out);
        },
        [&](Model model, const auto& V, const auto& plates, const auto& xforms, auto& out) {
            cfComputeCalibrationUniformScaleZeroSkewSingleCamera_internal(model, T, V, plates,
                                                                          xforms, out);
        },
    };
    // The vectors are held by reference and must outlive the table. The empty list is a named
    // variable for that reason: a temporary written into the table would be gone once the table is
    // built.
    struct Case {
        const char* name;
        Model model;
        const std::vector<ccWeightedCorrespondence2D3D>& V;
        const std::vector<std::vector<ccCrspPairWeighted>>& plates;
        const std::vector<ccXform<3>>& xforms;
        const wchar_t* message;
    };
    const std::vector<ccWeightedCorrespondence2D3D> empty;
    // Each row spoils one argument and keeps the others valid, so the message shows which check
    // fired.
    const std::vector<Case> cases = {
        {"empty", m, empty, world.plates, world.plateXforms, L"correspondences.size() < 6"},
        {"five", m, fewer, world.plates, world.plateXforms, L"correspondences.size() < 6"},
        {"NaN image", m, nanImage, world.plates, world.plateXforms,
         L"correspondences contain a non-finite value"},
        {"infinite world", m, infWorld, world.plates, world.plateXforms,
         L"correspondences contain a non-finite value"},
        {"NaN weight", m, nanWeight, world.plates, world.plateXforms,
         L"correspondences contain a non-finite value"},
        {"negative weight", m, negativeWeight, world.plates, world.plateXforms,
         L"correspondences contain a negative weight"},
        {"NaN plate point", m, world.V, nanPlates, world.plateXforms,
         L"plates contain a non-finite value"},
        {"negative plate weight", m, world.V, negativePlates, world.plateXforms,
         L"plates contain a negative weight"},
        {"missing plate transform", m, world.V, world.plates, shortXforms,
         L"plateXforms.size() < plates.size()"},
        {"NaN plate transform", m, world.V, world.plates, nanXforms,
         L"plateXforms contain a non-finite value"},
        {"model outside the seven", static_cast<Model>(8), world.V, world.plates, world.plateXforms,
         L"invalid distortion model"},
    };
    for (const Entry& entry : entries) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ccCameraCalibrationParams out;
            out.cameraPoseInverse(cc3QuaternionXform(cc3Quaternion(), ccVector<3>(1.0, 2.0, 3.0)));
            const ccCameraCalibrationParams before = out;
            try {
                entry(c.model, c.V, c.plates, c.xforms, out);
                ADD_FAILURE() << "no exception";
            } catch (const ccInvariantFailure& e) {
                EXPECT_EQ(e.message(), c.message);
            }
            // Placed after the try block, so it also runs when an exception was thrown: a rejected
            // call must leave the marked pose in place.
            expectIdentical(out, before);
        }
    }
}

}  // namespace

#include "ccal/singlecam/distortion_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "ccal/singlecam/pipelines.h"

namespace {

using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

// A scripted refinement: it records each candidate's first parameter and returns a calibration
// whose RMS error over the one-point subset below is what the script says.
struct Script {
    std::vector<double> starts;  // the first parameter of each candidate, in call order
    std::function<double(double start)> error = [](double) { return 0.0; };
    std::function<double(double start)> resultParam = [](double start) { return start; };
};
Script* script = nullptr;

void scriptedRefine(const std::vector<ccWeightedCorrespondence2D3D>&,
                    const ccCameraCalibrationParams& start, ccCameraCalibrationParams& out, long,
                    ccUnstableRun) {
    const double p0 = start.physicalAtZEquals1FromImageParams().lensDistParams()[0];
    script->starts.push_back(p0);
    ccPhysicalAtZEquals1FromImageParams model = start.physicalAtZEquals1FromImageParams();
    // With an identity linear part the subset's point (0, 0) <-> (0, 0, 1) is off by -tx.
    model.cameraTranslation(ccVector<2>(-script->error(p0), 0.0));
    std::vector<double> P = model.lensDistParams();
    P[0] = script->resultParam(p0);
    model.lensDistParams(P);
    out = start;
    out.physicalAtZEquals1FromImageParams(model);
}

const std::vector<ccWeightedCorrespondence2D3D> kSubset = {
    {{ccVector<2>(0.0, 0.0), ccVector<3>(0.0, 0.0, 1.0)}, 1.0}};

ccCameraCalibrationParams base(Model m, double scale = 1.0) {
    ccPhysicalAtZEquals1FromImageParams model;
    model.distModel(m);
    model.cameraScale(ccPair<double>(scale, scale));
    ccCameraCalibrationParams p;
    p.physicalAtZEquals1FromImageParams(model);
    return p;
}

struct SearchRun {
    std::vector<double> starts;
    ccCameraCalibrationParams best;
    double eBest;
};

SearchRun search(const ccCameraCalibrationParams& from, const ccDistortionSearchRules& rules,
                 Script s, double threshold = 1.0, double eBest = 10.0) {
    script = &s;
    SearchRun run;
    run.best = from;
    run.eBest = eBest;
    cfSearchStartingDistortion(from, kSubset, threshold, rules, &scriptedRefine, run.best,
                               run.eBest);
    script = nullptr;
    run.starts = s.starts;
    return run;
}

// With an identity linear part the image area of unit area is 1: s runs from 2e-7 to 20000 times
// that, by sqrt(1.4), with both signs, the negative first.
TEST(DistortionSearch, MagnitudesGrowFromTheStartToTheBound) {
    const SearchRun run = search(base(cc2XformCalib2Defs::eRadial1Param), {}, Script{});
    const int steps =
        static_cast<int>(std::floor(std::log(20000.0) / std::log(std::sqrt(1.4)))) + 1;
    ASSERT_EQ(run.starts.size(), static_cast<std::size_t>(2 * steps));
    for (int k = 0; k < steps; ++k) {
        const double s = 2e-7 * std::pow(std::sqrt(1.4), k);
        EXPECT_NEAR(run.starts[2 * k], -s, 1e-12 * s);
        EXPECT_NEAR(run.starts[2 * k + 1], s, 1e-12 * s);
    }
    EXPECT_LE(-run.starts.front() * std::pow(std::sqrt(1.4), steps - 1), 20000.0 * 2e-7);

    // The sine-tangent and lens models search up to at least 1.0.
    const SearchRun sinTan = search(base(cc2XformCalib2Defs::eSinTan), {}, Script{});
    EXPECT_EQ(sinTan.starts.size(),
              2 * static_cast<std::size_t>(
                      std::floor(std::log(1.0 / 2e-7) / std::log(std::sqrt(1.4))) + 1));
    // The lens model's candidate is {0, 0, s, s^2, s^3}: its first parameter stays 0.
    EXPECT_EQ(search(base(cc2XformCalib2Defs::eLensDistData), {}, Script{}).starts.front(), 0.0);
}

TEST(DistortionSearch, SkipAndStopRules) {
    Script aboveForNegative;
    aboveForNegative.error = [](double start) { return start < 0.0 ? 5.0 : 0.5; };
    Script allAbove;
    allAbove.error = [](double) { return 5.0; };
    const ccCameraCalibrationParams from = base(cc2XformCalib2Defs::eRadial1Param);

    // Skipping ends a magnitude at its first candidate above the threshold.
    const SearchRun skip = search(from, {.skipAboveThreshold = true}, aboveForNegative);
    for (const double start : skip.starts) {
        EXPECT_LT(start, 0.0);
    }
    // Without it, the opposite sign is still tried and the candidate compared.
    const SearchRun noSkip = search(from, {}, aboveForNegative);
    EXPECT_EQ(noSkip.starts.size(), 2 * skip.starts.size());
    EXPECT_EQ(noSkip.eBest, 0.5);
    EXPECT_EQ(skip.eBest, 10.0);

    // Stopping ends the search after a magnitude without a candidate within the threshold.
    EXPECT_EQ(search(from, {.stopWhenNoneAccepted = true}, allAbove).starts.size(), 2u);
    EXPECT_EQ(search(from, {true, true}, allAbove).starts.size(), 1u);
    EXPECT_GT(search(from, {.stopWhenNoneAccepted = true}, aboveForNegative).starts.size(), 2u);
}

TEST(DistortionSearch, NaNCandidatesNeverWinAndFiniteOnesBeatANaNIncumbent) {
    EXPECT_FALSE(cfErrorImproves(NAN, 1.0));
    EXPECT_FALSE(cfErrorImproves(NAN, NAN));
    EXPECT_TRUE(cfErrorImproves(1.0, NAN));
    EXPECT_TRUE(cfErrorImproves(1.0, 2.0));
    EXPECT_FALSE(cfErrorImproves(2.0, 2.0));

    Script nanThenFinite;
    nanThenFinite.error = [](double start) { return start < 0.0 ? NAN : 3.0; };
    const SearchRun run =
        search(base(cc2XformCalib2Defs::eRadial1Param), {}, nanThenFinite, 1.0, NAN);
    EXPECT_EQ(run.eBest, 3.0);
}

// A result whose first parameter is above 4 s moves s to a quarter of it, for the rest of the
// search.
TEST(DistortionSearch, LargeResultsMoveTheMagnitude) {
    Script jump;
    jump.error = [](double start) { return 1.0 / (1.0 + std::abs(start)); };
    jump.resultParam = [](double start) { return start < 0.0 && start > -1e-6 ? 1e-3 : start; };
    const SearchRun run = search(base(cc2XformCalib2Defs::eRadial1Param), {}, jump);
    ASSERT_GE(run.starts.size(), 2u);
    EXPECT_EQ(run.starts[0], -2e-7);
    EXPECT_NEAR(run.starts[1], 0.25e-3, 1e-18);
    EXPECT_NEAR(run.starts[2], -0.25e-3 * std::sqrt(1.4), 1e-15);
}

// A singular linear part makes the image area infinite; the search then has no magnitude to
// grow and makes no candidate instead of looping.
TEST(DistortionSearch, DegenerateLinearPartEndsTheSearchAtOnce) {
    for (const double scale : {0.0, static_cast<double>(INFINITY)}) {
        EXPECT_TRUE(
            search(base(cc2XformCalib2Defs::eRadial1Param, scale), {}, Script{}).starts.empty());
        EXPECT_TRUE(search(base(cc2XformCalib2Defs::eSinTan, scale), {}, Script{}).starts.empty());
    }
}

// The switch restores its value when a test ends, whatever happens in it.
struct DontBreakSwitch {
    explicit DontBreakSwitch(bool value) {
        cfCalibrationDontBreakIfThisErrorLessThanTwiceCoarseError(value);
    }
    ~DontBreakSwitch() { cfCalibrationDontBreakIfThisErrorLessThanTwiceCoarseError(false); }
};

TEST(DistortionSearch, RulesOfEachCaller) {
    const std::vector<Model> models = {
        cc2XformCalib2Defs::eSinTan,         cc2XformCalib2Defs::eLensDistData,
        cc2XformCalib2Defs::eNoDistortion,   cc2XformCalib2Defs::eRadial1Param,
        cc2XformCalib2Defs::eRadialXY2Param, cc2XformCalib2Defs::eRadial2ParamProjection,
        cc2XformCalib2Defs::eRadial2Param};
    for (const Model m : models) {
        SCOPED_TRACE(static_cast<int>(m));
        const bool radial1 = m == cc2XformCalib2Defs::eRadial1Param;
        const bool radial = m == cc2XformCalib2Defs::eRadial1Param ||
                            m == cc2XformCalib2Defs::eRadialXY2Param ||
                            m == cc2XformCalib2Defs::eRadial2ParamProjection ||
                            m == cc2XformCalib2Defs::eRadial2Param;
        const ccDistortionSearchRules coarse =
            cfDistortionSearchRules(m, ccSearchCaller::eFromCoarse);
        EXPECT_EQ(coarse.skipAboveThreshold, radial);
        EXPECT_EQ(coarse.stopWhenNoneAccepted, radial1 || m == cc2XformCalib2Defs::eRadialXY2Param);
        for (const bool dontBreak : {false, true}) {
            const DontBreakSwitch setting(dontBreak);
            const ccDistortionSearchRules fromT =
                cfDistortionSearchRules(m, ccSearchCaller::eFromTransform);
            EXPECT_EQ(fromT.skipAboveThreshold, radial1 && !dontBreak);
            EXPECT_EQ(fromT.stopWhenNoneAccepted, radial1);
            const ccDistortionSearchRules uniform =
                cfDistortionSearchRules(m, ccSearchCaller::eUniformFromTransform);
            EXPECT_EQ(uniform.skipAboveThreshold, radial1);
            EXPECT_EQ(uniform.stopWhenNoneAccepted, radial1);
            EXPECT_EQ(coarse.skipAboveThreshold,
                      cfDistortionSearchRules(m, ccSearchCaller::eFromCoarse).skipAboveThreshold);
        }
    }
}

}  // namespace

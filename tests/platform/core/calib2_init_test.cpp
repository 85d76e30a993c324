// Planar multi-view calibration against known cameras and plates.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/core/calib2.h"
#include "support/planar_views.h"
#include "support/synthetic_camera.h"

namespace {

using cctest::PlateShape;
using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

struct ExactCase {
    Model model;
    int views;
    PlateShape shape;
};

std::string describe(const ExactCase& c) {
    return "model " + std::to_string(static_cast<int>(c.model)) + ", " + std::to_string(c.views) +
           " views, shape " + std::to_string(static_cast<int>(c.shape));
}

// Exact images of a camera we know: the calibration gives its mapping back to 1e-6 px and the
// pose of view 0 to 1e-8, whatever the model, the number of views and the plate's shape.
TEST(Calib2Init, ExactViewsGiveTheCameraBack) {
    const std::vector<ExactCase> cases = {
        {cc2XformCalib2Defs::eSin1Param, 5, PlateShape::eFlat},
        {cc2XformCalib2Defs::eSinTan, 5, PlateShape::eFlat},
        {cc2XformCalib2Defs::eLensDistData, 6, PlateShape::eFlat},
        {cc2XformCalib2Defs::eNoDistortion, 3, PlateShape::eFlat},
        {cc2XformCalib2Defs::eRadial1Param, 3, PlateShape::eFlat},
        {cc2XformCalib2Defs::eRadial1Param, 20, PlateShape::eFlat},
        {cc2XformCalib2Defs::eRadialXY2Param, 4, PlateShape::eFlat},
        {cc2XformCalib2Defs::eRadial2ParamProjection, 5, PlateShape::eFlat},
        {cc2XformCalib2Defs::eRadial2Param, 5, PlateShape::eFlat},
        {cc2XformCalib2Defs::eRadial1Param, 4, PlateShape::eRaised},
        {cc2XformCalib2Defs::eSinTan, 4, PlateShape::eRaised},
        {cc2XformCalib2Defs::eRadial2Param, 3, PlateShape::eStepped},
        {cc2XformCalib2Defs::eSinTan, 1, PlateShape::eStepped},  // one non-planar view suffices
    };
    for (const ExactCase& c : cases) {
        const cctest::PlanarScene scene =
            cctest::makePlanarScene(cctest::makeCamera(c.model), c.views, c.shape);
        cc2XformCalib2 cal;
        std::vector<double> err;
        std::vector<double> aux;
        cal.init(scene.views, err, aux, c.model);
        EXPECT_EQ(cal.intrinsicParams().distortionModel(), c.model) << describe(c);
        EXPECT_LT(cctest::mappingErrorPx(cal.intrinsicParams(), scene.camera), 1e-6) << describe(c);
        EXPECT_LT(cctest::poseError(cal.extrinsicXform(), scene.poses[0]), 1e-8) << describe(c);
        ASSERT_EQ(err.size(), scene.views.size()) << describe(c);
        ASSERT_EQ(aux.size(), scene.views.size()) << describe(c);
        for (size_t v = 0; v < err.size(); ++v) {
            EXPECT_LT(err[v], 1e-7) << describe(c);
            EXPECT_LE(err[v], aux[v] + 1e-15) << describe(c);  // the RMS never exceeds the maximum
        }
    }
}

// Two views fix all but the skew, which comes back zero; one view fixes only a common focal
// length, with the principal point at the centre of the image points.
TEST(Calib2Init, FewViewsFixTheIntrinsicsTheyCannotDetermine) {
    cctest::SyntheticCamera camera = cctest::makeCamera(cc2XformCalib2Defs::eRadial1Param);
    camera.skew = 0.0;
    const cctest::PlanarScene two = cctest::makePlanarScene(camera, 2, PlateShape::eFlat);
    cc2XformCalib2 cal;
    std::vector<double> err;
    std::vector<double> aux;
    cal.init(two.views, err, aux, cc2XformCalib2Defs::eRadial1Param);
    EXPECT_EQ(cal.intrinsicParams().skew(), 0.0);
    EXPECT_LT(cctest::mappingErrorPx(cal.intrinsicParams(), camera), 1e-6);

    camera.fy = camera.fx;
    camera.model = cc2XformCalib2Defs::eNoDistortion;
    camera.coefficients.clear();
    cctest::PlanarScene one;
    one.camera = camera;
    one.poses = {cctest::makePlatePose(650.0, 0.35, -0.2)};
    one.views = {cctest::observePlate(camera, one.poses[0], cctest::makePlate(PlateShape::eFlat))};
    cal.init(one.views, err, aux, cc2XformCalib2Defs::eNoDistortion);
    double lo[2] = {1e300, 1e300};
    double hi[2] = {-1e300, -1e300};
    for (const ccCrspPairWeighted& c : one.views[0]) {
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min(lo[k], c.image()[k]);
            hi[k] = std::max(hi[k], c.image()[k]);
        }
    }
    const ccCalib2ParamsIntrinsic fitted = cal.intrinsicParams();
    EXPECT_EQ(fitted.skew(), 0.0);
    EXPECT_EQ(fitted.scale().x(), fitted.scale().y());
    EXPECT_NEAR(fitted.translation().x(), 0.5 * (lo[0] + hi[0]), 1e-9);
    EXPECT_NEAR(fitted.translation().y(), 0.5 * (lo[1] + hi[1]), 1e-9);
    // The principal point is off by tens of pixels, so the focal length is only close.
    EXPECT_NEAR(fitted.scale().x() / camera.fx, 1.0, 0.1);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_LT(err[0], 2.0);
}

// d distorted / d undistorted radius at the axis.
double axisSlope(const ccCalib2ParamsIntrinsic& intrinsic) {
    const std::vector<double> D = intrinsic.distortionParams();
    switch (intrinsic.distortionModel()) {
        case cc2XformCalib2Defs::eSinTan:
            return D[0] / D[1] + D[2] / D[3];
        case cc2XformCalib2Defs::eSin1Param:
            return 1.0 / D[0];
        default:
            return 1.0;
    }
}

// Parallel plates (plates that only turn about their normal and move, like the levels of
// stepped plates that stay parallel to a floor) fix no more than one view: the calibration takes
// the one-view freedom instead of an arbitrary one of the many that fit.
TEST(Calib2Init, ParallelPlatesCountAsOneView) {
    const cctest::SyntheticCamera camera = cctest::makeCamera(cc2XformCalib2Defs::eRadial2Param);
    std::vector<std::vector<ccCrspPairWeighted>> views;
    for (int k = 0; k < 5; ++k) {
        const ccXform<3> pose = cctest::makePlatePose(650.0 + 30.0 * k, 0.3, -0.2, 0.5 * k,
                                                      ccVector<2>(15.0 * k, -10.0 * k));
        views.push_back(cctest::observePlate(camera, pose, cctest::makePlate(PlateShape::eFlat)));
    }
    cc2XformCalib2 cal;
    std::vector<double> err;
    std::vector<double> aux;
    cal.init(views, err, aux, cc2XformCalib2Defs::eRadial2Param);
    const ccCalib2ParamsIntrinsic fitted = cal.intrinsicParams();
    EXPECT_EQ(fitted.skew(), 0.0);
    EXPECT_EQ(fitted.scale().x(), fitted.scale().y());
    double lo[2] = {1e300, 1e300};
    double hi[2] = {-1e300, -1e300};
    for (const auto& view : views) {
        for (const ccCrspPairWeighted& c : view) {
            for (int k = 0; k < 2; ++k) {
                lo[k] = std::min(lo[k], c.image()[k]);
                hi[k] = std::max(hi[k], c.image()[k]);
            }
        }
    }
    EXPECT_NEAR(fitted.translation().x(), 0.5 * (lo[0] + hi[0]), 1e-9);
    EXPECT_NEAR(fitted.translation().y(), 0.5 * (lo[1] + hi[1]), 1e-9);
}

// 0.1 px of noise: the RMS sits at the noise floor and the focal length within 0.1 %.
TEST(Calib2Init, NoisyViewsReachTheNoiseFloor) {
    const double sigma = 0.1;
    for (Model model : {cc2XformCalib2Defs::eRadial1Param, cc2XformCalib2Defs::eSinTan,
                        cc2XformCalib2Defs::eRadial2Param}) {
        const cctest::PlanarScene scene =
            cctest::makePlanarScene(cctest::makeCamera(model), 12, PlateShape::eFlat, sigma, 7);
        cc2XformCalib2 cal;
        std::vector<double> err;
        std::vector<double> aux;
        cal.init(scene.views, err, aux, model);
        double sum = 0.0;
        size_t n = 0;
        for (size_t v = 0; v < err.size(); ++v) {
            sum += err[v] * err[v] * static_cast<double>(scene.views[v].size());
            n += scene.views[v].size();
        }
        // Two residuals per point; p = intrinsics + distortion + 6 per view.
        const double p = 5.0 + cc2XformCalib2Defs::paramArraySize(model) + 6.0 * err.size();
        const double floor = sigma * std::sqrt(2.0) * std::sqrt(1.0 - p / (2.0 * n));
        EXPECT_NEAR(std::sqrt(sum / n), floor, 0.05 * floor) << "model " << model;
        // The focal lengths at the axis: the sine-tangent model's slope there is a/b + c/d,
        // which the fit holds at 1 and the true camera need not.
        const double fitted = axisSlope(cal.intrinsicParams());
        const double truth = axisSlope(scene.camera.intrinsic());
        EXPECT_NEAR(cal.intrinsicParams().scale().x() * fitted / (scene.camera.fx * truth), 1.0,
                    1e-3)
            << "model " << model;
        EXPECT_NEAR(cal.intrinsicParams().scale().y() * fitted / (scene.camera.fy * truth), 1.0,
                    1e-3)
            << "model " << model;
        EXPECT_LT(cctest::mappingErrorPx(cal.intrinsicParams(), scene.camera, 150.0), 0.5)
            << "model " << model;
    }
}

// A correspondence of weight 0 takes no part, however wrong it is.
TEST(Calib2Init, ZeroWeightsAreIgnored) {
    cctest::PlanarScene scene = cctest::makePlanarScene(
        cctest::makeCamera(cc2XformCalib2Defs::eRadial1Param), 4, PlateShape::eFlat);
    scene.views[1].emplace_back(ccVector<2>(5.0, 5.0), ccVector<3>(1e3, -1e3, 7.0), 0.0);
    cc2XformCalib2 cal;
    std::vector<double> err;
    std::vector<double> aux;
    cal.init(scene.views, err, aux, cc2XformCalib2Defs::eRadial1Param);
    EXPECT_LT(cctest::mappingErrorPx(cal.intrinsicParams(), scene.camera), 1e-6);
    EXPECT_LT(aux[1], 1e-6);
}

// Views that determine no calibration fail with the one status the callers tolerate; malformed
// input fails as such. Neither touches the outputs.
TEST(Calib2Init, FailuresLeaveTheOutputsAlone) {
    const cctest::PlanarScene scene = cctest::makePlanarScene(
        cctest::makeCamera(cc2XformCalib2Defs::eRadial1Param), 3, PlateShape::eFlat);
    std::vector<ccCrspPairWeighted> three(scene.views[0].begin(), scene.views[0].begin() + 3);
    std::vector<ccCrspPairWeighted> line;
    for (const ccCrspPairWeighted& c : scene.views[0]) {
        if (c.physical3D().y() == scene.views[0][0].physical3D().y()) {
            line.push_back(c);
        }
    }
    ASSERT_GE(line.size(), 6u);
    std::vector<ccCrspPairWeighted> nan = scene.views[1];
    nan[4].image(ccVector<2>(std::nan(""), 1.0));
    std::vector<ccCrspPairWeighted> negative = scene.views[1];
    negative[2].weight(-1.0);

    struct Case {
        const char* name;
        std::vector<std::vector<ccCrspPairWeighted>> views;
        Model model;
        bool cannotCalibrate;  // else malformed input
    };
    const std::vector<Case> cases = {
        {"no view", {}, cc2XformCalib2Defs::eRadial1Param, true},
        {"one view of 3 points", {three}, cc2XformCalib2Defs::eRadial1Param, true},
        {"a view of 3 points among good ones",
         {scene.views[0], scene.views[1], three},
         cc2XformCalib2Defs::eRadial1Param,
         true},
        {"collinear points", {line}, cc2XformCalib2Defs::eRadial1Param, true},
        {"a collinear view among good ones",
         {scene.views[0], line, scene.views[2]},
         cc2XformCalib2Defs::eSinTan,
         true},
        {"non-finite image point", {scene.views[0], nan}, cc2XformCalib2Defs::eRadial1Param, false},
        {"negative weight", {scene.views[0], negative}, cc2XformCalib2Defs::eRadial1Param, false},
        {"telecentric model", scene.views, cc2XformCalib2Defs::eTelecentric, false},
        {"model without meaning", scene.views, static_cast<Model>(3), false},
    };
    for (const Case& c : cases) {
        cc2XformCalib2 cal;
        const cc2XformCalib2 before = cal;
        std::vector<double> err = {42.0};
        std::vector<double> aux = {43.0};
        try {
            cal.init(c.views, err, aux, c.model);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const ccUnknownError& e) {
            EXPECT_TRUE(c.cannotCalibrate) << c.name;
            EXPECT_EQ(e.message(), L"ccUnknownError: Internal error code: 0x80000584") << c.name;
        } catch (const ccInvariantFailure&) {
            EXPECT_FALSE(c.cannotCalibrate) << c.name;
        }
        EXPECT_TRUE(cal == before) << c.name;
        EXPECT_EQ(err, std::vector<double>{42.0}) << c.name;
        EXPECT_EQ(aux, std::vector<double>{43.0}) << c.name;
    }
}

// Moves `count` points of a view, spread over the plate, by 5 to 50 px in varied directions
// (a detector's wrong matches).
void addGrossOutliers(std::vector<ccCrspPairWeighted>& view, size_t count, size_t salt) {
    for (size_t k = 0; k < count; ++k) {
        const size_t i = (37 * k + 11 + 5 * salt) % view.size();
        const double size = 5.0 + 45.0 * static_cast<double>((k + salt) % 7) / 6.0;
        const double angle = 2.399963 * static_cast<double>(k + 3 * salt);  // the golden angle
        view[i].image(view[i].image() +
                      ccVector<2>(size * std::cos(angle), size * std::sin(angle)));
    }
}

struct Calibrated {
    ccCalib2ParamsIntrinsic intrinsic;
    ccXform<3> pose;
    std::vector<double> err;
    std::vector<double> aux;
};

Calibrated calibrate(const std::vector<std::vector<ccCrspPairWeighted>>& views, Model model) {
    cc2XformCalib2 cal;
    Calibrated out;
    cal.init(views, out.err, out.aux, model);
    out.intrinsic = cal.intrinsicParams();
    out.pose = cal.extrinsicXform();
    return out;
}

// Gross outliers of 5 to 50 px (one point per view, 5 % and 10 % of every view) among 0.1 px
// of noise: the start is robust and the joint fit leaves the outliers out, so the camera comes
// back as the same points without the outliers give it. Losing up to a tenth of the points
// moves the estimate by a fraction of its own noise: the focal lengths are held to 0.5 px of
// the clean calibration (their noise here is about 0.1 px), the mapping error over the image
// (150 px inside its border) to 0.15 px above the clean one, the pose of view 0 to 5e-4 of the
// clean one (the clean pose is 4e-4 from the truth), and the per-view errors of the kept points
// to the noise.
TEST(Calib2Init, GrossOutliersLeaveTheCameraAsCleanDataGiveIt) {
    struct Case {
        Model model;
        PlateShape shape;
        int views;
        std::vector<size_t> perView;
    };
    // Flat plates (homographies) and stepped plates (3x4 projections, which 10 % of outliers
    // pull so far that the plain fit's scale hides them).
    const std::vector<Case> cases = {
        {cc2XformCalib2Defs::eRadial2Param, PlateShape::eFlat, 8, {1, 5, 11}},
        {cc2XformCalib2Defs::eSinTan, PlateShape::eFlat, 8, {1, 5, 11}},
        {cc2XformCalib2Defs::eRadial2Param, PlateShape::eStepped, 6, {1, 5, 11}},
    };
    for (const Case& c : cases) {
        const cctest::PlanarScene scene =
            cctest::makePlanarScene(cctest::makeCamera(c.model), c.views, c.shape, 0.1, 11);
        const Calibrated clean = calibrate(scene.views, c.model);
        const double cleanMapping = cctest::mappingErrorPx(clean.intrinsic, scene.camera, 150.0);
        ASSERT_LT(cleanMapping, 0.6);
        for (size_t perView : c.perView) {
            const std::string what = "model " + std::to_string(static_cast<int>(c.model)) +
                                     ", shape " + std::to_string(static_cast<int>(c.shape)) + ", " +
                                     std::to_string(perView) + " outliers per view";
            std::vector<std::vector<ccCrspPairWeighted>> views = scene.views;
            for (size_t v = 0; v < views.size(); ++v) {
                addGrossOutliers(views[v], perView, v);
            }
            const Calibrated result = calibrate(views, c.model);
            EXPECT_LT(cctest::mappingErrorPx(result.intrinsic, scene.camera, 150.0),
                      cleanMapping + 0.15)
                << what;
            EXPECT_NEAR(result.intrinsic.scale().x(), clean.intrinsic.scale().x(), 0.5) << what;
            EXPECT_NEAR(result.intrinsic.scale().y(), clean.intrinsic.scale().y(), 0.5) << what;
            EXPECT_LT(cctest::poseError(result.pose, clean.pose), 5e-4) << what;
            for (double e : result.err) {
                EXPECT_LT(e, 0.2) << what;
            }
        }
    }
}

// A corner matched to a point 1000 px away in one view of three: the plain start fails with
// the status the callers tolerate (0x80000584); the robust start calibrates the camera as the
// clean views do (focal lengths within 0.5 px and the mapping within 0.15 px, as above).
TEST(Calib2Init, OneWrongMatchNoLongerFailsTheCalibration) {
    const Model model = cc2XformCalib2Defs::eRadial2Param;
    cctest::PlanarScene scene =
        cctest::makePlanarScene(cctest::makeCamera(model), 3, PlateShape::eFlat, 0.1, 3);
    const Calibrated clean = calibrate(scene.views, model);
    ccCrspPairWeighted& wrong = scene.views[1][0];
    wrong.image(wrong.image() + ccVector<2>(1000.0, 0.0));
    const Calibrated result = calibrate(scene.views, model);
    EXPECT_NEAR(result.intrinsic.scale().x(), clean.intrinsic.scale().x(), 0.5);
    EXPECT_NEAR(result.intrinsic.scale().y(), clean.intrinsic.scale().y(), 0.5);
    EXPECT_LT(cctest::mappingErrorPx(result.intrinsic, scene.camera, 150.0),
              cctest::mappingErrorPx(clean.intrinsic, scene.camera, 150.0) + 0.15);
    EXPECT_LT(result.err[1], 0.2);
}

// The same input gives the same calibration, bit for bit, on every run.
TEST(Calib2Init, RobustStartIsDeterministic) {
    const Model model = cc2XformCalib2Defs::eRadial2Param;
    cctest::PlanarScene scene =
        cctest::makePlanarScene(cctest::makeCamera(model), 5, PlateShape::eFlat, 0.1, 5);
    for (size_t v = 0; v < scene.views.size(); ++v) {
        addGrossOutliers(scene.views[v], 11, v);
    }
    const Calibrated first = calibrate(scene.views, model);
    const Calibrated second = calibrate(scene.views, model);
    EXPECT_TRUE(first.intrinsic == second.intrinsic);
    EXPECT_EQ(first.err, second.err);
    EXPECT_EQ(first.aux, second.aux);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(first.pose.translation()[r], second.pose.translation()[r]);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(first.pose.matrix()(r, c), second.pose.matrix()(r, c));
        }
    }
}

// A stop request ends the calibration with the cancellation, and nothing is written.
TEST(Calib2Init, StopsOnRequest) {
    const cctest::PlanarScene scene = cctest::makePlanarScene(
        cctest::makeCamera(cc2XformCalib2Defs::eRadial1Param), 3, PlateShape::eFlat);
    cc2XformCalib2 cal;
    std::vector<double> err;
    std::vector<double> aux;
    csys_attention_request();
    EXPECT_THROW(cal.init(scene.views, err, aux, cc2XformCalib2Defs::eRadial1Param),
                 ccOperationCancelled);
    csys_attention_clear();
    EXPECT_TRUE(err.empty());
    EXPECT_TRUE(cal == cc2XformCalib2());
}

}  // namespace

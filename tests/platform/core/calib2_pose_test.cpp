// The pose of one view under a known calibration.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/base/exception.h"
#include "platform/core/calib2.h"
#include "support/planar_views.h"
#include "support/synthetic_camera.h"

namespace {

using cctest::PlateShape;
using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

// These tests fix the camera's intrinsics and check the pose that cc2XformCalib2 then fits to a
// single view. Each starts from a synthetic camera and a known plate pose, lets observePlate make
// the correspondences, and compares the fitted pose with the known one through poseError, or
// expects an exception. The calibration object is built straight from the camera's own intrinsics
// with a default extrinsic, so no calibration error enters the comparison. It must be initialised
// before a pose is requested, and the truth reaches the fit only through the view's points.
cc2XformCalib2 calibrationOf(const cctest::SyntheticCamera& camera) {
    cc2XformCalib2 cal;
    cal.init(camera.intrinsic(), ccCalib2ParamsExtrinsic());
    return cal;
}

// The weighted squared pixel error of a pose under the true camera.
double squaredError(const cctest::SyntheticCamera& camera, const ccXform<3>& pose,
                    const std::vector<ccCrspPairWeighted>& view) {
    // The sum is not divided by the weights or the point count, so two results compare only over
    // the same view. A point off by (3, 4) px with weight 0.25 adds 0.25 * 25 = 6.25.
    double sum = 0.0;
    for (const ccCrspPairWeighted& c : view) {
        sum += c.weight() * (camera.project(pose, c.physical3D()) - c.image()).squaredLength();
    }
    return sum;
}

// Exact images give the pose back for every model and plate shape, from a plate at z = 0 to a
// stepped plate, and from a handful of points.
TEST(Calib2ExtrinsicXform, ExactViewsGiveThePoseBack) {
    struct Case {
        Model model;
        PlateShape shape;
        size_t keep;  // the first `keep` points only (0: all; 4: four points around the centre)
    };
    const std::vector<Case> cases = {
        {cc2XformCalib2Defs::eNoDistortion, PlateShape::eFlat, 0},
        {cc2XformCalib2Defs::eRadial1Param, PlateShape::eFlat, 0},
        {cc2XformCalib2Defs::eSinTan, PlateShape::eRaised, 0},
        {cc2XformCalib2Defs::eLensDistData, PlateShape::eStepped, 0},
        {cc2XformCalib2Defs::eRadialXY2Param, PlateShape::eFlat, 0},
        {cc2XformCalib2Defs::eRadial2ParamProjection, PlateShape::eStepped, 0},
        {cc2XformCalib2Defs::eSin1Param, PlateShape::eFlat, 0},
        {cc2XformCalib2Defs::eRadial2Param, PlateShape::eFlat, 4},      // four points
        {cc2XformCalib2Defs::eRadial2Param, PlateShape::eStepped, 30},  // two rows, two levels
    };
    const std::vector<ccXform<3>> poses = cctest::makePlatePoses(3, 650.0);
    for (const Case& c : cases) {
        const cctest::SyntheticCamera camera = cctest::makeCamera(c.model);
        const cc2XformCalib2 cal = calibrationOf(camera);
        for (const ccXform<3>& truth : poses) {
            std::vector<ccCrspPairWeighted> view =
                cctest::observePlate(camera, truth, cctest::makePlate(c.shape));
            // Four is a selector here, not a prefix length: the first four points of the view
            // could lie on one row, and collinear points fix no pose.
            if (c.keep == 4) {
                std::vector<ccCrspPairWeighted> corners;
                for (const ccCrspPairWeighted& p : view) {
                    // Exact comparison works only while the plate has points at precisely these
                    // coordinates; the count check below stops the test if the plate's grid
                    // changes.
                    if (std::abs(p.physical3D().x()) == 175.0 &&
                        std::abs(p.physical3D().y()) == 100.0) {
                        corners.push_back(p);
                    }
                }
                ASSERT_EQ(corners.size(), 4u);
                view = corners;
            } else if (c.keep > 0) {
                view.resize(c.keep);
            }
            const ccXform<3> fitted = cal.extrinsicXform(view);
            EXPECT_LT(cctest::poseError(fitted, truth), 1e-9)
                << "model " << c.model << ", shape " << static_cast<int>(c.shape);
        }
    }
}

// With noise the fitted pose is the least-squares one: no worse than the true pose, and close.
TEST(Calib2ExtrinsicXform, NoisyViewsGiveTheLeastSquaresPose) {
    for (PlateShape shape : {PlateShape::eFlat, PlateShape::eStepped}) {
        const cctest::SyntheticCamera camera =
            cctest::makeCamera(cc2XformCalib2Defs::eRadial1Param);
        const cc2XformCalib2 cal = calibrationOf(camera);
        // Created once per shape and shared by its four views, so the views do not each restart
        // the noise from the same state.
        cctest::GaussianNoise noise(3);
        for (const ccXform<3>& truth : cctest::makePlatePoses(4, 650.0)) {
            const std::vector<ccCrspPairWeighted> view =
                cctest::observePlate(camera, truth, cctest::makePlate(shape), 0.1, &noise);
            const ccXform<3> fitted = cal.extrinsicXform(view);
            // The true pose is one candidate of the minimisation, so the minimum cannot cost more.
            // The margin is small: six fitted parameters at 0.1 px noise lower the sum by about 6
            // * 0.01 = 0.06 px², so a fit that stops early can fail here.
            EXPECT_LE(squaredError(camera, fitted, view), squaredError(camera, truth, view));
            EXPECT_LT(cctest::poseError(fitted, truth), 1e-3);
        }
    }
}

// Weights count: a gross outlier of weight 0 changes nothing, a down-weighted one little.
TEST(Calib2ExtrinsicXform, HonoursTheWeights) {
    const cctest::SyntheticCamera camera = cctest::makeCamera(cc2XformCalib2Defs::eRadial1Param);
    const cc2XformCalib2 cal = calibrationOf(camera);
    const ccXform<3> truth = cctest::makePlatePoses(1, 650.0)[0];
    std::vector<ccCrspPairWeighted> view =
        cctest::observePlate(camera, truth, cctest::makePlate(PlateShape::eFlat));
    // The shift is 100 px long and stays in place for the rest of the test; only the weight of
    // this point changes between the fits.
    view[10].image(view[10].image() + ccVector<2>(80.0, -60.0));
    view[10].weight(0.0);
    EXPECT_LT(cctest::poseError(cal.extrinsicXform(view), truth), 1e-9);
    view[10].weight(1.0);
    // This error is the yardstick for the last check, so the outlier has to pull the pose at full
    // weight. A fit that discarded outliers by itself would leave almost nothing to compare
    // against.
    const double unweighted = cctest::poseError(cal.extrinsicXform(view), truth);
    view[10].weight(1e-4);
    // For small weights the pull on the pose grows roughly in proportion to the weight, so about
    // 1e-4 of the full error is expected and the bound leaves a factor of ten.
    EXPECT_LT(cctest::poseError(cal.extrinsicXform(view), truth), 1e-3 * unweighted);
}

// The planar form takes (image, plate (x, y)) pairs at z = 0 and gives the same pose.
TEST(Calib2ExtrinsicParams, IsThePoseOfThePlanarView) {
    const cctest::SyntheticCamera camera = cctest::makeCamera(cc2XformCalib2Defs::eSinTan);
    const cc2XformCalib2 cal = calibrationOf(camera);
    const ccXform<3> truth = cctest::makePlatePoses(2, 650.0)[1];
    const std::vector<ccCrspPairWeighted> view =
        cctest::observePlate(camera, truth, cctest::makePlate(PlateShape::eFlat));
    const ccCalib2ParamsExtrinsic pose = cal.extrinsicParams(cctest::toPlanarPairs(view));
    EXPECT_LT(cctest::poseError(pose.xform(), truth), 1e-9);
}

// Fits that are impossible raise a ccException.
TEST(Calib2ExtrinsicXform, RejectsViewsThatDetermineNoPose) {
    const cctest::SyntheticCamera camera = cctest::makeCamera(cc2XformCalib2Defs::eRadial1Param);
    const cc2XformCalib2 cal = calibrationOf(camera);
    const ccXform<3> truth = cctest::makePlatePoses(1, 650.0)[0];
    const std::vector<ccCrspPairWeighted> view =
        cctest::observePlate(camera, truth, cctest::makePlate(PlateShape::eFlat));
    std::vector<ccCrspPairWeighted> line;
    for (const ccCrspPairWeighted& c : view) {
        // The plate is flat, so points that share the first point's y form one straight row, which
        // leaves the rotation about that row open.
        if (c.physical3D().y() == view[0].physical3D().y()) {
            line.push_back(c);
        }
    }
    std::vector<ccCrspPairWeighted> mostlyUnweighted = view;
    // The view keeps its full size but only points 0 to 2 carry weight, so a check on the number
    // of points alone would let it through. Three points can fit up to four poses.
    for (size_t j = 3; j < mostlyUnweighted.size(); ++j) {
        mostlyUnweighted[j].weight(0.0);
    }
    std::vector<ccCrspPairWeighted> nan = view;
    nan[3].physical3D(ccVector<3>(std::nan(""), 0.0, 0.0));
    std::vector<ccCrspPairWeighted> negative = view;
    negative[3].weight(-2.0);

    struct Case {
        const char* name;
        std::vector<ccCrspPairWeighted> view;
    };
    const std::vector<Case> cases = {
        {"empty", {}},       {"three points", {view[0], view[1], view[2]}},
        {"collinear", line}, {"three points with weight", mostlyUnweighted},
        {"non-finite", nan}, {"negative weight", negative},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(cal.extrinsicXform(c.view), ccException) << c.name;
    }
    EXPECT_THROW(cal.extrinsicParams({}), ccException);

    cc2XformCalib2 telecentric;
    // Initialised outside the expectation, so an exception from init fails the test instead of
    // satisfying it. The view passed next is the unmodified one, which leaves the camera model as
    // the reason for the rejection.
    telecentric.init(cctest::makeCamera(cc2XformCalib2Defs::eTelecentric).intrinsic(),
                     ccCalib2ParamsExtrinsic());
    EXPECT_THROW(telecentric.extrinsicXform(view), ccException);
}

}  // namespace

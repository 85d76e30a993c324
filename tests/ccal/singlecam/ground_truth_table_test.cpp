#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ccal/camera_calibration_params.h"
#include "ccal/single_camera.h"
#include "solver_fixture.h"

// Exact data from every distortion model, with coefficients of several magnitudes and both
// signs: the refinement from a start about 10 px off (1 % in the scales, the principal point,
// the coefficients and the pose), the pipeline without a start and the pipeline from a starting
// transform that far off recover the mapping to 1e-6 px over the whole image. The pipeline rows of
// the two models refined in the ray-space error (eRadial1Param, eRadialXY2Param), whose distortion
// search takes seconds, run with CCAL_LONG_TESTS=1.
namespace {

using namespace cctest;

struct Case {
    Model model;
    std::vector<double> coefficients;  // empty: makeCamera's
};

const Case kCases[] = {
    {cc2XformCalib2Defs::eSinTan, {}},
    {cc2XformCalib2Defs::eSinTan, {0.3, 0.8, 0.7, 1.0}},   // pincushion
    {cc2XformCalib2Defs::eSinTan, {0.1, 1.0, 1.2, 1.3}},   // strong barrel
    {cc2XformCalib2Defs::eSinTan, {0.2, 1.0, 0.85, 1.2}},  // mild barrel
    {cc2XformCalib2Defs::eLensDistData, {}},
    {cc2XformCalib2Defs::eLensDistData, {-1e-3, 5e-4, 0.1, -0.02, 0.002}},
    {cc2XformCalib2Defs::eLensDistData, {0.0, 0.0, -0.15, 0.03, -0.003}},
    {cc2XformCalib2Defs::eRadial2ParamProjection, {}},
    {cc2XformCalib2Defs::eRadial2ParamProjection, {0.12, -0.02}},
    {cc2XformCalib2Defs::eRadial2ParamProjection, {-0.2, 0.05}},
    {cc2XformCalib2Defs::eRadial2Param, {}},
    {cc2XformCalib2Defs::eRadial2Param, {-0.15, 0.03}},  // moderate, two coefficients
    {cc2XformCalib2Defs::eRadial2Param, {0.2, -0.05}},
    {cc2XformCalib2Defs::eRadial1Param, {}},
    {cc2XformCalib2Defs::eRadial1Param, {-0.06}},
    {cc2XformCalib2Defs::eRadialXY2Param, {}},
    {cc2XformCalib2Defs::eRadialXY2Param, {0.04, -0.02}},
    {cc2XformCalib2Defs::eNoDistortion, {}},
};

bool rayErrorModel(Model m) {
    return m == cc2XformCalib2Defs::eRadial1Param || m == cc2XformCalib2Defs::eRadialXY2Param;
}

void expectRecovered(const SingleCameraWorld& world, const ccCameraCalibrationParams& out) {
    EXPECT_LT(cfWeightedRMSImageError(world.V, out), 1e-6);
    EXPECT_LT(mappingErrorPx(out.physicalAtZEquals1FromImageParams(),
                             world.truth.physicalAtZEquals1FromImageParams(), world.camera),
              1e-6);
}

TEST(SingleCameraGroundTruth, EveryModelFromStartsTenPixelsOffAndWithoutAStart) {
    const bool longTests = std::getenv("CCAL_LONG_TESTS") != nullptr;
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message()
                     << "model " << c.model << " first coefficient "
                     << (c.coefficients.empty() ? 0.0 : c.coefficients.front()));
        SingleCameraWorldOptions options;
        options.coefficients = c.coefficients;
        const SingleCameraWorld world = makeSingleCameraWorld(c.model, options);
        {
            SCOPED_TRACE("refinement from a start 1 % off");
            const ccCameraCalibrationParams start = perturbed(world.truth, 0.01);
            ccCameraCalibrationParams out;
            cfRefineCameraCalibrationParams(world.V, start, out);
            expectRecovered(world, out);
        }
        if (longTests || !rayErrorModel(c.model)) {
            SCOPED_TRACE("pipeline");
            ccCameraCalibrationParams out;
            cfComputeCalibrationSingleCamera_internal(c.model, world.V, world.plates,
                                                      world.plateXforms, out);
            expectRecovered(world, out);
        }
        if (longTests || !rayErrorModel(c.model)) {
            SCOPED_TRACE("pipeline from a starting transform 1 % off");
            cc2XformCalib2 T;
            cfConvert(perturbed(world.truth, 0.01), T);
            ccCameraCalibrationParams out;
            cfComputeCalibrationSingleCamera_internal(c.model, T, world.V, world.plates,
                                                      world.plateXforms, out);
            expectRecovered(world, out);
        }
    }
}

}  // namespace

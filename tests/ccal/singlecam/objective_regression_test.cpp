#include <gtest/gtest.h>

#include "ccal/single_camera.h"
#include "ccal/singlecam/refine.h"
#include "solver_fixture.h"

// The refinement on small fixed problems, every model and both solvers, from a start near the
// truth and one 1 % off: the weighted squared image error (px^2) each reached, recorded from the
// solver that judged its steps by |y| (before the refinements judged them by the image error).
// A change of method must reach the same optimum (within 1e-8 relatively: the solvers minimise
// the error in normalised image coordinates, whose per-axis scales differ a little from the
// pixels') or a lower one.
namespace {

using namespace cctest;

struct Case {
    Model model;
    bool uniform;
    bool far;
    double before;
};

const Case kCases[] = {
    {cc2XformCalib2Defs::eSinTan, false, false, 9.6129211018561147},
    {cc2XformCalib2Defs::eSinTan, false, true, 9.612897275764551},
    {cc2XformCalib2Defs::eSinTan, true, false, 60.669909188142952},
    {cc2XformCalib2Defs::eSinTan, true, true, 60.671216722645845},
    {cc2XformCalib2Defs::eLensDistData, false, false, 9.5910888094415689},
    {cc2XformCalib2Defs::eLensDistData, false, true, 9.5423553554869347},
    {cc2XformCalib2Defs::eLensDistData, true, false, 67.16434418752084},
    {cc2XformCalib2Defs::eLensDistData, true, true, 65.459267747963409},
    {cc2XformCalib2Defs::eNoDistortion, false, false, 9.393196268363015},
    {cc2XformCalib2Defs::eNoDistortion, false, true, 9.3931962683659851},
    {cc2XformCalib2Defs::eNoDistortion, true, false, 65.390419039366378},
    {cc2XformCalib2Defs::eNoDistortion, true, true, 65.390419039372802},
    {cc2XformCalib2Defs::eRadial1Param, false, false, 9.6790866696067468},
    {cc2XformCalib2Defs::eRadial1Param, false, true, 9.6790866696034232},
    {cc2XformCalib2Defs::eRadial1Param, true, false, 65.468679105759648},
    {cc2XformCalib2Defs::eRadial1Param, true, true, 65.468679105763258},
    {cc2XformCalib2Defs::eRadialXY2Param, false, false, 9.6859238050778966},
    {cc2XformCalib2Defs::eRadialXY2Param, false, true, 9.6859238049356673},
    {cc2XformCalib2Defs::eRadialXY2Param, true, false, 21.028904587956394},
    {cc2XformCalib2Defs::eRadialXY2Param, true, true, 21.028904587916635},
    {cc2XformCalib2Defs::eRadial2ParamProjection, false, false, 9.6425475255410742},
    {cc2XformCalib2Defs::eRadial2ParamProjection, false, true, 9.6425475459668792},
    {cc2XformCalib2Defs::eRadial2ParamProjection, true, false, 66.240006061848035},
    {cc2XformCalib2Defs::eRadial2ParamProjection, true, true, 66.240006061841754},
    {cc2XformCalib2Defs::eRadial2Param, false, false, 9.5872725392527709},
    {cc2XformCalib2Defs::eRadial2Param, false, true, 9.5872725007896609},
    {cc2XformCalib2Defs::eRadial2Param, true, false, 65.214319871372282},
    {cc2XformCalib2Defs::eRadial2Param, true, true, 65.995127394268678},
};

double refinedError(const Case& c) {
    SingleCameraWorldOptions options;
    options.gridX = 6;
    options.gridY = 6;
    options.pitch = 60.0;
    options.noisePx = 0.2;
    options.seed = 7;
    const SingleCameraWorld world = makeSingleCameraWorld(c.model, options);
    const bool numerical = c.model == cc2XformCalib2Defs::eSinTan ||
                           c.model == cc2XformCalib2Defs::eLensDistData ||
                           c.model == cc2XformCalib2Defs::eRadial2ParamProjection ||
                           c.model == cc2XformCalib2Defs::eRadial2Param;
    const ccCameraCalibrationParams start = perturbed(world.truth, c.far       ? 0.01
                                                                   : numerical ? 0.0005
                                                                               : 0.005);
    ccCameraCalibrationParams out;
    if (c.uniform) {
        cfRefineCameraCalibrationParamsUniformScaleZeroSkewCore(world.V, start, out, 300);
    } else {
        cfRefineCameraCalibrationParamsCore(world.V, start, out, 300);
    }
    return cfWeightedSquaredImageError(world.V, out);
}

TEST(RefinementObjective, EveryModelReachesTheOptimumItReachedBeforeOrALowerOne) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "model " << c.model << (c.uniform ? " uniform" : "")
                                          << (c.far ? " far" : " near"));
        // The full sine-tangent fit has no finite optimum on these data: under the noise E keeps
        // decreasing along a curved valley towards the limit where the sine term is linear
        // (d -> infinity, a -> 0; 9.6137 px^2 after 300 iterations, 9.6123 after 10000). Both
        // methods end at the 300-iteration cap inside it, the objective-judged one 8e-5 higher.
        const bool valley = c.model == cc2XformCalib2Defs::eSinTan && !c.uniform;
        EXPECT_LE(refinedError(c), c.before * (1.0 + (valley ? 1e-4 : 1e-8)));
    }
}

}  // namespace

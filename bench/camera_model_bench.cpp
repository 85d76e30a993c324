// The intrinsic model's two directions for every distortion model, and the calibration
// transform's world -> pixel projection: each runs once per correspondence in every solver
// evaluation.
#include <benchmark/benchmark.h>

#include <vector>

#include "ccal/camera_model.h"
#include "platform/base/matrix.h"
#include "platform/core/angle_vect.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Model = Defs::ccCalib2DistortionModel;

// A camera of focal length 1000 px over a 1280 x 1024 image with realistic coefficients.
ccPhysicalAtZEquals1FromImageParams modelOf(Model m) {
    // Gives each distortion model its own coefficient list; the length and meaning of the list
    // depend on the model, so a set can't be reused for another case. The linear part and the
    // offset vector below are shared, which leaves the distortion as the only difference between
    // runs.
    std::vector<double> params;
    switch (m) {
        case Defs::eSinTan:
            params = {0.6, 1.0, 0.4, 1.1};
            break;
        case Defs::eLensDistData:
            params = {4e-4, -3e-4, -0.06, 0.008, -0.001};
            break;
        case Defs::eRadial1Param:
            params = {0.08};
            break;
        case Defs::eRadialXY2Param:
            params = {0.07, 0.10};
            break;
        case Defs::eRadial2ParamProjection:
            params = {-0.07, 0.01};
            break;
        case Defs::eRadial2Param:
            params = {0.06, 0.015};
            break;
        // eNoDistortion lands here and keeps the empty list, as would any model added to allModels
        // without a case of its own.
        default:
            break;
    }
    // Pixel to Z = 1 units: a scale of 1e-3 is the inverse of the 1000 px focal length, and the
    // offset sends pixel (640, 500) to (0, 0).
    const cc2XformLinear linear(ccMatrix<2>(1e-3, 0.0, 0.0, 1e-3), ccVector<2>(-0.64, -0.5));
    return ccPhysicalAtZEquals1FromImageParams(linear, ccVector<2>(0.004, -0.003), m, params);
}

std::vector<ccVector<2>> imagePixels() {
    std::vector<ccVector<2>> pixels;
    for (int j = 0; j < 24; ++j) {
        for (int i = 0; i < 32; ++i) {
            // Dividing by 31 and 23, one less than the counts, puts the last column at 1279 and
            // the last row at 1023, so the 768 points include the image corners.
            pixels.emplace_back(i * 1279.0 / 31, j * 1023.0 / 23);
        }
    }
    return pixels;
}

void BM_WarpPoint(benchmark::State& state) {
    const ccPhysicalAtZEquals1FromImageParams model = modelOf(static_cast<Model>(state.range(0)));
    const std::vector<ccVector<2>> pixels = imagePixels();
    for (auto _ : state) {
        for (const ccVector<2>& p : pixels) {
            benchmark::DoNotOptimize(model.warpPoint(p));
        }
    }
    // One iteration maps the whole grid, so the item count turns the time per pass into a rate per
    // point.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
}

void BM_InvWarpPoint(benchmark::State& state) {
    const ccPhysicalAtZEquals1FromImageParams model = modelOf(static_cast<Model>(state.range(0)));
    std::vector<ccVector<2>> z1;
    // The inputs come from the forward mapping of the same model, outside the timed loop, so the
    // inverse is asked only for points that real pixels map to.
    for (const ccVector<2>& p : imagePixels()) {
        z1.push_back(model.warpPoint(p));
    }
    for (auto _ : state) {
        for (const ccVector<2>& z : z1) {
            benchmark::DoNotOptimize(model.invWarpPoint(z));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(z1.size()));
}

void BM_ImageFromWorld(benchmark::State& state) {
    const ccPhysicalAtZEquals1FromImageParams model = modelOf(static_cast<Model>(state.range(0)));
    const cc2XformCalib2 cal(model.computeParamsIntrinsic(),
                             ccCalib2ParamsExtrinsic(cc3AngleVect(ccVector<3>(0.3, -0.2, 0.4)),
                                                     ccVector<3>(5, -3, 600)));
    std::vector<ccVector<3>> plate;
    for (int j = 0; j < 7; ++j) {
        for (int i = 0; i < 9; ++i) {
            // 63 points centred on the origin, x from -120 to 120 and y from -90 to 90. The
            // corners are 150 from the centre, far less than the translation of 600 along z.
            plate.emplace_back(30.0 * (i - 4), 30.0 * (j - 3), 0.0);
        }
    }
    for (auto _ : state) {
        for (const ccVector<3>& W : plate) {
            benchmark::DoNotOptimize(cal.imageFromWorld(W));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(plate.size()));
}

void allModels(benchmark::internal::Benchmark* b) {
    for (const Model m :
         {Defs::eSinTan, Defs::eLensDistData, Defs::eNoDistortion, Defs::eRadial1Param,
          Defs::eRadialXY2Param, Defs::eRadial2ParamProjection, Defs::eRadial2Param}) {
        // The enum value travels as the benchmark's integer argument, and each benchmark casts
        // state.range(0) back to Model.
        b->Arg(m);
    }
}

BENCHMARK(BM_WarpPoint)->Apply(allModels);
BENCHMARK(BM_InvWarpPoint)->Apply(allModels);
BENCHMARK(BM_ImageFromWorld)->Apply(allModels);

}  // namespace

BENCHMARK_MAIN();

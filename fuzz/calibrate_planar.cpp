// Fuzzes the telecentric and line-scan calibrations: a known world that calibrates, edited by the
// fuzzer's bytes (points, weights, poses and heights replaced by hostile numbers, duplicated,
// made collinear, cut short). Every call must succeed with finite outputs or throw a library
// exception.

#include <cstdint>
#include <vector>

#include "ccal/ccal.h"
#include "finite_outputs.h"
#include "fuzz_input.h"
#include "support/line_scan_world.h"
#include "support/telecentric_world.h"

namespace {

using ccfuzz::Input;
using ccfuzz::requireFinite;

// Built once and shared by all inputs, so fuzzTelecentric copies the views and poses before it
// edits them.
const cctest::TelecentricWorld& telecentricWorld() {
    static const cctest::TelecentricWorld world =
        cctest::makeTelecentricWorld({.poses = 3, .skew = 0.2, .grid = 4});
    return world;
}

const cctest::LineScanData& lineScanData() {
    static const cctest::LineScanData data = cctest::observeLineScanGrid(
        cctest::makeLineScanCamera(cctest::LineScanSetup{}), 200.0, 3000.0, 0.05, 3);
    return data;
}

// The number of views stays fixed during the loop, which keeps index(views.size()) valid; an edit
// may empty a view but does not remove it. Only the step after the loop shortens the list.
void editTelecentric(Input& in, std::vector<std::vector<ccCrspPairWeighted>>& views,
                     std::vector<ccXform<3>>& poses, ccCalibrateTelecentricCameraParams& params) {
    for (int edits = in.choice(6); edits > 0 && !in.empty(); --edits) {
        const size_t i = in.index(views.size());
        switch (in.choice(3)) {
            case 0:  // the points or weights of one view
                ccfuzz::edit(in, views[i]);
                break;
            case 1: {  // a pose entry
                if (i < poses.size()) {
                    ccMatrix<3> m = poses[i].matrix();
                    ccVector<3> t = poses[i].translation();
                    // One draw covers the twelve numbers of a pose: 0 to 8 are the matrix entries
                    // row by row, 9 to 11 the translation. For example, 5 gives m(1, 2) and 10
                    // gives t[1].
                    const int k = in.choice(12);
                    if (k < 9) {
                        m(k / 3, k % 3) = in.number();
                    } else {
                        t[k - 9] = in.number();
                    }
                    poses[i] = ccXform<3>(m, t);
                }
                break;
            }
            default:  // the camera height
                params.useCameraHeight(in.flag());
                // A refused height is dropped here so that the remaining edits and the calibration
                // still run. Whether the height is used is drawn separately, so a height may be
                // set but switched off.
                try {
                    params.cameraHeight(in.number());
                } catch (const ccException&) {
                }
                break;
        }
    }
    // Keeps between none and all of the views while poses keeps its length, so the calibration
    // also meets lists of different lengths.
    if (in.flag() && !views.empty()) {
        views.resize(in.index(views.size() + 1));
    }
}

void fuzzTelecentric(Input& in) {
    const cctest::TelecentricWorld& world = telecentricWorld();
    std::vector<std::vector<ccCrspPairWeighted>> views = world.views;
    std::vector<ccXform<3>> poses = world.poses;
    ccCalibrateTelecentricCameraParams params;
    editTelecentric(in, views, poses, params);
    std::vector<double> rms;
    std::vector<double> max;
    cc2XformCalib2 result;
    switch (in.choice(3)) {
        case 0: {
            // This overload takes plane points, so the edited z coordinates and weights are left
            // out and only x and y reach it.
            std::vector<std::vector<ccPair<ccVector<2>>>> planar(views.size());
            for (size_t i = 0; i < views.size(); ++i) {
                for (const ccCrspPairWeighted& c : views[i]) {
                    planar[i].emplace_back(c.image(),
                                           ccVector<2>(c.physical3D().x(), c.physical3D().y()));
                }
            }
            cfCalibrateTelecentricCamera(planar, poses, params, rms, max, result);
            break;
        }
        case 1:
            cfCalibrateTelecentricCamera(views, poses, params, rms, max, result);
            break;
        default: {
            ccCalib2ParamsIntrinsic intrinsic = world.camera.intrinsic();
            // Either the true intrinsics or a set made wholly of drawn numbers. If the constructor
            // refuses those, the exception ends this input as an allowed answer.
            if (in.flag()) {
                intrinsic = ccCalib2ParamsIntrinsic(
                    ccVector<2>(in.number(), in.number()), in.number(),
                    ccVector<2>(in.number(), in.number()), cc2XformCalib2Defs::eTelecentric, {});
            }
            cfCalibrateTelecentricCamera(views, poses, params, intrinsic, rms, max, result);
            break;
        }
    }
    requireFinite(rms, "telecentric rmsErrors");
    requireFinite(max, "telecentric maxErrors");
    requireFinite(result, "telecentric result");
}

void fuzzLineScan(Input& in) {
    const cctest::LineScanData& data = lineScanData();
    std::vector<ccVector<2>> image = data.image;
    std::vector<ccVector<2>> client = data.client;
    // Each edit touches only one of the two lists, so they can end up with different lengths or
    // with a point duplicated on one side only.
    for (int edits = in.choice(6); edits > 0 && !in.empty(); --edits) {
        ccfuzz::edit(in, in.flag() ? image : client);
    }
    ccCalibrateLineScanCameraParams params;
    if (in.flag()) {
        try {
            // The option is switched on before the distance is set, so it stays on even when the
            // setter refuses the number.
            params.useDistanceFromCameraToTarget(true);
            params.distanceFromCameraToTarget(in.number());
        } catch (const ccException&) {
        }
    }
    if (in.flag()) {
        params.calibrationYAxisAdjustmentMode(
            ccCalibrateLineScanCameraDefs::eCalibrationYAxisAdjustmentAlignToScannerMotion);
    }
    switch (in.choice(3)) {
        case 0: {
            double first = 0.0;
            double second = 0.0;
            cc2XformCalib2 result;
            cfCalibrateLineScanCamera(image, client, params, first, second, result);
            requireFinite(first, "line-scan rms");
            requireFinite(second, "line-scan max error");
            break;
        }
        case 1: {
            std::vector<ccPair<ccVector<2>>> pairs;
            // Pairs need both halves, so the longer list is cut to the shorter one. Unequal
            // lengths reach the library only through the other two cases.
            for (size_t i = 0; i < image.size() && i < client.size(); ++i) {
                pairs.emplace_back(image[i], client[i]);
            }
            double first = 0.0;
            double second = 0.0;
            cc2XformCalib2 result;
            cfCalibrateLineScanCamera(pairs, params, first, second, result);
            requireFinite(first, "line-scan rms");
            requireFinite(second, "line-scan max error");
            break;
        }
        default: {
            // Fits the transform directly, without params, and maps at most four points. The
            // results are discarded: this case looks for crashes and foreign exceptions, not for
            // finite values.
            const cc2XformLineScan fitted(image, client);
            for (size_t i = 0; i < client.size() && i < 4; ++i) {
                (void)fitted.mapPoint(client[i]);
            }
            break;
        }
    }
}

}  // namespace

// The last byte of the data decides the target: odd runs the telecentric calibration, even or
// empty input the line scan.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    try {
        if (in.flag()) {
            fuzzTelecentric(in);
        } else {
            fuzzLineScan(in);
        }
    } catch (const ccException&) {
        // A library exception is an allowed answer to any input.
    }
    return 0;
}

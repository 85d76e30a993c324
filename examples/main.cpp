// A tiny application of ccal, built against the installed package. It calibrates one camera from
// six views of a plate seen by a known camera and prints what it found beside the truth, with the
// camera as an OpenCV file. It also checks what an application relies on when it loads the shared
// library: the error classes registered at load time re-create themselves from an archive, and
// the status converter registered at load time turns a line-scan kernel status into the
// library's exception.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <ccal/ccal.h>
#include <platform/base/archive.h>

namespace {

bool errorRoundTrips() {
    cc_MulticameraCalibrationDefs::BadParams original(L"poses.size() < 2");
    ccArchive storing;
    ccPersistent* stored = &original;
    storing || stored;

    ccArchive loading(storing.bytes());
    ccPersistent* loaded = nullptr;
    loading || loaded;
    auto* error = dynamic_cast<cc_MulticameraCalibrationDefs::Errors*>(loaded);
    if (error == nullptr) {
        delete loaded;
        return false;
    }
    try {
        error->suicideAndRethrow();
    } catch (const cc_MulticameraCalibrationDefs::BadParams& e) {
        std::printf("archived error: %s (0x%08lX)\n", e.what(), e.errorNumber());
        return e.message() == original.message() && e.errorNumber() == 0x1000AE80;
    } catch (...) {
    }
    return false;
}

bool statusConverts() {
    try {
        cfThrowExceptionOnFailure(static_cast<std::int32_t>(0x80001001u));
    } catch (const ccCalibrateLineScanCameraDefs::InsufficientPoints& e) {
        std::printf("converted status: %s\n", e.what());
        return true;
    } catch (...) {
    }
    return false;
}

// The rotation by |v| about v (Rodrigues).
ccMatrix<3> rotation(const ccVector<3>& v) {
    const double angle = v.length();
    if (angle == 0.0) {
        return ccMatrix<3>();
    }
    const ccVector<3> k = v * (1.0 / angle);
    const ccMatrix<3> kx(0, -k.z(), k.y(), k.z(), 0, -k.x(), -k.y(), k.x(), 0);
    return ccMatrix<3>() + kx * std::sin(angle) + kx * kx * (1.0 - std::cos(angle));
}

// The camera: fx 1000, fy 1005, principal point (640, 480), k1 -0.1, k2 0.02 (an OpenCV camera).
// Six views of a 12 x 9 plate of pitch 10 at about 400: the first is the world frame, the others
// are free. Exact data: the calibration must give the camera back.
bool calibratesACamera() {
    ccPinholeCamera truth;
    truth.K = {1000.0, 0.0, 640.0, 0.0, 1005.0, 480.0, 0.0, 0.0, 1.0};
    truth.distortion = {-0.1, 0.02, 0.0, 0.0, 0.0};
    const ccPhysicalAtZEquals1FromImageParams model = cfModelFromPinholeCamera(truth);
    const double poses[6][6] = {{0, 0, 0, 0, 0, 400},
                                {0.35, 0, 0.1, 10, -5, 420},
                                {-0.3, 0.2, -0.2, -15, 10, 380},
                                {0.1, -0.4, 0.3, 5, 15, 410},
                                {0.25, 0.3, 1.2, -10, -10, 430},
                                {-0.2, -0.25, -0.8, 0, 5, 390}};
    ccMulticameraZRotationGroupsWeighted zRotation(1);
    ccMulticameraArbitraryPlatesWeighted arbitrary(5);
    for (int v = 0; v < 6; ++v) {
        const double* q = poses[v];
        const ccXform<3> plateToCamera(rotation(ccVector<3>(q[0], q[1], q[2])),
                                       ccVector<3>(q[3], q[4], q[5]));
        std::vector<ccCrspPairWeighted> view;
        for (int r = 0; r < 9; ++r) {
            for (int c = 0; c < 12; ++c) {
                const ccVector<3> plate(10.0 * c - 55.0, 10.0 * r - 40.0, 0.0);
                const ccVector<3> p = plateToCamera.mapPoint(plate);
                view.emplace_back(model.invWarpPoint(ccVector<2>(p.x() / p.z(), p.y() / p.z())),
                                  plate);
            }
        }
        if (v == 0) {
            zRotation[0] = {{view}, 0.0};
        } else {
            arbitrary[static_cast<size_t>(v - 1)] = {view};
        }
    }
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams rig;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
        cc2XformCalib2Defs::eRadial2ParamProjection, zRotation, arbitrary, rig, rmsZ, maxZ, rmsA,
        maxA);
    const ccPhysicalAtZEquals1FromImageParams& found = rig.physicalAtZEquals1FromImageParams()[0];
    const ccCalib2ParamsIntrinsic k = found.computeParamsIntrinsic();
    std::printf(
        "calibrated camera: fx %.4f fy %.4f cx %.4f cy %.4f skew %.2g k1 %.5f k2 %.5f, "
        "RMS %.2g px (truth: 1000 1005 640 480 0 -0.1 0.02)\n",
        k.scale().x(), k.scale().y(), k.translation().x(), k.translation().y(), k.skew(),
        found.lensDistParams()[0], found.lensDistParams()[1], rmsZ[0]);
    ccPinholeConversionOptions options;
    options.imageWidth = 1280;
    options.imageHeight = 960;
    const ccPinholeConversion opencv = cfPinholeCameraFromModel(found, options);
    std::printf("as an OpenCV camera (%s, max %.2g px):\n%s", opencv.exact ? "exact" : "fitted",
                opencv.maxPx, cfOpenCvYaml(opencv.camera).c_str());
    return std::abs(k.scale().x() - 1000.0) < 1e-3 &&
           std::abs(k.translation().y() - 480.0) < 1e-3 &&
           std::abs(found.lensDistParams()[0] + 0.1) < 1e-6;
}

}  // namespace

int main() {
    std::printf("ccal %s\n", cfCcalVersion());
    try {
        if (!calibratesACamera()) {
            std::fprintf(stderr, "the calibration did not give the camera back\n");
            return 1;
        }
        if (!errorRoundTrips() || !statusConverts()) {
            std::fprintf(stderr, "load-time registrations are missing\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected failure: %s\n", e.what());
        return 1;
    }
    return 0;
}

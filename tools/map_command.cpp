#include <cmath>
#include <cstdio>

#include "commands.h"
#include "json_format.h"
#include "result_format.h"
#include "tool_errors.h"

namespace {

const char* kUsage = "ccal map RESULT.json [--camera I] (--to-image X Y [Z] | --to-world U V [Z])";

int noPosition(const char* why) {
    std::fprintf(stderr, "ccal: map: no position: %s\n", why);
    return kExitCalibrationFailure;
}

bool isLineScan(const cc2XformCalib2& camera) {
    return camera.kernelRecord().lineScan != nullptr;
}

}  // namespace

int cfMapCommand(ccCommandLine& args) {
    const std::optional<std::vector<double>> toImage = args.numbers("--to-image", 2, 3);
    const std::optional<std::vector<double>> toWorld = args.numbers("--to-world", 2, 3);
    const size_t cameraIndex = args.count("--camera").value_or(0);
    const std::string file = args.finish(1, kUsage)[0];
    if (toImage.has_value() == toWorld.has_value()) {
        args.fail("give one of --to-image X Y [Z] and --to-world U V [Z]; usage: " +
                  std::string(kUsage));
    }

    const ccJson json = cfReadJsonFile(file);
    const std::vector<cc2XformCalib2> cameras = cfReadResultCameras(ccJsonNode(json, file));
    if (cameraIndex >= cameras.size()) {
        args.fail("--camera " + std::to_string(cameraIndex) + ": the result has " +
                  std::to_string(cameras.size()) + " camera(s)");
    }
    const cc2XformCalib2& camera = cameras[cameraIndex];

    if (toImage) {
        const std::vector<double>& p = *toImage;
        const ccVector<3> world(p[0], p[1], p.size() == 3 ? p[2] : 0.0);
        const ccVector<2> image = camera.imageFromWorld(world);
        if (!std::isfinite(image.x()) || !std::isfinite(image.y())) {
            return noPosition(
                "the camera does not image this point (it lies in the camera's plane "
                "Z = 0, or beyond where the lens model is defined)");
        }
        std::printf("%.10g %.10g\n", image.x(), image.y());
    } else {
        const std::vector<double>& p = *toWorld;
        const double h = p.size() == 3 ? p[2] : 0.0;
        if (h != 0.0 && isLineScan(camera)) {
            args.fail("a line-scan camera maps image points to its target plane Z = 0 only");
        }
        const ccVector<2> onPlane =
            (h == 0.0 ? camera : cfCameraForPlane(camera, h)).invMapPoint(ccVector<2>(p[0], p[1]));
        if (!std::isfinite(onPlane.x()) || !std::isfinite(onPlane.y())) {
            return noPosition("the viewing ray of this pixel does not meet the plane");
        }
        std::printf("%.10g %.10g %.10g\n", onPlane.x(), onPlane.y(), h);
    }
    return kExitSuccess;
}

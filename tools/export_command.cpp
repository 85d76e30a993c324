// ccal export: a result's cameras in the formats other tools read.

#include <cstdio>
#include <string>

#include "ccal/camera_formats.h"
#include "commands.h"
#include "help_texts.h"
#include "json_format.h"
#include "output_file.h"
#include "result_format.h"
#include "tool_errors.h"

namespace {

// Why a model is not exactly a pinhole camera.
std::string whyFitted(const ccPhysicalAtZEquals1FromImageParams& model) {
    // Called only for conversions that are not exact. The tests run in order and the first match
    // gives the reason: a pinhole-type model with skew 0.5 and an offset centre is reported for
    // its skew alone.
    const ccToolModel m = model.distModel();
    const bool pinholeModel = m == cc2XformCalib2Defs::eNoDistortion ||
                              m == cc2XformCalib2Defs::eRadial2ParamProjection ||
                              m == cc2XformCalib2Defs::eLensDistData;
    if (!pinholeModel) {
        return cfModelName(m) + " is not a pinhole model";
    }
    // The comparison is exact, so even a tiny skew counts as the reason.
    if (model.computeParamsIntrinsic().skew() != 0.0) {
        return "the pinhole projection has no skew";
    }
    // Reached by elimination: the model type fits and the skew is zero, which leaves the centre of
    // distortion.
    return "the pinhole model has its centre of distortion at the principal point";
}

// The sample count and errors are printed only for a fitted camera; an exact one needs no measure
// of fit.
std::string describe(size_t camera, const ccPhysicalAtZEquals1FromImageParams& model,
                     const ccPinholeConversion& c) {
    char buffer[320];
    if (c.exact) {
        std::snprintf(buffer, sizeof buffer, "camera %zu: exact", camera);
    } else {
        std::snprintf(buffer, sizeof buffer,
                      "camera %zu: fitted (%s): least squares over %zu samples of the %zu x %zu "
                      "image: RMS %.4g px, max %.4g px",
                      camera, whyFitted(model).c_str(), c.samples, c.camera.imageWidth,
                      c.camera.imageHeight, c.rmsPx, c.maxPx);
    }
    return buffer;
}

}  // namespace

// Checks the options, reads the result file, converts the selected cameras to pinhole form and
// writes them in the chosen format. Option faults that need no file are reported before it is
// read; the camera index has to wait until the number of cameras is known.
int cfExportCommand(ccCommandLine& args) {
    const std::optional<std::string> format = args.value("--format");
    const std::string output = args.value("--output", "-o").value_or("-");
    const std::optional<size_t> cameraOption = args.count("--camera");
    const std::optional<std::vector<double>> size = args.numbers("--image-size", 2, 2);
    // finish(1) returns exactly one word or throws, so taking element 0 is valid.
    const std::string file = args.finish(1, cfUsage("export"))[0];
    if (!format) {
        args.fail("give --format (opencv-yaml, opencv-json, ros or camera-chain); usage: " +
                  cfUsage("export"));
    }
    if (*format != "opencv-yaml" && *format != "opencv-json" && *format != "ros" &&
        *format != "camera-chain") {
        args.fail("--format: unknown format \"" + *format +
                  "\" (expected opencv-yaml, opencv-json, ros or camera-chain)");
    }
    const bool chain = *format == "camera-chain";
    if (chain && cameraOption) {
        args.fail("--camera: a camera chain holds every camera of the result");
    }
    cfCheckOutputPath(output);

    const ccJson json = cfReadJsonFile(file);
    const ccJsonNode root(json, file);
    const std::vector<cc2XformCalib2> cameras = cfReadResultCameras(root);
    const std::string kind = root.at("kind").string();
    if (kind != "plates" && kind != "pose" && kind != "single") {
        root.at("kind").fail("a " + kind +
                             " camera is not a pinhole camera: export takes plates, pose and "
                             "single results");
    }

    ccPinholeConversionOptions options;
    // The limit on distortion coefficients depends on the format: 4 for a camera chain, 5 for the
    // others.
    options.coefficients = chain ? 4 : 5;
    if (size) {
        for (const double v : *size) {
            // Written as !(v >= 1.0) so that NaN fails too. It also keeps negative values away
            // from the cast. The second test rejects fractions: 640.5 becomes 640 and no longer
            // matches.
            if (!(v >= 1.0) || v != static_cast<double>(static_cast<size_t>(v))) {
                args.fail("--image-size: expected two positive whole numbers of pixels");
            }
        }
        options.imageWidth = static_cast<size_t>((*size)[0]);
        options.imageHeight = static_cast<size_t>((*size)[1]);
    } else if (const auto imageSize = root.find("imageSize")) {
        // The return value is dropped: the call is here to check for two numbers before they are
        // read as counts.
        imageSize->numbers(2);
        options.imageWidth = (*imageSize)[0].count();
        options.imageHeight = (*imageSize)[1].count();
    } else {
        throw ccToolInputError(file +
                               ": the result has no imageSize (give \"imageSize\" in the problem, "
                               "or --image-size W H)");
    }

    const size_t first = chain ? 0 : cameraOption.value_or(0);
    // Outside a chain exactly one camera is exported: --camera 2 gives the range from 2 up to but
    // not including 3, and no option gives camera 0.
    const size_t last = chain ? cameras.size() : first + 1;
    // Checking first is enough, because last is either first + 1 or the camera count. A chain from
    // a result without cameras also stops here, as 0 >= 0.
    if (first >= cameras.size()) {
        args.fail("--camera " + std::to_string(first) + ": the result has " +
                  std::to_string(cameras.size()) + " camera(s)");
    }
    std::vector<ccPinholeCamera> pinholes;
    std::vector<ccXform<3>> poses;
    std::string report;
    for (size_t i = first; i < last; ++i) {
        ccPhysicalAtZEquals1FromImageParams model;
        cfConvert(cameras[i], model);
        ccPinholeConversion conversion;
        try {
            conversion = cfPinholeCameraFromModel(model, options);
        } catch (const ccCameraFormatError& e) {
            // Rethrown as an input error with the file and camera number, which the converter does
            // not know.
            throw ccToolInputError(file + ": camera " + std::to_string(i) + ": " + e.what());
        }
        report += describe(i, model, conversion) + "\n";
        pinholes.push_back(conversion.camera);
        // Pushed in step with pinholes, so entry n of both lists belongs to the same camera. Only
        // the camera chain uses the poses.
        poses.push_back(cameras[i].extrinsicXform());
    }

    std::string text;
    if (*format == "opencv-yaml") {
        // Element 0 is the selected camera, not necessarily camera 0 of the result: with --camera
        // 2 it holds camera 2, and the ROS name below becomes "camera2".
        text = cfOpenCvYaml(pinholes[0]);
    } else if (*format == "opencv-json") {
        text = cfOpenCvJson(pinholes[0]);
    } else if (*format == "ros") {
        text = cfRosCameraInfoYaml(pinholes[0], "camera" + std::to_string(first));
    } else {
        text = cfCameraChainYaml(pinholes, poses);
    }
    ccPendingOutputs outputs;
    outputs.stage(output, text);
    // The fit report goes to standard error, so that with "-" as output the standard output
    // carries only the exported text.
    std::fprintf(stderr, "%s", report.c_str());
    outputs.commit();
    if (output != "-") {
        std::fprintf(stderr, "%s written to %s\n", format->c_str(), output.c_str());
    }
    return kExitSuccess;
}

// ccal import: cameras from OpenCV, ROS or camera-chain files as ccal intrinsic models, on their
// own or placed into a problem (known intrinsics of a pose problem, start calibrations of a
// plates problem).

#include <cstdio>
#include <string>

#include "ccal/camera_formats.h"
#include "ccal/rig_pose.h"
#include "commands.h"
#include "help_texts.h"
#include "json_format.h"
#include "output_file.h"
#include "problem.h"
#include "result_format.h"
#include "tool_errors.h"

namespace {

// Bounds the search for the number of files in cfImportCommand. With more files than this no count
// is accepted and the command ends in the usual message.
constexpr size_t kMaxFiles = 64;

// The order decides for a text that holds both markers: a camera-chain file can carry a
// distortion_model for its cameras, so "cam0:" is looked for first. A text with neither marker
// goes to the OpenCV reader.
std::string recognise(const std::string& text) {
    if (text.find("cam0:") != std::string::npos) {
        return "camera-chain";
    }
    if (text.find("distortion_model") != std::string::npos) {
        return "ros";
    }
    return "opencv";
}

// A camera-chain file may give several cameras, the other formats give one. A format error is
// rethrown as ccToolInputError with the file's name in front, since the reader gets the text alone
// and cannot name the file.
std::vector<ccPinholeCamera> readCameras(const std::string& file, const std::string& format) {
    const std::string text = cfReadTextFile(file);
    const std::string kind = format.empty() ? recognise(text) : format;
    try {
        if (kind == "camera-chain") {
            return cfReadCameraChain(text).cameras;
        }
        return {kind == "ros" ? cfReadRosCameraInfo(text) : cfReadOpenCvCamera(text)};
    } catch (const ccCameraFormatError& e) {
        throw ccToolInputError(file + ": " + e.what());
    }
}

}  // namespace

int cfImportCommand(ccCommandLine& args) {
    const std::string format = args.value("--format").value_or("");
    const std::optional<std::string> into = args.value("--into");
    const std::string output = args.value("--output", "-o").value_or("-");
    if (!format.empty() && format != "opencv" && format != "ros" && format != "camera-chain") {
        args.fail("--format: unknown format \"" + format +
                  "\" (expected opencv, ros or camera-chain)");
    }
    // The command line takes an exact count of words: the files are the count that it accepts
    // (none does when an option is unknown, and then the usual message is given).
    std::vector<std::string> files;
    for (size_t n = 1; n <= kMaxFiles && files.empty(); ++n) {
        // Every count is tried on a fresh copy, so a refused try leaves args as it was. With two
        // files the count 1 is refused, 2 is accepted, and the loop stops because files is no
        // longer empty.
        ccCommandLine probe = args;
        try {
            files = probe.finish(n, cfUsage("import"));
        } catch (const ccToolInputError&) {
        }
    }
    if (files.empty()) {
        // Run on args itself and outside a try block, so that its error reaches the user.
        args.finish(1, cfUsage("import"));
    }
    // Checked before the cameras are read, so that a bad output path ends the command early.
    cfCheckOutputPath(output);

    // The cameras keep the order of the files and, within a file, the order of its cameras. With
    // --into, position i here is camera i of the problem.
    std::vector<ccPhysicalAtZEquals1FromImageParams> models;
    std::optional<std::array<size_t, 2>> imageSize;
    for (const std::string& file : files) {
        for (const ccPinholeCamera& camera : readCameras(file, format)) {
            try {
                models.push_back(cfModelFromPinholeCamera(camera));
            } catch (const ccCameraFormatError& e) {
                throw ccToolInputError(file + ": " + e.what());
            }
            // A camera with a width or height of 0 states no image size and takes no part in the
            // comparison.
            if (camera.imageWidth > 0 && camera.imageHeight > 0) {
                const std::array<size_t, 2> size{camera.imageWidth, camera.imageHeight};
                // After 640 x 480, a camera of 1280 x 960 prints the note and 640 x 480 stays.
                if (imageSize && *imageSize != size) {
                    std::fprintf(stderr,
                                 "ccal: import: note: the cameras' image sizes differ; "
                                 "the first is kept as imageSize\n");
                } else {
                    imageSize = size;
                }
            }
        }
    }
    ccJson intrinsics = ccJson::array();
    for (const ccPhysicalAtZEquals1FromImageParams& model : models) {
        intrinsics.push_back(cfJson(model));
    }

    ccJson out;
    if (!into) {
        out["intrinsics"] = intrinsics;
        if (imageSize) {
            out["imageSize"] = ccJson::array({(*imageSize)[0], (*imageSize)[1]});
        }
    } else {
        // The whole problem is loaded and then changed in place, so the fields that are not
        // touched below are written out again.
        out = cfReadJsonFile(*into);
        const std::string kind = ccJsonNode(out, *into).at("kind").string();
        if (kind != "pose" && kind != "plates") {
            ccJsonNode(out, *into)
                .at("kind")
                .fail("cameras are imported into pose and plates problems, not " + kind);
        }
        // A pose problem is read with the imported intrinsics in place of its own (which may be
        // missing).
        if (kind == "pose") {
            out["intrinsics"] = intrinsics;
        }
        // root holds the address of out, not a copy, so out must outlive it and changes to out
        // show through it.
        const ccJsonNode root(out, *into);
        const ccProblem problem = cfReadProblem(root);
        // Both kinds let through above must be held as ccPlatesProblem; std::get throws for
        // another alternative.
        const ccPlatesProblem& plates = std::get<ccPlatesProblem>(problem.data);
        if (models.size() != plates.cameras) {
            throw ccToolInputError(*into + ": the problem has " + std::to_string(plates.cameras) +
                                   " camera(s), the files " + std::to_string(models.size()));
        }
        // An image size stated by the problem takes precedence over the one from the camera files.
        if (!problem.imageSize && imageSize) {
            out["imageSize"] = ccJson::array({(*imageSize)[0], (*imageSize)[1]});
        }
        // A pose problem is complete once it has its intrinsics. A plates problem needs full start
        // calibrations, so the poses are estimated first.
        if (problem.kind == "plates") {
            for (const ccPhysicalAtZEquals1FromImageParams& model : models) {
                if (model.distModel() != models[0].distModel()) {
                    throw ccToolInputError(
                        "the imported cameras do not share one distortion model (" +
                        cfModelName(models[0].distModel()) + ", " + cfModelName(model.distModel()) +
                        "), which the start calibrations of a plates problem must");
                }
            }
            // A problem without a model passes and is given the cameras' model below.
            if (plates.model && *plates.model != models[0].distModel()) {
                root.at("model").fail("the problem's model " + cfModelName(*plates.model) +
                                      " is not the imported cameras' " +
                                      cfModelName(models[0].distModel()) +
                                      " (remove \"model\" to calibrate with theirs)");
            }
            // Each camera's pose in the problem's world frame, with the imported intrinsics.
            ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams rig;
            cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(models, plates.zRotationGroups,
                                                                   plates.arbitraryPlates, rig);
            // A failed estimate shows as a different number of poses. The check also guards the
            // indexing of the poses by camera in the loop below.
            if (rig.cameraPoseInverses().size() != models.size()) {
                throw ccInvariantFailure(
                    L"the cameras' poses could not be estimated from the problem's views");
            }
            ccJson starts = ccJson::array();
            for (size_t i = 0; i < models.size(); ++i) {
                starts.push_back(cfPerspectiveCameraJson(models[i], rig.cameraPoseInverses()[i]));
            }
            out["model"] = cfModelName(models[0].distModel());
            out["startCalibrations"] = starts;
        }
    }
    // The output is staged only here, after the checks and the estimation, so a failure in them
    // leaves no output. The problem file has been read in full by then.
    ccPendingOutputs outputs;
    outputs.stage(output, cfFormatJson(out) + "\n");
    outputs.commit();
    // The report goes to standard error because the JSON itself may be on standard output, which
    // is the default.
    std::fprintf(stderr, "imported %zu camera(s)%s%s\n", models.size(),
                 output == "-" ? "" : " into ", output == "-" ? "" : output.c_str());
    return kExitSuccess;
}

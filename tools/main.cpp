// ccal: calibrate cameras from files, try the library on a synthetic rig, check a result by
// mapping points through it.

#include <cxxabi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "ccal/ccal.h"
#include "commands.h"
#include "platform/base/exception.h"
#include "tool_errors.h"

namespace {

const char* kHelp =
    "ccal %s: camera calibration from the command line\n"
    "\n"
    "  ccal demo [--cameras N] [--model NAME] [--views N] [--noise PX] [--seed N]\n"
    "            [--plot FILE.svg] [-o RESULT.json]\n"
    "      calibrate a synthetic camera (or rig) and compare it with the truth\n"
    "  ccal calibrate INPUT.json [-o RESULT.json] [--model NAME] [--uniform-scale]\n"
    "            [--plot FILE.svg]\n"
    "      calibrate the problem in INPUT.json (kinds: plates, pose, single, telecentric,\n"
    "      linescan) and print the residual report; -o - writes the result to standard output\n"
    "  ccal map RESULT.json [--camera I] (--to-image X Y [Z] | --to-world U V [Z])\n"
    "      map a world point to the image, or an image point to the world plane Z (default 0)\n"
    "  ccal synth KIND [-o PROBLEM.json] [--cameras N] [--model NAME] [--views N]\n"
    "            [--noise PX] [--seed N]\n"
    "      write a synthetic problem of a kind, with its ground truth\n"
    "  ccal export RESULT.json --format opencv-yaml|opencv-json|ros|camera-chain [-o FILE]\n"
    "      write a result's camera(s) in a format other tools read\n"
    "  ccal import CAMERA_FILE... [--into PROBLEM.json] [-o FILE]\n"
    "      read OpenCV, ROS or camera-chain cameras as ccal intrinsic models\n"
    "\n"
    "Models: none, radial1, radial2, radial-xy, radial2-projection, sin-tan, lens5.\n"
    "File formats: docs/formats.md. Exit status: 0 success, 1 calibration failure,\n"
    "2 input error, 130 cancelled (Ctrl-C).\n";

std::string className(const std::exception& e) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? name.get() : typeid(e).name();
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        std::printf(kHelp, cfCcalVersion());
        return args.empty() ? kExitInputError : kExitSuccess;
    }
    if (args[0] == "--version") {
        std::printf("ccal %s\n", cfCcalVersion());
        return kExitSuccess;
    }
    const std::string command = args[0];
    ccCommandLine line(command, std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "calibrate") {
        return cfCalibrateCommand(line);
    }
    if (command == "map") {
        return cfMapCommand(line);
    }
    if (command == "demo") {
        return cfDemoCommand(line);
    }
    if (command == "synth") {
        return cfSynthCommand(line);
    }
    if (command == "export") {
        return cfExportCommand(line);
    }
    if (command == "import") {
        return cfImportCommand(line);
    }
    throw ccToolInputError("unknown command \"" + command +
                           "\" (expected demo, calibrate, map, synth, export or import; see "
                           "ccal --help)");
}

// Whatever a command printed must have reached standard output: a full device or a closed pipe
// fails the run even where the command had succeeded.
int withOutputChecked(int code) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "ccal: standard output: cannot write: %s\n", std::strerror(errno));
        return code == kExitSuccess ? kExitInputError : code;
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return withOutputChecked(run(argc, argv));
    } catch (const ccToolInputError& e) {
        std::fprintf(stderr, "ccal: %s\n", e.what());
        return kExitInputError;
    } catch (const ccOperationCancelled&) {
        std::fprintf(stderr, "cancelled\n");
        return kExitCancelled;
    } catch (const ccException& e) {
        const std::string message = e.what();
        std::fprintf(stderr, "ccal: failed: %s%s%s\n", className(e).c_str(),
                     message.empty() ? "" : ": ", message.c_str());
        return kExitCalibrationFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ccal: failed: %s\n", e.what());
        return kExitCalibrationFailure;
    } catch (...) {
        std::fprintf(stderr, "ccal: failed: an unknown exception\n");
        return kExitCalibrationFailure;
    }
}

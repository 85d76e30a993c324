// ccal: calibrate cameras from files, try the library on a synthetic rig, check a result by
// mapping points through it.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ccal/ccal.h"
#include "commands.h"
#include "failure_messages.h"
#include "help_texts.h"
#include "platform/base/exception.h"
#include "tool_errors.h"

namespace {

// Only an argument that equals one of the two flags exactly counts, but it may stand anywhere in
// the list, even where an option's value would go.
bool asksForHelp(const std::vector<std::string>& args) {
    return std::find_if(args.begin(), args.end(), [](const std::string& a) {
               return a == "--help" || a == "-h";
           }) != args.end();
}

// Turns the arguments into an exit code, or throws for main() to translate. Help and version
// requests are answered first, so none of them needs a valid command line.
int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        // With exactly two words, "help map" prints the help of map; an unknown name there falls
        // through to the general help and still exits with success.
        if (args.size() == 2 && cfFindCommandHelp(args[1])) {
            std::fputs(cfFormatCommandHelp(*cfFindCommandHelp(args[1])).c_str(), stdout);
            return kExitSuccess;
        }
        std::fputs(cfFormatToolHelp(cfCcalVersion()).c_str(), stdout);
        // A bare call prints the same help but counts as an input error, so a script that lost its
        // arguments notices.
        return args.empty() ? kExitInputError : kExitSuccess;
    }
    if (args[0] == "--version" || args[0] == "version") {
        std::printf("ccal %s\n", cfCcalVersion());
        return kExitSuccess;
    }
    const std::string command = args[0];
    // Tested before the command line is parsed, so "map --help" works without a result file. An
    // unknown command has no help entry and goes on to the throw below.
    if (const ccCommandHelp* help = cfFindCommandHelp(command);
        help && asksForHelp(std::vector<std::string>(args.begin() + 1, args.end()))) {
        std::fputs(cfFormatCommandHelp(*help).c_str(), stdout);
        return kExitSuccess;
    }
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
    throw ccToolInputError("unknown command \"" + command + "\" (expected " + cfCommandNameList() +
                           "; see ccal --help)");
}

// Whatever a command printed must have reached standard output: a full device or a closed pipe
// fails the run even where the command had succeeded.
int withOutputChecked(int code) {
    // Output is buffered, so a write error may surface only at the flush; ferror() also catches
    // one from an earlier write.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "ccal: standard output: cannot write: %s\n", std::strerror(errno));
        // A command that had already failed keeps its own code.
        return code == kExitSuccess ? kExitInputError : code;
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // Handlers are tried from top to bottom: the specific types must stay ahead of std::exception,
    // or their own messages and exit codes could be lost.
    try {
        return withOutputChecked(run(argc, argv));
    } catch (const ccToolInputError& e) {
        std::fprintf(stderr, "ccal: %s\n", e.what());
        return kExitInputError;
    } catch (const ccOperationCancelled&) {
        std::fprintf(stderr, "cancelled\n");
        return kExitCancelled;
    } catch (const ccException& e) {
        std::fprintf(stderr, "ccal: failed: %s\n", cfDescribeLibraryFailure(e).c_str());
        return kExitCalibrationFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ccal: failed: %s\n", e.what());
        return kExitCalibrationFailure;
    } catch (...) {
        std::fprintf(stderr, "ccal: failed: an unknown exception\n");
        return kExitCalibrationFailure;
    }
}

// Fuzzes the tool's JSON readers: the problem file, the result file and the start calibration.
// The bytes go through the tool's own file reader (its parser limits included); every fault must
// come out as the tool's input error or a library exception, never as a crash or another
// exception.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "json_format.h"
#include "problem.h"
#include "result_format.h"
#include "tool_errors.h"

namespace {

// A file of this process for the reader to open.
const std::string& scratchFile() {
    static const std::string path = "/tmp/ccal-fuzz-json-" + std::to_string(getpid()) + ".json";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string& path = scratchFile();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    } else {
        return 0;
    }
    try {
        const ccJson root = cfReadJsonFile(path);
        const ccJsonNode node(root, "fuzz.json");
        switch (data[0] % 3) {
            case 0:
                (void)cfReadProblem(node);
                break;
            case 1:
                (void)cfReadResultCameras(node);
                break;
            default:
                (void)cfReadCalibration(node);
                break;
        }
    } catch (const ccToolInputError&) {
    } catch (const ccException&) {
    }
    return 0;
}

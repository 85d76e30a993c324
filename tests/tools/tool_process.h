#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Running the built ccal binary from the tests: its exit status and what it printed, in a
// scratch directory of its own per test.
namespace cctool {

struct RunResult {
    int exitCode = -1;  // the exit status; -n when signal n ended the program
    std::string out;
    std::string err;
};

// The binary (CCAL_TOOL_PATH) and the example problems (CCAL_EXAMPLES_DIR).
std::string toolPath();
std::string examplePath(const std::string& name);

// A fresh directory, removed with everything in it when the object goes.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // The names in the directory.
    std::vector<std::string> list() const;

  private:
    std::string path_;
};

// Runs ccal with args; stdout and stderr are captured through files in scratch. With stdoutPath
// standard output goes to that existing file or device instead (and out stays empty).
RunResult runTool(const std::vector<std::string>& args, const ScratchDir& scratch,
                  const std::string& stdoutPath = "");
// The same, sending SIGINT after delaySeconds.
RunResult runToolAndInterrupt(const std::vector<std::string>& args, const ScratchDir& scratch,
                              double delaySeconds);

nlohmann::json readJson(const std::string& path);
void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace cctool

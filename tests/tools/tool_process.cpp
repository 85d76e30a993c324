/*
 * Starts the binary as a child process and turns its end into a RunResult. The child's output goes
 * to two hidden files in the scratch directory, which are read and deleted only after the child
 * has been waited for, so a scratch directory serves one run at a time. An interrupted run differs
 * only in the signal sent between start and wait. File helpers for the tests and a global
 * environment that skips them when there is no tool complete the set.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace cctool {

namespace {

pid_t spawnTool(const std::vector<std::string>& args, const ScratchDir& scratch,
                const std::string& stdoutPath = "") {
    // argv owns the strings that pointers refers to, so it must be complete before the addresses
    // are taken and must live until posix_spawn returns.
    std::vector<std::string> argv{toolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A tool that reads standard input sees end of file at once instead of waiting on the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string out = scratch.file(".stdout");
    const std::string err = scratch.file(".stderr");
    if (stdoutPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
        // Without O_CREAT the target must already exist. The .stdout file is not made in this
        // case, and collect then reads it as empty.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int status =
        posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return pid;
}

RunResult collect(pid_t pid, const ScratchDir& scratch) {
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result;
    // A program ended by SIGINT, signal 2, gives -2, which cannot be confused with an exit status,
    // as those are not negative.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    result.out = readText(scratch.file(".stdout"));
    result.err = readText(scratch.file(".stderr"));
    // Removed so that list() shows what the tool itself left behind.
    std::remove(scratch.file(".stdout").c_str());
    std::remove(scratch.file(".stderr").c_str());
    return result;
}

// Without the tool (configured with CCAL_BUILD_TOOLS off) every test here is skipped.
class ToolEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (std::string(CCAL_TOOL_PATH).empty()) {
            GTEST_SKIP() << "the ccal tool is not built";
        }
    }
};

// Registered during static initialization, ahead of RUN_ALL_TESTS; GoogleTest takes ownership of
// the object.
const auto* const gToolEnvironment = ::testing::AddGlobalTestEnvironment(new ToolEnvironment);

}  // namespace

std::string toolPath() {
    return CCAL_TOOL_PATH;
}

std::string examplePath(const std::string& name) {
    return std::string(CCAL_EXAMPLES_DIR) + "/" + name;
}

ScratchDir::ScratchDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real name.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ccal_tool_test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a scratch directory");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::list() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

RunResult runTool(const std::vector<std::string>& args, const ScratchDir& scratch,
                  const std::string& stdoutPath) {
    return collect(spawnTool(args, scratch, stdoutPath), scratch);
}

RunResult runToolAndInterrupt(const std::vector<std::string>& args, const ScratchDir& scratch,
                              double delaySeconds) {
    const pid_t pid = spawnTool(args, scratch);
    std::this_thread::sleep_for(std::chrono::duration<double>(delaySeconds));
    // The child is not reaped until collect, so its pid still belongs to it even if it has already
    // finished; its own exit status is then reported.
    kill(pid, SIGINT);
    return collect(pid, scratch);
}

nlohmann::json readJson(const std::string& path) {
    return nlohmann::json::parse(readText(path));
}

void writeText(const std::string& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // tool run can read it.
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string; readJson then throws from the parser.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

}  // namespace cctool

#pragma once

#include <string>
#include <vector>

// Outputs that appear whole or not at all. Each file is first written to a temporary file in
// its own directory, then renamed over the target, so a reader never sees a partial file and an
// interrupted run leaves the old file (or none) in place. A target that is a link has the file
// it names replaced (the link stays); one that is a device or a pipe is written to at commit,
// not replaced.
//
// Usage: stage every output, then commit. Staged files that are not committed (an exception, a
// cancellation) are removed when the object goes. Failures are ccToolInputError naming the
// file.
class ccPendingOutputs {
  public:
    ccPendingOutputs() = default;
    ccPendingOutputs(const ccPendingOutputs&) = delete;
    ccPendingOutputs& operator=(const ccPendingOutputs&) = delete;
    ~ccPendingOutputs();

    // Writes content to a temporary file next to path ("-" is standard output, written at
    // commit).
    void stage(const std::string& path, const std::string& content);
    // Renames every staged file onto its target, writes the devices and pipes, and prints the
    // standard-output one; a write that fails (a full device, a closed pipe) is an error.
    void commit();

  private:
    struct Staged {
        std::string target;     // "-" for standard output
        std::string temporary;  // the staged file, renamed onto target at commit
        std::string content;    // for the targets written at commit
        bool direct;            // written at commit (standard output, a device, a pipe)
    };
    std::vector<Staged> staged_;
};

// Fails early, before a long calibration, when the directory of path does not exist or cannot
// be written ("-" always passes).
void cfCheckOutputPath(const std::string& path);

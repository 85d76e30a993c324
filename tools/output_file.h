#pragma once

#include <string>
#include <vector>

// Outputs that appear whole or not at all. Each file is first written to a temporary file in
// its own directory, then renamed over the target, so a reader never sees a partial file and an
// interrupted run leaves the old file (or none) in place.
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
    // Renames every staged file onto its target (and prints the standard-output one).
    void commit();

  private:
    struct Staged {
        std::string target;
        std::string temporary;  // empty for standard output
        std::string content;    // standard output only
    };
    std::vector<Staged> staged_;
};

// Fails early, before a long calibration, when the directory of path does not exist or cannot
// be written ("-" always passes).
void cfCheckOutputPath(const std::string& path);

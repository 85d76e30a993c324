#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The files of one command, checked before any work is done: every input must be a readable
// file, and no output may destroy an input or another output. Every fault is a
// ccToolInputError (exit status 2) that names the file and the option it came from.

// One output of a command: the option that named it ("-o", "--plot") and its path ("-" is
// standard output).
struct ccOutputTarget {
    std::string option;
    std::string path;
};

// The outputs of the options that were given, in order.
std::vector<ccOutputTarget> cfPresentTargets(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& options);

// An input must exist, be a regular file (not a directory, a device or a pipe) and be readable
// ("-" is not an input of this tool).
void cfCheckInputFile(const std::string& path);

// Refuses an output that names an input file (the same file by device and inode, through links
// and other spellings; or, for a file that does not exist yet, the same resolved path), two
// outputs on one file, and two outputs on standard output; "-" counts as the file standard
// output is redirected to, when it is one. Also checks that each output's
// directory can be written.
void cfCheckOutputTargets(const std::vector<std::string>& inputs,
                          const std::vector<ccOutputTarget>& outputs);

// A plot's format comes from its name: ".svg" (any case) or "-" for standard output. ".png"
// and every other extension are refused with the reason.
void cfCheckPlotName(const std::string& path);

/*
 * Checks the file names of one command line and throws ccToolInputError for the first fault found.
 * Paths are compared by what they lead to: device and inode for an existing file, the resolved
 * path for one still to be created. cfPresentTargets turns the options that were given into the
 * list cfCheckOutputTargets takes, and that function compares an output with the inputs and with
 * the outputs before it. The checks of input files and plot names stand on their own.
 */
#include "file_roles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "output_file.h"
#include "tool_errors.h"

namespace {

// What a path names: the file itself (device and inode) when it exists, otherwise the absolute
// path it would be created at, links in its existing part resolved.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;

    // An existing file and one still to be created are never equal. Device and inode stay 0 for
    // the latter, so comparing them without looking at exists would make two different new files
    // match.
    bool operator==(const FileIdentity& other) const {
        return exists == other.exists && (exists ? device == other.device && inode == other.inode
                                                 : resolved == other.resolved);
    }
};

FileIdentity identify(const std::string& path) {
    FileIdentity id;
    struct stat st {};
    // stat follows symbolic links, so a link and its target get the same device and inode, as do
    // two hard links to one file.
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        return id;
    }
    std::error_code ignored;
    // The result is also normalised, so out/../a.json and a.json in the same directory become
    // equal even if out does not exist. On an error weakly_canonical returns an empty path, and
    // the path as typed is used below.
    id.resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ignored);
    if (id.resolved.empty()) {
        id.resolved = path;
    }
    return id;
}

// Standard output is a file too when it was redirected to one: "-" names that file.
std::optional<FileIdentity> standardOutputFile() {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    FileIdentity id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

std::string lowerExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char holds for bytes outside ASCII on many platforms.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

std::vector<ccOutputTarget> cfPresentTargets(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& options) {
    std::vector<ccOutputTarget> out;
    for (const auto& [option, path] : options) {
        if (path) {
            out.push_back({option, *path});
        }
    }
    return out;
}

// The tests run from existence to type to permission, so the message names the first cause. stat
// follows links, so a link to a regular file passes the type tests.
void cfCheckInputFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw ccToolInputError(path + ": cannot open the file: " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        throw ccToolInputError(path + ": is a directory, not a problem file");
    }
    if (!S_ISREG(st.st_mode)) {
        throw ccToolInputError(path + ": not a regular file (a device, a pipe or a socket)");
    }
    if (::access(path.c_str(), R_OK) != 0) {
        throw ccToolInputError(path + ": cannot read the file: " + std::strerror(errno));
    }
}

void cfCheckOutputTargets(const std::vector<std::string>& inputs,
                          const std::vector<ccOutputTarget>& outputs) {
    std::vector<FileIdentity> inputIds;
    for (const std::string& input : inputs) {
        inputIds.push_back(identify(input));
    }
    // Holds pointers into outputs, which does not change during the call, so that a clash can name
    // the earlier option and path.
    std::vector<std::pair<const ccOutputTarget*, FileIdentity>> seen;
    const ccOutputTarget* standardOutput = nullptr;
    for (const ccOutputTarget& output : outputs) {
        std::optional<FileIdentity> id;
        if (output.path == "-") {
            // A second "-" is refused even when standard output is a terminal or a pipe, where
            // there is no identity to compare.
            if (standardOutput) {
                throw ccToolInputError(standardOutput->option + " - and " + output.option +
                                       " - both write to standard output; give one of them a "
                                       "file name");
            }
            standardOutput = &output;
            id = standardOutputFile();  // nothing to compare when it is a terminal or a pipe
        } else {
            cfCheckOutputPath(output.path);
            id = identify(output.path);
        }
        if (!id) {
            continue;
        }
        const std::string redirected =
            output.path == "-" ? " (standard output is redirected to it)" : "";
        for (size_t k = 0; k < inputs.size(); ++k) {
            if (*id == inputIds[k]) {
                throw ccToolInputError(output.option + " " + output.path + ": is the input file " +
                                       inputs[k] + redirected +
                                       "; writing there would destroy it (nothing written)");
            }
        }
        for (const auto& [other, otherId] : seen) {
            if (*id == otherId) {
                throw ccToolInputError(other->option + " " + other->path + " and " + output.option +
                                       " " + output.path + redirected +
                                       " name the same file; give each output its own name");
            }
        }
        // Added after the comparisons, since an output already in the list would match itself.
        seen.emplace_back(&output, *id);
    }
}

void cfCheckPlotName(const std::string& path) {
    if (path == "-") {
        return;
    }
    const std::string extension = lowerExtension(path);
    if (extension == ".svg") {
        return;
    }
    if (extension == ".png") {
        throw ccToolInputError(
            "--plot " + path +
            ": ccal writes plots as SVG only (it has no PNG encoder); name the plot FILE.svg "
            "and convert it if you need PNG (for example: rsvg-convert FILE.svg -o FILE.png)");
    }
    throw ccToolInputError("--plot " + path +
                           ": the plot's format comes from its name, and ccal writes SVG only; "
                           "name the plot FILE.svg");
}

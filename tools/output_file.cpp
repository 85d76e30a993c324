/*
 * Writes output files in two phases: stage() does the work that is likely to fail, and commit()
 * makes the results visible. Regular targets get a finished temporary file that is later renamed;
 * standard output, devices, pipes and dangling links keep their content in memory until commit.
 * The staged list ties the phases together, and the destructor uses it to delete temporaries that
 * were never renamed.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool_errors.h"

namespace {

// "out/r.json" gives "out", "r.json" gives "." and "/r.json" gives "/".
std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

[[noreturn]] void failWriting(const std::string& path, int error) {
    throw ccToolInputError(path + ": cannot write the file: " + std::strerror(error));
}

// Writes all of content to fd; false with errno set on failure.
bool writeAll(int fd, const std::string& content) {
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        // A signal arrived before any byte was written; the same range is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        // write may accept only a part: if 4 of 10 bytes went out, the next round starts at offset
        // 4 with 6 left.
        written += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

ccPendingOutputs::~ccPendingOutputs() {
    for (const Staged& s : staged_) {
        // Empty for direct outputs and for files already renamed, which leaves nothing to delete.
        if (!s.temporary.empty()) {
            std::remove(s.temporary.c_str());
        }
    }
}

void ccPendingOutputs::stage(const std::string& path, const std::string& content) {
    if (path == "-") {
        staged_.push_back({path, "", content, true});
        return;
    }
    // A link is followed: the file it names is replaced, and the link stays.
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            // A link to nothing yet: writing through it creates the file it names.
            staged_.push_back({path, "", content, true});
            return;
        }
        target = resolved;
        std::free(resolved);
    }
    // A failing stat usually means that the target does not exist yet; it is then staged like a
    // regular file.
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            failWriting(path, EISDIR);
        }
        // A device or a pipe is written to, not replaced.
        staged_.push_back({target, "", content, true});
        return;
    }
    // The temporary sits beside the resolved target because rename cannot cross file systems.
    // mkstemp replaces the X characters in name itself.
    std::string name = target + ".tmp.XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        failWriting(path, errno);
    }
    // Recorded before the first write, so the destructor removes the temporary if anything below
    // throws.
    staged_.push_back({target, name, "", false});
    if (!writeAll(fd, content)) {
        // close may overwrite errno, so the cause of the failed write is saved first.
        const int error = errno;
        ::close(fd);
        failWriting(path, error);
    }
    // mkstemp creates the file readable by its owner only; an output is an ordinary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    // The data is forced to the device before commit() renames the file, so that a crash does not
    // leave the new name on incomplete content.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        failWriting(path, errno);
    }
}

void ccPendingOutputs::commit() {
    for (Staged& s : staged_) {
        if (s.target == "-") {
            // Going through stdio keeps this text behind anything the command has already printed.
            if (std::fwrite(s.content.data(), 1, s.content.size(), stdout) != s.content.size() ||
                std::fflush(stdout) != 0) {
                throw ccToolInputError(std::string("standard output: cannot write: ") +
                                       std::strerror(errno));
            }
            continue;
        }
        if (s.direct) {
            const int fd = ::open(s.target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) {
                failWriting(s.target, errno);
            }
            const bool written = writeAll(fd, s.content);
            const int error = errno;
            if (::close(fd) != 0 || !written) {
                // If the write succeeded, the failure came from close and errno is current;
                // otherwise the saved value names the cause.
                failWriting(s.target, written ? errno : error);
            }
            continue;
        }
        if (std::rename(s.temporary.c_str(), s.target.c_str()) != 0) {
            failWriting(s.target, errno);
        }
        // The temporary name no longer exists after the rename; clearing it stops the destructor
        // from removing it if a later output fails.
        s.temporary.clear();
    }
    staged_.clear();
}

void cfCheckOutputPath(const std::string& path) {
    if (path == "-") {
        return;
    }
    if (path.empty() || path.back() == '/') {
        throw ccToolInputError("\"" + path + "\": not a file name");
    }
    // The directory is tested, not the file, because stage() creates its temporary there and a
    // rename needs write access to the directory.
    const std::string dir = directoryOf(path);
    if (::access(dir.c_str(), W_OK) != 0) {
        throw ccToolInputError(path + ": cannot write into " + dir + ": " + std::strerror(errno));
    }
}

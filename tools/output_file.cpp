#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool_errors.h"

namespace {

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

}  // namespace

ccPendingOutputs::~ccPendingOutputs() {
    for (const Staged& s : staged_) {
        if (!s.temporary.empty()) {
            std::remove(s.temporary.c_str());
        }
    }
}

void ccPendingOutputs::stage(const std::string& path, const std::string& content) {
    if (path == "-") {
        staged_.push_back({path, "", content});
        return;
    }
    std::string name = path + ".tmp.XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        failWriting(path, errno);
    }
    staged_.push_back({path, name, ""});
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            failWriting(path, error);
        }
        written += static_cast<size_t>(n);
    }
    // mkstemp creates the file readable by its owner only; an output is an ordinary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        failWriting(path, errno);
    }
}

void ccPendingOutputs::commit() {
    for (Staged& s : staged_) {
        if (s.temporary.empty()) {
            std::fwrite(s.content.data(), 1, s.content.size(), stdout);
            std::fflush(stdout);
            continue;
        }
        if (std::rename(s.temporary.c_str(), s.target.c_str()) != 0) {
            failWriting(s.target, errno);
        }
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
    const std::string dir = directoryOf(path);
    if (::access(dir.c_str(), W_OK) != 0) {
        throw ccToolInputError(path + ": cannot write into " + dir + ": " + std::strerror(errno));
    }
}

// tqcheck's files on POSIX. A kept file is written under a temporary name
// in its own folder, then renamed into place by a rename that never
// replaces (renameat2's RENAME_NOREPLACE), or, where the filesystem has
// none, given its name by link(2), which never replaces either.
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace tqcheck {
namespace {

std::string reason()
{
    return std::strerror(errno);
}

// A hidden name in the folder of `path`, marked with this process.
std::string temporary_name(const std::string &path, int attempt)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    return folder + ".tqcheck-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

// Makes a temporary file beside `path`, one that no other file had the
// name of; -1, with errno set, when it cannot.
int make_temporary(const std::string &path, std::string &temporary)
{
    constexpr int kAttempts = 100;
    int fd = -1;
    for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
        temporary = temporary_name(path, attempt);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    return fd;
}

// Writes `bytes` whole in at most kMostWrites writes, so that a filesystem
// whose writes make no progress ends the run in one line rather than have
// it spin. Empty, or what went wrong.
std::string write_all(int fd, const std::string &bytes)
{
    constexpr int kMostWrites = 64;
    std::size_t done = 0;
    for (int writes = 0; writes < kMostWrites && done < bytes.size(); ++writes) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0)
            return reason();
        done += static_cast<std::size_t>(wrote);
    }
    return done < bytes.size() ? kNoProgress : "";
}

} // namespace

bool read_file(const std::string &path, std::string &bytes, std::string &problem)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        problem = reason();
        return false;
    }
    bytes.clear();
    char chunk[65536];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0 && bytes.size() < kMostRead)
        bytes.append(chunk, static_cast<std::size_t>(got));
    if (got < 0)
        problem = reason();
    else if (got > 0)
        problem = kTooLong;
    close(fd);
    return got == 0;
}

bool can_make(const std::string &path, std::string &problem)
{
    struct stat status = {};
    if (lstat(path.c_str(), &status) == 0) {
        problem = std::strerror(EEXIST);
        return false;
    }
    std::string temporary;
    const int fd = make_temporary(path, temporary);
    if (fd < 0) {
        problem = reason();
        return false;
    }
    close(fd);
    unlink(temporary.c_str());
    return true;
}

bool write_temporary(const std::string &path, const std::string &bytes, std::string &temporary,
                     std::string &problem)
{
    const int fd = make_temporary(path, temporary);
    if (fd < 0) {
        problem = reason();
        return false;
    }
    std::string failure = write_all(fd, bytes);
    if (failure.empty() && fsync(fd) != 0)
        failure = reason();
    if (close(fd) != 0 && failure.empty())
        failure = reason();
    if (failure.empty())
        return true;
    unlink(temporary.c_str());
    problem = failure;
    return false;
}

bool place_temporary(const std::string &temporary, const std::string &path, std::string &problem)
{
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        problem = reason();
        unlink(temporary.c_str());
        return false;
    }
#endif
    const bool placed = link(temporary.c_str(), path.c_str()) == 0;
    if (!placed)
        problem = reason();
    unlink(temporary.c_str());
    return placed;
}

void remove_file(const std::string &path)
{
    unlink(path.c_str());
}

} // namespace tqcheck

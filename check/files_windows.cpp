// tqcheck's files on Windows, by their wide paths: a path outside the ANSI
// code page goes through whole. A kept file is written under a temporary
// name in its own folder, then moved into place by MoveFileExW without
// MOVEFILE_REPLACE_EXISTING, which never replaces a file that is there.
#include "files.h"

#include "common/wide_windows.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <string>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tqcheck {
namespace {

std::string reason()
{
    return std::strerror(errno);
}

bool wide(const std::string &path, std::wstring &out, std::string &problem)
{
    if (common::wide::from_utf8(path.c_str(), out))
        return true;
    problem = "not a path in UTF-8";
    return false;
}

// A hidden name in the folder of `path`, marked with this process.
std::string temporary_name(const std::string &path, int attempt)
{
    const std::size_t slash = path.find_last_of("/\\:");
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    return folder + ".tqcheck-" + std::to_string(_getpid()) + "-" + std::to_string(attempt) +
           ".tmp";
}

// Makes a temporary file beside `path`, one that no other file had the
// name of; -1, with errno set, when it cannot.
int make_temporary(const std::string &path, std::string &temporary, std::string &problem)
{
    constexpr int kAttempts = 100;
    int fd = -1;
    for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
        temporary = temporary_name(path, attempt);
        std::wstring name;
        if (!wide(temporary, name, problem))
            return -1;
        fd = _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        problem = reason();
    return fd;
}

// Writes `bytes` whole in at most kMostWrites writes, so that a filesystem
// whose writes make no progress ends the run in one line rather than have
// it spin. Empty, or what went wrong.
std::string write_all(int fd, const std::string &bytes)
{
    constexpr int kMostWrites = 64;
    constexpr std::size_t kMostAtOnce = 1U << 30;
    std::size_t done = 0;
    for (int writes = 0; writes < kMostWrites && done < bytes.size(); ++writes) {
        const std::size_t part = std::min(bytes.size() - done, kMostAtOnce);
        const int wrote = _write(fd, bytes.data() + done, static_cast<unsigned>(part));
        if (wrote < 0)
            return reason();
        done += static_cast<std::size_t>(wrote);
    }
    return done < bytes.size() ? kNoProgress : "";
}

} // namespace

bool read_file(const std::string &path, std::string &bytes, std::string &problem)
{
    std::wstring name;
    if (!wide(path, name, problem))
        return false;
    std::FILE *file = _wfopen(name.c_str(), L"rb");
    if (file == nullptr) {
        problem = reason();
        return false;
    }
    bytes.clear();
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() < kMostRead)
        bytes.append(chunk, got);
    const bool read = std::ferror(file) == 0 && got == 0;
    if (!read)
        problem = got > 0 ? kTooLong : reason();
    std::fclose(file);
    return read;
}

bool can_make(const std::string &path, std::string &problem)
{
    std::wstring name;
    if (!wide(path, name, problem))
        return false;
    if (GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES) {
        problem = std::strerror(EEXIST);
        return false;
    }
    std::string temporary;
    const int fd = make_temporary(path, temporary, problem);
    if (fd < 0)
        return false;
    _close(fd);
    remove_file(temporary);
    return true;
}

bool write_temporary(const std::string &path, const std::string &bytes, std::string &temporary,
                     std::string &problem)
{
    const int fd = make_temporary(path, temporary, problem);
    if (fd < 0)
        return false;
    std::string failure = write_all(fd, bytes);
    if (failure.empty() && _commit(fd) != 0)
        failure = reason();
    if (_close(fd) != 0 && failure.empty())
        failure = reason();
    if (failure.empty())
        return true;
    remove_file(temporary);
    problem = failure;
    return false;
}

bool place_temporary(const std::string &temporary, const std::string &path, std::string &problem)
{
    std::wstring from;
    std::wstring to;
    if (!wide(temporary, from, problem) || !wide(path, to, problem)) {
        remove_file(temporary);
        return false;
    }
    const bool placed = MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!placed) {
        const DWORD error = GetLastError();
        problem = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                      ? std::strerror(EEXIST)
                      : "error " + std::to_string(error);
        remove_file(temporary);
    }
    return placed;
}

void remove_file(const std::string &path)
{
    std::wstring name;
    std::string ignored;
    if (wide(path, name, ignored))
        _wunlink(name.c_str());
}

} // namespace tqcheck

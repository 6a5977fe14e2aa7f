// The trace's file operations on Windows (see file.h).
#include "common/file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace common::file {
namespace {

HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The one byte a trace locks: far past any end a trace reaches, so that the
// lock, which Windows enforces, stands in no reader's way.
constexpr DWORD kLockOffsetHigh = 0x40000000;

// Moves a descriptor above the three standard ones: were one of those
// closed, the trace would otherwise take its place and catch the program's
// own output.
int above_standard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int higher = above_standard(_dup(fd));
    _close(fd);
    // A duplicate is inheritable whatever the original was: the trace stays
    // the library's own, out of any program this process starts.
    if (higher >= 0)
        SetHandleInformation(handle_of(higher), HANDLE_FLAG_INHERIT, 0);
    return higher;
}

// Whether two handles are one file: the same volume and the same number on
// that volume. (Asked of a handle open for writing only, the older
// GetFileInformationByHandle fails on some systems; and some give a
// standard handle volume 0, which then stands for any volume.)
bool same_file(HANDLE ours, HANDLE theirs)
{
    FILE_ID_INFO one;
    FILE_ID_INFO other;
    return theirs != nullptr && theirs != INVALID_HANDLE_VALUE &&
           GetFileInformationByHandleEx(ours, FileIdInfo, &one, sizeof one) != 0 &&
           GetFileInformationByHandleEx(theirs, FileIdInfo, &other, sizeof other) != 0 &&
           (one.VolumeSerialNumber == other.VolumeSerialNumber || one.VolumeSerialNumber == 0 ||
            other.VolumeSerialNumber == 0) &&
           std::memcmp(&one.FileId, &other.FileId, sizeof one.FileId) == 0;
}

// An object of this module's own: the module that holds it is the one this
// code is linked into.
const char own_marker = 0;

HANDLE open_to_ask(const char *path)
{
    return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

int open_for_trace(const char *path)
{
    return above_standard(
        _open(path, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
}

const char *open_error(const char * /*path*/, int error)
{
    return std::strerror(error);
}

bool same_file_at(const char *one, const char *other)
{
    const HANDLE first = open_to_ask(one);
    if (first == INVALID_HANDLE_VALUE)
        return false;
    const HANDLE second = open_to_ask(other);
    const bool same = same_file(first, second);
    if (second != INVALID_HANDLE_VALUE)
        CloseHandle(second);
    CloseHandle(first);
    return same;
}

// A character device that is not a console: NUL, which discards what is
// written to it. (Windows itself tells no device by its file number, so
// that two devices are never one file; Wine gives its null device one.)
bool discards(HANDLE handle)
{
    DWORD mode = 0;
    return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) == 0;
}

const char *standard_stream(int fd)
{
    if (discards(handle_of(fd)))
        return nullptr;
    if (same_file(handle_of(fd), GetStdHandle(STD_OUTPUT_HANDLE)))
        return "standard output";
    if (same_file(handle_of(fd), GetStdHandle(STD_ERROR_HANDLE)))
        return "standard error";
    return nullptr;
}

// Only a file on disk is locked: a device or a pipe has no lock to take.
Lock lock(int fd)
{
    const HANDLE handle = handle_of(fd);
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return Lock::Held;
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0)
        return Lock::Held;
    if (GetLastError() == ERROR_LOCK_VIOLATION)
        return Lock::Busy;
    errno = EIO;
    return Lock::Failed;
}

bool is_pipe(int /*fd*/)
{
    return false; // no write raises a signal here
}

bool cut(int fd, std::uint64_t size)
{
    struct _stat64 st = {};
    return _fstat64(fd, &st) == 0 &&
           ((st.st_mode & _S_IFREG) == 0 || _chsize_s(fd, static_cast<__int64>(size)) == 0);
}

bool write_all(int fd, bool /*pipe*/, const char *text, std::size_t size)
{
    while (size > 0) {
        const int chunk = size > 1U << 20 ? 1 << 20 : static_cast<int>(size);
        const int written = _write(fd, text, static_cast<unsigned>(chunk));
        if (written == 0)
            errno = EIO; // nothing written, and no error said why
        if (written <= 0)
            return false;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void close(int fd)
{
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(handle_of(fd), 0, 1, 0, &at); // none held is no harm
    _close(fd);
}

std::string own_module_file()
{
    HMODULE module = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           &own_marker, &module) == 0)
        return {};
    std::vector<char> name(MAX_PATH);
    DWORD size = 0;
    while ((size = GetModuleFileNameA(module, name.data(), static_cast<DWORD>(name.size()))) ==
           name.size())
        name.resize(name.size() * 2);
    return {name.data(), size};
}

std::FILE *open_record(const char *path)
{
    return std::fopen(path, "rb");
}

} // namespace common::file

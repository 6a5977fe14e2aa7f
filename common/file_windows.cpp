// The trace's file operations on Windows (see file.h). Paths come in as
// UTF-8 and go to the system's wide calls (wide_windows.h).
#include "common/file.h"

#include "common/wide_windows.h"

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

HANDLE open_to_ask(const wchar_t *path)
{
    return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A path that is no UTF-8 names no file.
HANDLE open_to_ask(const char *path)
{
    std::wstring wide_path;
    return wide::from_utf8(path, wide_path) ? open_to_ask(wide_path.c_str()) : INVALID_HANDLE_VALUE;
}

// Whether two paths, of either width, name one file.
template <typename One, typename Other>
bool same_file_of(const One *one, const Other *other)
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

// What the module's start-up code (run from DllMain, where these calls of
// kernel32 are safe) tells, before the program can change its folder:
// that folder, and the module's own file, which Windows always names by
// its full path.
struct AtLoad {
    std::string folder;    // empty when it could not be told
    std::wstring own_file; // empty when the system could not say
};

AtLoad told_at_load()
{
    AtLoad told;
    std::vector<wchar_t> folder(MAX_PATH);
    DWORD size = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    if (size >= folder.size()) {
        folder.resize(size);
        size = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    }
    if (size > 0 && size < folder.size())
        told.folder = wide::to_utf8(folder.data(), size);
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&own_marker), &module) == 0)
        return told;
    std::vector<wchar_t> name(MAX_PATH);
    DWORD length = 0;
    while ((length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()))) ==
           name.size())
        name.resize(name.size() * 2);
    told.own_file.assign(name.data(), length);
    return told;
}

// Told by the module's start-up code, when the module is loaded.
const AtLoad at_load = told_at_load();

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

int open_for_trace(const char *path)
{
    std::wstring wide_path;
    if (!wide::from_utf8(path, wide_path))
        return -1;
    return above_standard(_wopen(wide_path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                                 _S_IREAD | _S_IWRITE));
}

const char *open_error(const char * /*path*/, int error)
{
    return std::strerror(error);
}

bool same_file_at(const char *one, const char *other)
{
    return same_file_of(one, other);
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

Raises raises(int /*fd*/)
{
    return Raises::Nothing; // no write raises a signal here
}

bool cut(int fd, std::uint64_t size)
{
    struct _stat64 st = {};
    return _fstat64(fd, &st) == 0 &&
           ((st.st_mode & _S_IFREG) == 0 || _chsize_s(fd, static_cast<__int64>(size)) == 0);
}

bool write_all(int fd, Raises /*raises*/, const char *text, std::size_t size)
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

bool is_own_file(const char *path)
{
    return !at_load.own_file.empty() && same_file_of(path, at_load.own_file.c_str());
}

// A path that starts from a drive ("C:\x") or a server ("\\server") is
// absolute, and one on a drive's own current folder ("C:x") is left to the
// system. One that starts from the root ("\x") is read on the drive of the
// folder at load time, and any other is joined to that folder.
std::string from_load_folder(const char *path)
{
    if (*path == '\0') {
        errno = ENOENT;
        return {};
    }
    if (path[1] == ':' || (is_separator(path[0]) && is_separator(path[1])))
        return path;
    if (at_load.folder.empty()) {
        errno = ENOENT;
        return {};
    }
    if (is_separator(path[0]))
        return at_load.folder[1] == ':' ? at_load.folder.substr(0, 2) + path : path;
    const bool ends = is_separator(at_load.folder.back());
    return at_load.folder + (ends ? "" : "\\") + path;
}

std::FILE *open_record(const char *path)
{
    std::wstring wide_path;
    return wide::from_utf8(path, wide_path) ? _wfopen(wide_path.c_str(), L"rb") : nullptr;
}

} // namespace common::file

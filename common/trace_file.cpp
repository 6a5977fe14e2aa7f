#include "common/trace_file.h"

#include "common/quoted.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#  define WIN32_LEAN_AND_MEAN
#  include <io.h>
#  include <windows.h>
#else
#  include <csignal>
#  include <pthread.h>
#  include <sys/file.h>
#  include <unistd.h>
#endif

namespace common {
namespace {

// Taking the trace's lock: taken (or none to take), held by another trace,
// or failed for another reason, given in errno.
enum class Lock { Held, Busy, Failed };

#ifdef _WIN32

HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The one byte a trace locks: far past any end a trace reaches, so that the
// lock, which Windows enforces, stands in no reader's way.
constexpr DWORD kLockOffsetHigh = 0x40000000;

int close_fd(int fd)
{
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(handle_of(fd), 0, 1, 0, &at); // none held is no harm
    return _close(fd);
}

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

int open_fd(const char *path)
{
    return above_standard(
        _open(path, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
}

const char *open_error(const char * /*path*/, int error)
{
    return std::strerror(error);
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

// Which of the program's own streams `fd` is the same file as, if any.
const char *standard_stream(int fd)
{
    if (same_file(handle_of(fd), GetStdHandle(STD_OUTPUT_HANDLE)))
        return "standard output";
    if (same_file(handle_of(fd), GetStdHandle(STD_ERROR_HANDLE)))
        return "standard error";
    return nullptr;
}

HANDLE open_to_ask(const char *path)
{
    return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether two paths name one file; a path that names no file is none. Asked
// without opening either for writing: a library in use cannot be.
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

// Takes the trace's lock on a file on disk, without waiting; a device or a
// pipe has no lock to take.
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

bool empty_file(int fd)
{
    struct _stat64 st {};
    return _fstat64(fd, &st) == 0 && ((st.st_mode & _S_IFREG) == 0 || _chsize_s(fd, 0) == 0);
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

#else

int close_fd(int fd)
{
    return ::close(fd);
}

int above_standard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int higher = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return higher;
}

// Opened without blocking, so that a FIFO with no reader fails at once
// (ENXIO) instead of holding the program up; once open, writes block as
// usual, so that a slow reader of a pipe loses nothing.
int open_fd(const char *path)
{
    const int fd = above_standard(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
    if (fd < 0)
        return fd;
    // Flags that could not be read are not written back: -1 would set them all.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// A FIFO with no reader fails to open without blocking (ENXIO), which the
// system words as "No such device or address".
const char *open_error(const char *path, int error)
{
    struct stat st {};
    if (error == ENXIO && stat(path, &st) == 0 && S_ISFIFO(st.st_mode))
        return "it is a FIFO with no reader";
    return std::strerror(error);
}

bool same_file(const struct stat &ours, const struct stat &theirs)
{
    return ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
}

// A stream that is closed (EBADF) is none; one that cannot be asked
// otherwise gives "", with errno saying why, so that the trace is refused
// rather than taken for another file.
const char *standard_stream(int fd)
{
    struct stat ours {};
    struct stat theirs {};
    if (fstat(fd, &ours) != 0)
        return "";
    constexpr std::pair<int, const char *> kStreams[] = {{STDOUT_FILENO, "standard output"},
                                                         {STDERR_FILENO, "standard error"}};
    for (const auto &[stream, name] : kStreams) {
        if (fstat(stream, &theirs) != 0) {
            if (errno == EBADF)
                continue;
            return "";
        }
        if (same_file(ours, theirs))
            return name;
    }
    return nullptr;
}

// Whether two paths name one file; a path that names no file is none.
bool same_file_at(const char *one, const char *other)
{
    struct stat first {};
    struct stat second {};
    return stat(one, &first) == 0 && stat(other, &second) == 0 && same_file(first, second);
}

// Takes the trace's lock on a regular file, without waiting. The lock
// belongs to this open file, so that a second trace in the same process
// is told as well as one in another; a FIFO or a device, where lines of
// two writers cannot overwrite each other, is not locked.
Lock lock(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return Lock::Failed;
    if (!S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Lock::Held;
    return errno == EWOULDBLOCK ? Lock::Busy : Lock::Failed;
}

// Only a regular file is emptied: a FIFO or a device has nothing to cut.
// One whose kind cannot be told is not taken for either.
bool empty_file(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0);
}

bool write_each(int fd, const char *text, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO; // nothing written, and no error said why
        if (n <= 0)
            return false;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A write to a pipe or socket whose reader has gone raises SIGPIPE, which
// would end the process. There, the signal is blocked in this thread for
// the write alone, and one that the write raised is taken off again before
// the mask is restored; one that was pending before is left for the
// program. A file or a device raises none, and is written plainly.
bool write_all(int fd, bool pipe, const char *text, std::size_t size)
{
    if (!pipe)
        return write_each(fd, text, size);
    sigset_t pipe_only;
    sigset_t old_mask;
    sigset_t pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // Without the signal blocked, a write could end the process: it is not
    // made, and the old mask, never filled in, is not restored.
    if (const int error = pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask); error != 0) {
        errno = error;
        return false;
    }
    const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    const bool written = write_each(fd, text, size);
    const int saved = errno;
    if (!written && saved == EPIPE && !was_pending) {
        const timespec now{};
        while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    // Should the mask not come back whole, the one signal blocked here is
    // taken off again, unless the program had blocked it itself.
    if (pthread_sigmask(SIG_SETMASK, &old_mask, nullptr) != 0 &&
        sigismember(&old_mask, SIGPIPE) != 1)
        pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
    errno = saved;
    return written;
}

bool is_pipe(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

#endif

constexpr const char *kStops = "; tracing stops";

} // namespace

bool TraceFile::open(const char *who, const char *path, std::initializer_list<OtherFile> others)
{
    close();
    who_ = who;
    path_ = quoted(path);
    if (*path == '\0') {
        std::fprintf(stderr, "%s: empty: expected the path of a trace file\n", who);
        return false;
    }
    // Asked before the file is even opened: opening it may create it, and a
    // library in use may not be opened for writing at all.
    const auto *clash = std::find_if(others.begin(), others.end(), [path](const OtherFile &other) {
        return other.path != nullptr && *other.path != '\0' && same_file_at(path, other.path);
    });
    if (clash != others.end()) {
        fail("cannot open", (std::string("it is the file ") + clash->setting + " names").c_str(),
             "");
        return false;
    }
    fd_ = open_fd(path);
    if (fd_ < 0) {
        fail("cannot open", open_error(path, errno), "");
        return false;
    }
    const std::string why = refusal();
    if (!why.empty()) {
        close();
        fail("cannot open", why.c_str(), "");
        return false;
    }
    pipe_ = is_pipe(fd_);
    return true;
}

// Why the open file may not become the trace, or nothing when it may. Each
// check is made before the file is emptied, since each guards what is
// already in it.
std::string TraceFile::refusal() const
{
    if (const char *stream = standard_stream(fd_))
        return *stream == '\0' ? std::string("cannot tell it from the program's output: ") +
                                     std::strerror(errno)
                               : std::string("it is the program's ") + stream;
    switch (lock(fd_)) {
    case Lock::Busy:
        return "another library or process is writing a trace to it (TQSPY_TRACE or "
               "TQCFG_TRACE)";
    case Lock::Failed:
        return std::string("cannot lock it: ") + std::strerror(errno);
    case Lock::Held:
        break;
    }
    if (!empty_file(fd_))
        return std::strerror(errno);
    return {};
}

void TraceFile::line(const char *format, ...)
{
    if (!is_open())
        return;
    char small[256];
    va_list args;
    va_start(args, format);
    // The analyzer loses track of va_start on this platform's va_list.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    const int size = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (size < 0) {
        fail("cannot write", std::strerror(errno), kStops);
        close();
        return;
    }
    const char *text = small;
    std::vector<char> large;
    if (static_cast<std::size_t>(size) >= sizeof small) {
        large.resize(static_cast<std::size_t>(size) + 1);
        va_start(args, format);
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
        std::vsnprintf(large.data(), large.size(), format, args);
        va_end(args);
        text = large.data();
    }
    if (!write_all(fd_, pipe_, text, static_cast<std::size_t>(size))) {
        fail("cannot write", std::strerror(errno), kStops);
        close();
    }
}

void TraceFile::close()
{
    if (is_open())
        close_fd(fd_);
    fd_ = -1;
}

void TraceFile::fail(const char *what, const char *why, const char *then)
{
    std::fprintf(stderr, "%s: %s %s: %s%s\n", who_.c_str(), what, path_.c_str(), why, then);
}

Hex::Hex(const void *pointer)
{
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
}

GetSerialCall::GetSerialCall(const void *key, int index, int flags, const void *serial)
{
    std::snprintf(text, sizeof text, "tq_get_serial(%s, %d, %d, %s)", Hex(key).text, index, flags,
                  Hex(serial).text);
}

CloseKeyCall::CloseKeyCall(const void *key)
{
    std::snprintf(text, sizeof text, "tq_close_key(%s)", Hex(key).text);
}

} // namespace common

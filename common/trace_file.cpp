#include "common/trace_file.h"

#include "common/quoted.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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
#  include <unistd.h>
#endif

namespace common {
namespace {

#ifdef _WIN32

int close_fd(int fd)
{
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
        SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(higher)), HANDLE_FLAG_INHERIT,
                             0);
    return higher;
}

int open_fd(const char *path)
{
    return above_standard(
        _open(path, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
}

// The file's volume and its number on that volume, which every handle to
// the same file shares. (Asked of a handle open for writing only, the
// older GetFileInformationByHandle fails on some systems; and some give a
// standard handle volume 0, which then stands for any volume.)
bool same_file(int fd, DWORD standard)
{
    FILE_ID_INFO ours;
    FILE_ID_INFO theirs;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    const HANDLE other = GetStdHandle(standard);
    return other != nullptr && other != INVALID_HANDLE_VALUE &&
           GetFileInformationByHandleEx(handle, FileIdInfo, &ours, sizeof ours) != 0 &&
           GetFileInformationByHandleEx(other, FileIdInfo, &theirs, sizeof theirs) != 0 &&
           (ours.VolumeSerialNumber == theirs.VolumeSerialNumber || ours.VolumeSerialNumber == 0 ||
            theirs.VolumeSerialNumber == 0) &&
           std::memcmp(&ours.FileId, &theirs.FileId, sizeof ours.FileId) == 0;
}

// Which of the program's own streams `fd` is the same file as, if any.
const char *standard_stream(int fd)
{
    if (same_file(fd, STD_OUTPUT_HANDLE))
        return "standard output";
    if (same_file(fd, STD_ERROR_HANDLE))
        return "standard error";
    return nullptr;
}

bool is_pipe(int /*fd*/)
{
    return false; // no write raises a signal here
}

bool empty_file(int fd)
{
    struct _stat64 st {};
    return _fstat64(fd, &st) != 0 || (st.st_mode & _S_IFREG) == 0 || _chsize_s(fd, 0) == 0;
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
    if (fd >= 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool same_file(const struct stat &ours, int standard)
{
    struct stat theirs {};
    return fstat(standard, &theirs) == 0 && ours.st_dev == theirs.st_dev &&
           ours.st_ino == theirs.st_ino;
}

const char *standard_stream(int fd)
{
    struct stat ours {};
    if (fstat(fd, &ours) != 0)
        return nullptr;
    if (same_file(ours, STDOUT_FILENO))
        return "standard output";
    if (same_file(ours, STDERR_FILENO))
        return "standard error";
    return nullptr;
}

// Only a regular file is emptied: a FIFO or a device has nothing to cut.
bool empty_file(int fd)
{
    struct stat st {};
    return fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0;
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
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
    const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    const bool written = write_each(fd, text, size);
    const int saved = errno;
    if (!written && saved == EPIPE && !was_pending) {
        const timespec now{};
        while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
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

bool TraceFile::open(const char *who, const char *path)
{
    close();
    who_ = who;
    path_ = quoted(path);
    if (*path == '\0') {
        std::fprintf(stderr, "%s: empty: expected the path of a trace file\n", who);
        return false;
    }
    fd_ = open_fd(path);
    if (fd_ < 0) {
        fail("cannot open", std::strerror(errno), "");
        return false;
    }
    // Checked before anything is emptied: a trace named for one of the
    // program's own streams would destroy what the program writes there.
    if (const char *stream = standard_stream(fd_)) {
        const std::string why = std::string("it is the program's ") + stream;
        close();
        fail("cannot open", why.c_str(), "");
        return false;
    }
    if (!empty_file(fd_)) {
        const int saved = errno;
        close();
        fail("cannot open", std::strerror(saved), "");
        return false;
    }
    pipe_ = is_pipe(fd_);
    return true;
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

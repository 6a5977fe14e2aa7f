// The trace's file operations on POSIX systems (see file.h).
#include "common/file.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common::file {
namespace {

int above_standard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int higher = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return higher;
}

bool same_file(const struct stat &ours, const struct stat &theirs)
{
    return ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
}

// Whether a file is the device that discards what is written to it: the
// device of /dev/null, by whichever node it is reached.
bool discards(const struct stat &st)
{
    struct stat null = {};
    return S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev;
}

// An object of this module's own: the module that holds it is the one this
// code is linked into.
const char own_marker = 0;

// The folder the process is in, or empty, with errno saying why.
std::string current_folder()
{
    std::string folder(256, '\0');
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE)
            return {};
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

// What the module's start-up code tells, before the program can change
// its folder: that folder, and the module's own file as a full path.
struct AtLoad {
    std::string folder; // empty when it could not be told
    int folder_error = 0;
    std::string own_file; // empty when the system could not say
};

std::string joined(const std::string &folder, const char *path)
{
    return folder.back() == '/' ? folder + path : folder + "/" + path;
}

AtLoad told_at_load()
{
    AtLoad told;
    told.folder = current_folder();
    told.folder_error = errno;
    Dl_info info{};
    if (dladdr(&own_marker, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0')
        return told;
    if (*info.dli_fname == '/')
        told.own_file = info.dli_fname;
    else if (!told.folder.empty())
        told.own_file = joined(told.folder, info.dli_fname);
    return told;
}

// Told by the module's start-up code, when the module is loaded.
// NOLINTNEXTLINE(cert-err58-cpp): the folder must be read at load time, before the program can move
const AtLoad at_load = told_at_load();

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

} // namespace

// Opened without blocking, so that a FIFO with no reader fails at once
// (ENXIO) instead of holding the program up; once open, writes block as
// usual, so that a slow reader of a pipe loses nothing.
int open_for_trace(const char *path)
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
    struct stat st = {};
    if (error == ENXIO && stat(path, &st) == 0 && S_ISFIFO(st.st_mode))
        return "it is a FIFO with no reader";
    return std::strerror(error);
}

bool same_file_at(const char *one, const char *other)
{
    struct stat first = {};
    struct stat second = {};
    return stat(one, &first) == 0 && stat(other, &second) == 0 && same_file(first, second);
}

const char *standard_stream(int fd)
{
    struct stat ours = {};
    struct stat theirs = {};
    if (fstat(fd, &ours) != 0)
        return "";
    if (discards(ours))
        return nullptr;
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

// The lock belongs to this open file, so that a second trace in the same
// process is told as well as one in another; a FIFO or a device, where
// lines of two writers cannot overwrite each other, is not locked.
Lock lock(int fd)
{
    struct stat st = {};
    if (fstat(fd, &st) != 0)
        return Lock::Failed;
    if (!S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Lock::Held;
    return errno == EWOULDBLOCK ? Lock::Busy : Lock::Failed;
}

// A pipe raises SIGPIPE once its reader has gone, a file on disk SIGXFSZ
// past the process's size limit (which the program or its parent may set
// at any time); a device raises neither. A kind that cannot be told is
// guarded against both.
Raises raises(int fd)
{
    struct stat st = {};
    if (fstat(fd, &st) != 0)
        return Raises::Either;
    if (S_ISFIFO(st.st_mode))
        return Raises::BrokenPipe;
    return S_ISREG(st.st_mode) ? Raises::SizeLimit : Raises::Nothing;
}

bool cut(int fd, std::uint64_t size)
{
    struct stat st = {};
    return fstat(fd, &st) == 0 &&
           (!S_ISREG(st.st_mode) || ftruncate(fd, static_cast<off_t>(size)) == 0);
}

// Either signal would end the process. Those the file may raise are
// blocked in this thread for the write alone, and one that the write
// raised (EPIPE, EFBIG) is taken off again before the mask is restored;
// one that was pending before is left for the program. A device raises
// none, and is written plainly.
bool write_all(int fd, Raises raises, const char *text, std::size_t size)
{
    if (raises == Raises::Nothing)
        return write_each(fd, text, size);
    sigset_t guarded;
    sigset_t old_mask;
    sigset_t pending;
    sigemptyset(&guarded);
    if (raises != Raises::SizeLimit)
        sigaddset(&guarded, SIGPIPE);
    if (raises != Raises::BrokenPipe)
        sigaddset(&guarded, SIGXFSZ);
    // Without the signals blocked, a write could end the process: it is not
    // made, and the old mask, never filled in, is not restored.
    if (const int error = pthread_sigmask(SIG_BLOCK, &guarded, &old_mask); error != 0) {
        errno = error;
        return false;
    }
    if (sigpending(&pending) != 0)
        sigemptyset(&pending);
    const bool written = write_each(fd, text, size);
    const int saved = errno;
    const int raised = written ? 0 : saved == EPIPE ? SIGPIPE : saved == EFBIG ? SIGXFSZ : 0;
    if (raised != 0 && sigismember(&guarded, raised) == 1 && sigismember(&pending, raised) != 1) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, raised);
        const timespec now{};
        while (sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    // Should the mask not come back whole, the signals blocked here are
    // taken off again, but for those the program had blocked itself.
    if (pthread_sigmask(SIG_SETMASK, &old_mask, nullptr) != 0) {
        for (const int signal : {SIGPIPE, SIGXFSZ})
            if (sigismember(&old_mask, signal) == 1)
                sigdelset(&guarded, signal);
        pthread_sigmask(SIG_UNBLOCK, &guarded, nullptr);
    }
    errno = saved;
    return written;
}

void close(int fd)
{
    ::close(fd);
}

bool is_own_file(const char *path)
{
    return !at_load.own_file.empty() && same_file_at(path, at_load.own_file.c_str());
}

std::string from_load_folder(const char *path)
{
    if (*path == '/')
        return path;
    if (*path == '\0' || at_load.folder.empty()) {
        errno = *path == '\0' ? ENOENT : at_load.folder_error;
        return {};
    }
    return joined(at_load.folder, path);
}

std::FILE *open_record(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    std::FILE *file = nullptr;
    // Flags that could not be read are not written back: -1 would set them all.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        file = fdopen(fd, "rb");
    if (file == nullptr) {
        // POSIX leaves errno unspecified after a close that succeeds.
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

} // namespace common::file

#include "common/trace_file.h"

#include "common/file.h"
#include "common/quoted.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace common {
namespace {

using file::Lock;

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
    // A relative path is read from the folder at load time, as the other
    // settings are: the program may have moved since.
    const std::string full = file::from_load_folder(path);
    if (full.empty()) {
        fail("cannot open",
             (std::string("cannot tell the folder it is relative to: ") + std::strerror(errno))
                 .c_str(),
             "");
        return false;
    }
    // Asked before the file is even opened: opening it may create it, and a
    // library in use may not be opened for writing at all.
    const auto *clash = std::find_if(others.begin(), others.end(), [&full](const OtherFile &other) {
        return other.path != nullptr &&
               file::same_file_at(full.c_str(), file::from_load_folder(other.path).c_str());
    });
    if (clash != others.end()) {
        fail("cannot open", (std::string("it is the file ") + clash->setting + " names").c_str(),
             "");
        return false;
    }
    // The library's own file, asked of the library as it was loaded: a
    // trace written over it would empty the code the process runs.
    if (file::is_own_file(full.c_str())) {
        fail("cannot open", "it is this library's own file", "");
        return false;
    }
    fd_ = file::open_for_trace(full.c_str());
    if (fd_ < 0) {
        fail("cannot open", file::open_error(full.c_str(), errno), "");
        return false;
    }
    const std::string why = refusal();
    if (!why.empty()) {
        close();
        fail("cannot open", why.c_str(), "");
        return false;
    }
    raises_ = file::raises(fd_);
    written_ = 0;
    whole_ = 0;
    return true;
}

// Why the open file may not become the trace, or nothing when it may. Each
// check is made before the file is emptied, since each guards what is
// already in it.
std::string TraceFile::refusal() const
{
    if (const char *stream = file::standard_stream(fd_))
        return *stream == '\0' ? std::string("cannot tell it from the program's output: ") +
                                     std::strerror(errno)
                               : std::string("it is the program's ") + stream;
    switch (file::lock(fd_)) {
    case Lock::Busy:
        return "another library or process is writing a trace to it (TQSPY_TRACE or "
               "TQCFG_TRACE)";
    case Lock::Failed:
        return std::string("cannot lock it: ") + std::strerror(errno);
    case Lock::Held:
        break;
    }
    if (!file::cut(fd_, 0))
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
        stop(std::strerror(errno));
        return;
    }
    const char *text = small;
    std::vector<char> large;
    if (static_cast<std::size_t>(size) >= sizeof small) {
        try {
            large.resize(static_cast<std::size_t>(size) + 1);
        } catch (...) {
            stop("out of memory");
            return;
        }
        va_start(args, format);
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
        std::vsnprintf(large.data(), large.size(), format, args);
        va_end(args);
        text = large.data();
    }
    if (!file::write_all(fd_, raises_, text, static_cast<std::size_t>(size))) {
        stop(std::strerror(errno));
        return;
    }
    written_ += static_cast<std::uint64_t>(size);
    if (size > 0 && text[size - 1] == '\n')
        whole_ = written_;
}

// A write that failed may have left part of its text, or of a line begun
// before it, perhaps the first half
// of a call, which would read as a call that never returned: the file is
// cut back to its last whole line (which needs no room on a full disk)
// before tracing stops.
void TraceFile::stop(const char *why)
{
    file::cut(fd_, whole_);
    fail("cannot write", why, kStops);
    close();
}

void TraceFile::close()
{
    if (is_open())
        file::close(fd_);
    fd_ = -1;
}

void TraceFile::fail(const char *what, const char *why, const char *then)
{
    std::fprintf(stderr, "%s: %s %s: %s%s\n", who_.c_str(), what, path_.c_str(), why, then);
}

} // namespace common

// The trace file that the key libraries of this project write: one line per
// call, each written whole with one system call as soon as it is made, so
// that the trace is complete however the process ends.
//
// The file is the library's own and never harms the program that loaded it:
// opening it cannot block (a FIFO without a reader is refused), it never
// lands on or truncates the program's standard output or error, neither a
// reader that goes away (SIGPIPE) nor a file size limit (SIGXFSZ) raises a
// signal in the process, and a write that
// fails is reported once on standard error, after which tracing stops. A
// file so stopped is cut back to its last whole line, so that a call whose
// result could not be written never reads as a call that did not return.
// A device that discards what is written (/dev/null) is a trace like any
// other, even where the program's output goes too.
//
// A relative path, the trace's or another setting's, is read from the
// folder the process was in when the library was loaded.
//
// Nor does it destroy what it is pointed at by mistake: the library's own
// file (asked of the library as it was loaded), a file that another setting names
// (a record being replayed, the library being loaded), or a trace that
// another library or process is writing, is refused before anything in it
// is emptied. A trace holds an advisory lock on its file for
// as long as it is open, which is how the other writers are told.
#pragma once

#include "common/file.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace common {

// A file that a trace must never be, and the setting that names it.
struct OtherFile {
    const char *setting; // as in "TQCFG_REPLAY"
    const char *path;    // null when the setting is unset
};

class TraceFile {
public:
    TraceFile() = default;
    ~TraceFile() { close(); }
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    // Opens `path` for writing and empties it, unless it is the same file as
    // one of `others`. `who` starts each message, as in "tqcfg: TQCFG_TRACE".
    // On failure (an empty path among them) writes one line naming the path
    // and the problem to standard error and returns false.
    bool open(const char *who, const char *path, std::initializer_list<OtherFile> others = {});

    void close();
    // Compared with -1, the one value a closed file has: one instruction
    // fewer on the plain read, which asks this on every call. (Declared
    // before line(): after its conditional attribute, clang-format 14 would
    // spread this over four lines, and 19 keeps it on one.)
    [[nodiscard]] bool is_open() const { return fd_ != -1; }

    // Writes formatted text with one write: a whole line, ending in "\n", or
    // the first part of a line that the next write completes.
    void line(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

private:
    [[nodiscard]] std::string refusal() const;
    void fail(const char *what, const char *why, const char *then);
    void stop(const char *why);

    int fd_ = -1;
    // What a failed write may raise, which each write keeps from the process.
    file::Raises raises_ = file::Raises::Nothing;
    // Bytes written by writes that went through, and where the last whole
    // line ends.
    std::uint64_t written_ = 0;
    std::uint64_t whole_ = 0;
    std::string who_;
    std::string path_; // quoted, as every message shows it
};

} // namespace common

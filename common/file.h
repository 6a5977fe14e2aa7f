// The file operations that a trace needs, one file per platform behind them
// (file_posix.cpp, file_windows.cpp). A trace is a descriptor of the C
// library's on every platform; -1 is the one value of none.
//
// Each operation that fails leaves the reason in errno, unless it says
// otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace common::file {

// Opens `path` for writing, creating it, without emptying it and without
// blocking (a FIFO with no reader fails at once). The descriptor is above
// the three standard ones, so that it never takes the place of one that is
// closed, and is not inherited by programs the process starts. -1 on
// failure.
int open_for_trace(const char *path);

// The words for a failed open of `path` with `error`, a FIFO with no reader
// worded as such.
const char *open_error(const char *path, int error);

// Whether two paths name one file, asked without opening either for
// writing (a library in use may not be). A path that names no file is none.
bool same_file_at(const char *one, const char *other);

// Which of the program's own streams `fd` is the same file as ("standard
// output", "standard error"), or null when none. A device that discards
// what is written to it (/dev/null, NUL) is none: a trace there harms no
// output, whatever else is sent there too. "" when it cannot be told, with
// errno saying why, so that the trace is refused rather than taken for
// another file; a stream that is closed is none.
const char *standard_stream(int fd);

// Taking the trace's advisory lock on `fd`, without waiting: taken (or, on
// a device or a pipe, none to take), held by another trace, or failed for
// another reason, left in errno. It is held until the descriptor closes.
enum class Lock { Held, Busy, Failed };
Lock lock(int fd);

// What a failed write to `fd` may raise that would end the process, told
// once, when the trace is opened: SIGPIPE on a pipe whose reader has gone,
// SIGXFSZ on a file past the process's size limit, nothing on a device (or
// on a system without these signals). Where the kind cannot be told, either.
// (A socket cannot be opened by its path, so a trace is never one.)
enum class Raises { Nothing, BrokenPipe, SizeLimit, Either };
Raises raises(int fd);

// Cuts `fd` back to its first `size` bytes if it is a regular file; a
// device or a pipe has nothing to cut. Cutting needs no room on the disk.
// False on failure, and when the file's kind cannot be told: it is then
// taken for neither.
bool cut(int fd, std::uint64_t size);

// Writes all `size` bytes, a part at a time if need be, retrying an
// interrupted write. A write of nothing is an error (EIO). No signal that
// `raises` names reaches the process: the write fails instead (EPIPE,
// EFBIG). False on failure.
bool write_all(int fd, Raises raises, const char *text, std::size_t size);

// Closes `fd`, letting go of its lock.
void close(int fd);

// Whether `path` names the file of the module (the program or the
// library) that this code is linked into. The module's file is asked of the
// loaded module itself as it is loaded, and kept as a full path: the name
// the loader found it by may be relative (LD_LIBRARY_PATH=.), and the
// program may change its folder before its first call. False when the
// system could not say.
bool is_own_file(const char *path);

// `path`, a setting's, as read from the folder the process was in when
// this module was loaded: unchanged when it is absolute, else joined to
// that folder, so that a program that changes its folder before its first
// call does not move what its settings name. Empty for an empty path
// (ENOENT) and, for a relative one, when the folder could not be told at
// load time, with errno saying why.
std::string from_load_folder(const char *path);

// Opens a record at `path` for reading, or null. A FIFO is opened without
// waiting for a writer, which may never come: with none, it reads as empty.
// Reads then wait for a writer that has not written yet.
std::FILE *open_record(const char *path);

} // namespace common::file

// The files that tqcheck reads and keeps: a whole file read with the
// system's reason for a failure, and a new file that appears whole or not
// at all, and never in place of one that is there. One file per platform:
// files_posix.cpp and files_windows.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace tqcheck {

// A file read is of a kept report, a few kilobytes: one longer is none, and
// a device that never ends (/dev/zero) is not read for ever.
inline constexpr std::size_t kMostRead = std::size_t{16} << 20;
inline constexpr const char *kTooLong = "longer than 16 MiB, which no kept report is";

// A write that gives nothing, again and again, as a broken filesystem's may.
inline constexpr const char *kNoProgress = "its writes made no progress";

// The bytes of the file at `path`; false, with `problem` the system's
// reason, when it cannot be read, or kTooLong.
bool read_file(const std::string &path, std::string &bytes, std::string &problem);

// Whether a new file can be made at `path`: there is none there yet, and a
// file can be made beside it, which is made and removed again. False, with
// `problem` saying why not.
bool can_make(const std::string &path, std::string &problem);

// Writes `bytes` to a new temporary file beside `path`, named in
// `temporary`, and sees them onto the disk. False, with `problem` the
// system's reason and nothing left, when it cannot.
bool write_temporary(const std::string &path, const std::string &bytes, std::string &temporary,
                     std::string &problem);

// Gives `temporary` the name `path`, which must still be free: a file made
// there meanwhile is left as it is. False, with `problem` the reason and
// the temporary removed, when it cannot.
bool place_temporary(const std::string &temporary, const std::string &path, std::string &problem);

void remove_file(const std::string &path);

} // namespace tqcheck

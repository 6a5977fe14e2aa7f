// The files that tqcheck reads and keeps: a whole file read with the
// system's reason for a failure, and a new file that appears whole or not
// at all, and never in place of one that is there. One file per platform:
// files_posix.cpp and files_windows.cpp.
#pragma once

#include <string>

namespace tqcheck {

// The bytes of the file at `path`; false, with `problem` the system's
// reason, when it cannot be read.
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

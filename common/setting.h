// The libraries' settings, read from the environment as UTF-8 on every
// platform, one file per platform behind it (setting_posix.cpp,
// setting_windows.cpp). The libraries read them when they load or at their
// first call, never on a read.
#pragma once

namespace common {

// The value of the environment setting `name`, or null when it is unset.
// On Windows it is read with the wide call and held as UTF-8 (see
// wide_windows.h), so that a path outside the ANSI code page is kept whole;
// the text stays until `name` is read again.
const char *setting(const char *name);

} // namespace common

// Loading a shared library and finding what is in it, one file per platform
// behind it (library_posix.cpp, library_windows.cpp).
#pragma once

#include <string>

namespace tqspy::library {

// A loaded library: a handle of dlopen's, or an HMODULE.
using Handle = void *;

// The full path of the file at `path`, without loading it: only a file that
// is there has one, so that a name that is no file is never searched for.
// False, with `why` saying what is wrong, when there is none.
bool full_path(const char *path, std::string &full, std::string &why);

// Loads the library file at the full path `full`. On success `loaded` names
// the file that was loaded, as the system's loader names it. On failure
// returns null, and `why` says what went wrong, the loader's own words
// quoted (common::quoted).
Handle load(const std::string &full, std::string &loaded, std::string &why);

// The key library's file name on this platform, as a program linked
// against it names it: libtqcfg.so.1, or libtqcfg-1-1.dll.
extern const char *const kKeyLibraryName;

// Loads the library that the system's loader finds by its file name
// `name`, searching as it does for a program's own libraries. On success
// `loaded` names the file it found, by its folder's full path. On failure
// returns null, and `why` says what went wrong, as load() does.
Handle load_by_name(const char *name, std::string &loaded, std::string &why);

// The address of the exported name in `library`, or null.
void *resolve(Handle library, const char *name);

// Lets go of a library that load() returned.
void unload(Handle library);

// Which loaded module (the program or a library) holds `address`: the same
// value for every address in one module, null when none does.
const void *module_of(const void *address);

} // namespace tqspy::library

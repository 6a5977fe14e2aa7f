// Loading a shared library and finding what is in it, one file per platform
// behind it (library_posix.cpp, library_windows.cpp).
#pragma once

#include <string>

namespace tqspy::library {

// A loaded library: a handle of dlopen's, or an HMODULE.
using Handle = void *;

// Loads the library file at `path`, by its full path alone: a name that is
// no file is never searched for. On success `loaded` names the file that was
// loaded, in full. On failure returns null, and `why` says what went wrong,
// the system's loader quoted (common::quoted) where it said.
Handle load(const char *path, std::string &loaded, std::string &why);

// The address of the exported name in `library`, or null.
void *resolve(Handle library, const char *name);

// Lets go of a library that load() returned.
void unload(Handle library);

// Which loaded module (the program or a library) holds `address`: the same
// value for every address in one module, null when none does.
const void *module_of(const void *address);

} // namespace tqspy::library

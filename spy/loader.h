// Loads the real key library for the spy and resolves its five calls.
#pragma once

#include "tqcore/tqcore.h"

#include <cstdint>
#include <string>

namespace tqspy {

struct KeyCalls {
    int (*init)();
    TQ_KEY *(*open_first_key)();
    int (*get_serial)(TQ_KEY *key, int index, int flags, std::uint32_t *serial);
    int (*close_key)(TQ_KEY *key);
    int (*release)();
};

// The full path of the key library file that `setting` names (TQSPY_LIBRARY's
// value, or null when it is unset), without loading it. On failure
// `problem` says what is wrong, naming the file.
bool find_key_library(const char *setting, std::string &path, std::string &problem);

// Loads the key library whose file `setting` names (TQSPY_LIBRARY's value,
// or null when it is unset) and resolves its five calls into `calls`. On
// success `loaded` holds the library's full path. On failure `problem` says
// what went wrong, naming the file, and nothing is left loaded.
bool load_key_library(const char *setting, KeyCalls &calls, std::string &loaded,
                      std::string &problem);

// Loads the key library that the system's loader picks by its file name
// (libtqcfg.so.1, or libtqcfg-1-1.dll), as a program linked against it
// would, and resolves its five calls, as load_key_library() does.
bool load_installed_key_library(KeyCalls &calls, std::string &loaded, std::string &problem);

} // namespace tqspy

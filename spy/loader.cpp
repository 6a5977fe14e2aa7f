#include "loader.h"

#include "common/quoted.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#ifdef _WIN32
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <link.h>
#endif

namespace tqspy {
namespace {

// An object of the spy's own: the module that holds it is the spy.
const char spy_marker = 0;

#ifdef _WIN32

using Library = HMODULE;

std::string system_message(DWORD code)
{
    char text[512];
    DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
    while (size > 0 && (text[size - 1] == '\r' || text[size - 1] == '\n' || text[size - 1] == ' '))
        --size;
    if (size == 0)
        return "error " + std::to_string(code);
    return {text, size};
}

// The full path, so that the library's own dependencies are looked for
// beside it (LOAD_WITH_ALTERED_SEARCH_PATH needs one).
std::string full_path(const char *path)
{
    std::vector<char> full(MAX_PATH);
    DWORD size = GetFullPathNameA(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size >= full.size()) {
        full.resize(size);
        size = GetFullPathNameA(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    return size == 0 || size >= full.size() ? std::string(path) : std::string(full.data(), size);
}

constexpr const char *kInstalledName = "libtqcfg-1-1.dll";

// The module's own file, as the loader found it.
std::string file_of(Library library)
{
    std::vector<char> name(MAX_PATH);
    DWORD size = 0;
    while ((size = GetModuleFileNameA(library, name.data(), static_cast<DWORD>(name.size()))) ==
           name.size())
        name.resize(name.size() * 2);
    return {name.data(), size};
}

Library open_installed(std::string &loaded, std::string &why)
{
    DWORD old_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, &old_mode);
    const Library library = LoadLibraryA(kInstalledName);
    const DWORD error = GetLastError();
    SetThreadErrorMode(old_mode, nullptr);
    if (library == nullptr) {
        why = "the loader says " + common::quoted(system_message(error));
        return nullptr;
    }
    loaded = file_of(library);
    return library;
}

Library open_library(const char *path, std::string &loaded, std::string &why)
{
    // Only a file that is there is loaded: a name that is not would send
    // the loader down its search path, to some other library of that name.
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        why = std::strerror(ENOENT);
        return nullptr;
    }
    // A library that cannot be loaded fails the call, with no dialog box.
    DWORD old_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, &old_mode);
    const Library library =
        LoadLibraryExA(full_path(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD error = GetLastError();
    SetThreadErrorMode(old_mode, nullptr);
    if (library == nullptr) {
        why = "the loader says " + common::quoted(system_message(error));
        return nullptr;
    }
    loaded = file_of(library);
    return library;
}

void *find(Library library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(library, name));
}

void close_library(Library library)
{
    FreeLibrary(library);
}

HMODULE module_of(const void *address)
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCSTR>(address), &module);
    return module;
}

bool in_spy(const void *address)
{
    return module_of(address) == module_of(&spy_marker);
}

#else

using Library = void *;

// RTLD_DEEPBIND puts the library's own definitions first for its own
// references: its calls to its own five exported names reach itself, not
// the spy, which the program has loaded first under the same names.
// AddressSanitizer refuses RTLD_DEEPBIND (it would bypass its interceptors),
// so a sanitizer build goes without; the tests know this.
#  if defined(__SANITIZE_ADDRESS__)
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#  else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#  endif

Library open_library(const char *path, std::string &loaded, std::string &why)
{
    // By its full path, which only a file that is there has: a bare name
    // would make the loader search for it and find the spy, which already
    // holds the key library's soname, or some other library of that name.
    char *full = realpath(path, nullptr);
    if (full == nullptr) {
        why = std::strerror(errno);
        return nullptr;
    }
    loaded = full;
    std::free(full);
    dlerror();
    Library library = dlopen(loaded.c_str(), kOpenFlags);
    if (library == nullptr) {
        // The loader's message starts with the path, already quoted in the
        // message; the rest is outside text too (it may name the library's
        // own dependencies) and is quoted in turn.
        const char *error = dlerror();
        std::string_view said = error == nullptr ? "unknown error" : error;
        const std::string repeated = loaded + ": ";
        if (said.substr(0, repeated.size()) == repeated)
            said.remove_prefix(repeated.size());
        why = "the loader says " + common::quoted(said);
    }
    return library;
}

constexpr const char *kInstalledName = "libtqcfg.so.1";

Library open_installed(std::string &loaded, std::string &why)
{
    dlerror();
    Library library = dlopen(kInstalledName, kOpenFlags);
    if (library == nullptr) {
        const char *error = dlerror();
        why = "the loader says " + common::quoted(error == nullptr ? "unknown error" : error);
        return nullptr;
    }
    // The file the loader found, by the name it found it under (a path, from
    // the loader's path or its cache), in its folder's full path. dlinfo
    // cannot fail on the handle dlopen has just given.
    const link_map *map = nullptr;
    dlinfo(library, RTLD_DI_LINKMAP, &map);
    const std::string_view found = map->l_name;
    const std::size_t slash = found.rfind('/');
    char *folder = realpath(std::string(found.substr(0, slash)).c_str(), nullptr);
    loaded = folder == nullptr ? std::string(found)
                               : std::string(folder) + std::string(found.substr(slash));
    std::free(folder);
    return library;
}

void *find(Library library, const char *name)
{
    return dlsym(library, name);
}

void close_library(Library library)
{
    dlclose(library);
}

const void *module_of(const void *address)
{
    Dl_info info{};
    return dladdr(address, &info) == 0 ? nullptr : info.dli_fbase;
}

bool in_spy(const void *address)
{
    return module_of(address) == module_of(&spy_marker);
}

#endif

// Resolves one call. A call that resolves into the spy itself (the setting
// names the spy, or a library that takes the call from it) would forward to
// itself for ever, and is refused.
template <typename Function>
bool resolve(Library library, const char *name, Function &call, std::string &why)
{
    void *address = find(library, name);
    if (address == nullptr) {
        why = std::string("it has no ") + name;
        return false;
    }
    if (in_spy(address)) {
        why = std::string("its ") + name + " is this spy's own";
        return false;
    }
    call = reinterpret_cast<Function>(address);
    return true;
}

// Resolves the five calls of `library`, named `quoted` in a problem; on
// failure it is closed.
bool resolve_all(Library library, const std::string &quoted, KeyCalls &calls, std::string &problem)
{
    std::string why;
    KeyCalls found{};
    if (resolve(library, "tq_init", found.init, why) &&
        resolve(library, "tq_open_first_key", found.open_first_key, why) &&
        resolve(library, "tq_get_serial", found.get_serial, why) &&
        resolve(library, "tq_close_key", found.close_key, why) &&
        resolve(library, "tq_release", found.release, why)) {
        calls = found;
        return true;
    }
    close_library(library);
    problem = "cannot use " + quoted + ": " + why;
    return false;
}

} // namespace

bool load_key_library(const char *setting, KeyCalls &calls, std::string &loaded,
                      std::string &problem)
{
    constexpr const char *kExpected = "expected the path of the key library to forward to";
    if (setting == nullptr) {
        problem = std::string("not set: ") + kExpected;
        return false;
    }
    if (*setting == '\0') {
        problem = std::string("empty: ") + kExpected;
        return false;
    }
    const std::string quoted = common::quoted(setting);
    std::string why;
    Library library = open_library(setting, loaded, why);
    if (library == nullptr) {
        problem = "cannot load " + quoted + ": " + why;
        return false;
    }
    return resolve_all(library, quoted, calls, problem);
}

bool load_installed_key_library(KeyCalls &calls, std::string &loaded, std::string &problem)
{
    std::string why;
    Library library = open_installed(loaded, why);
    if (library == nullptr) {
        problem = std::string("cannot load ") + kInstalledName + ": " + why;
        return false;
    }
    return resolve_all(library, common::quoted(loaded), calls, problem);
}

} // namespace tqspy

// Loading a library on Windows (see library.h).
#include "library.h"

#include "common/quoted.h"

#include <cerrno>
#include <cstring>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tqspy::library {
namespace {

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

HMODULE module(Handle library)
{
    return static_cast<HMODULE>(library);
}

// The module's own file, as the loader found it.
std::string file_of(HMODULE library)
{
    std::vector<char> name(MAX_PATH);
    DWORD size = 0;
    while ((size = GetModuleFileNameA(library, name.data(), static_cast<DWORD>(name.size()))) ==
           name.size())
        name.resize(name.size() * 2);
    return {name.data(), size};
}

// Loads with `load` with no dialog box for a library that cannot be
// loaded, the system's words for the failure in `why`.
template <typename Load>
Handle load_quietly(Load load, std::string &loaded, std::string &why)
{
    DWORD old_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, &old_mode);
    const HMODULE library = load();
    const DWORD error = GetLastError();
    SetThreadErrorMode(old_mode, nullptr);
    if (library == nullptr) {
        why = "the loader says " + common::quoted(system_message(error));
        return nullptr;
    }
    loaded = file_of(library);
    return library;
}

} // namespace

// Only a file that is there is loaded: a name that is not would send the
// loader down its search path, to some other library of that name. The full
// path also has the library's own dependencies looked for beside it
// (LOAD_WITH_ALTERED_SEARCH_PATH needs one).
bool full_path(const char *path, std::string &full, std::string &why)
{
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        why = std::strerror(ENOENT);
        return false;
    }
    std::vector<char> name(MAX_PATH);
    DWORD size = GetFullPathNameA(path, static_cast<DWORD>(name.size()), name.data(), nullptr);
    if (size >= name.size()) {
        name.resize(size);
        size = GetFullPathNameA(path, static_cast<DWORD>(name.size()), name.data(), nullptr);
    }
    full = size == 0 || size >= name.size() ? std::string(path) : std::string(name.data(), size);
    return true;
}

Handle load(const std::string &full, std::string &loaded, std::string &why)
{
    return load_quietly(
        [&full] { return LoadLibraryExA(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH); },
        loaded, why);
}

const char *const kKeyLibraryName = "libtqcfg-1-1.dll";

Handle load_by_name(const char *name, std::string &loaded, std::string &why)
{
    return load_quietly([name] { return LoadLibraryA(name); }, loaded, why);
}

void *resolve(Handle library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(module(library), name));
}

void unload(Handle library)
{
    FreeLibrary(module(library));
}

const void *module_of(const void *address)
{
    HMODULE found = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCSTR>(address), &found);
    return found;
}

} // namespace tqspy::library

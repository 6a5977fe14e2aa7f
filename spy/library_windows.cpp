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

HMODULE module(Handle library)
{
    return static_cast<HMODULE>(library);
}

} // namespace

Handle load(const char *path, std::string &loaded, std::string &why)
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
    const HMODULE library =
        LoadLibraryExA(full_path(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD error = GetLastError();
    SetThreadErrorMode(old_mode, nullptr);
    if (library == nullptr) {
        why = "the loader says " + common::quoted(system_message(error));
        return nullptr;
    }
    std::vector<char> name(MAX_PATH);
    DWORD size = 0;
    while ((size = GetModuleFileNameA(library, name.data(), static_cast<DWORD>(name.size()))) ==
           name.size())
        name.resize(name.size() * 2);
    loaded.assign(name.data(), size);
    return library;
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

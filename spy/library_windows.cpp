// Loading a library on Windows (see library.h). Paths come in as UTF-8 and
// go to the system's wide calls, and its answers come back as UTF-8
// (common/wide_windows.h): a path outside the ANSI code page loads.
#include "library.h"

#include "common/quoted.h"
#include "common/wide_windows.h"

#include <cerrno>
#include <cstring>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tqspy::library {
namespace {

std::string system_message(DWORD code)
{
    wchar_t text[512];
    DWORD size = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text / sizeof *text, nullptr);
    while (size > 0 &&
           (text[size - 1] == L'\r' || text[size - 1] == L'\n' || text[size - 1] == L' '))
        --size;
    if (size == 0)
        return "error " + std::to_string(code);
    return common::wide::to_utf8(text, size);
}

HMODULE module(Handle library)
{
    return static_cast<HMODULE>(library);
}

// The module's own file, as the loader found it.
std::string file_of(HMODULE library)
{
    std::vector<wchar_t> name(MAX_PATH);
    DWORD size = 0;
    while ((size = GetModuleFileNameW(library, name.data(), static_cast<DWORD>(name.size()))) ==
           name.size())
        name.resize(name.size() * 2);
    return common::wide::to_utf8(name.data(), size);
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

// `path` for a wide call; false, with `why` saying so, when it is no UTF-8.
bool wide_path(const char *path, std::wstring &wide, std::string &why)
{
    if (common::wide::from_utf8(path, wide))
        return true;
    why = std::strerror(errno);
    return false;
}

} // namespace

// Only a file that is there is loaded: a name that is not would send the
// loader down its search path, to some other library of that name. The full
// path also has the library's own dependencies looked for beside it
// (LOAD_WITH_ALTERED_SEARCH_PATH needs one).
bool full_path(const char *path, std::string &full, std::string &why)
{
    std::wstring wide;
    if (!wide_path(path, wide, why))
        return false;
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        why = std::strerror(ENOENT);
        return false;
    }
    std::vector<wchar_t> name(MAX_PATH);
    DWORD size =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(name.size()), name.data(), nullptr);
    if (size >= name.size()) {
        name.resize(size);
        size =
            GetFullPathNameW(wide.c_str(), static_cast<DWORD>(name.size()), name.data(), nullptr);
    }
    full = size == 0 || size >= name.size() ? std::string(path)
                                            : common::wide::to_utf8(name.data(), size);
    return true;
}

Handle load(const std::string &full, std::string &loaded, std::string &why)
{
    std::wstring wide;
    if (!wide_path(full.c_str(), wide, why))
        return nullptr;
    return load_quietly(
        [&wide] { return LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH); },
        loaded, why);
}

const char *const kKeyLibraryName = "libtqcfg-1-1.dll";

Handle load_by_name(const char *name, std::string &loaded, std::string &why)
{
    std::wstring wide;
    if (!wide_path(name, wide, why))
        return nullptr;
    return load_quietly([&wide] { return LoadLibraryW(wide.c_str()); }, loaded, why);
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
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &found);
    return found;
}

} // namespace tqspy::library

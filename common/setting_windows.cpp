// The settings on Windows, read with the wide call: the C library's getenv
// gives them in the ANSI code page, which turns what it lacks into '?'.
#include "common/setting.h"

#include "common/wide_windows.h"

#include <map>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace common {

const char *setting(const char *name)
{
    std::wstring wide_name;
    if (!wide::from_utf8(name, wide_name))
        return nullptr;
    std::vector<wchar_t> value(256);
    DWORD size = 0;
    // An empty value gives 0 too, and leaves the last error as it was.
    SetLastError(ERROR_SUCCESS);
    while ((size = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                           static_cast<DWORD>(value.size()))) >= value.size())
        value.resize(size);
    if (size == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return nullptr;
    static std::map<std::string, std::string> values;
    std::string &held = values[name];
    held = wide::to_utf8(value.data(), size);
    return held.c_str();
}

} // namespace common

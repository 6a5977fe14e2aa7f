// Loads the real key library and resolves its five calls (see loader.h).
#include "loader.h"

#include "common/file.h"
#include "common/quoted.h"
#include "library.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace tqspy {
namespace {

// An object of the spy's own: the module that holds it is the spy.
const char spy_marker = 0;

bool in_spy(const void *address)
{
    return library::module_of(address) == library::module_of(&spy_marker);
}

// Resolves one call. A call that resolves into the spy itself (the setting
// names the spy, or a library that takes the call from it) would forward to
// itself for ever, and is refused.
template <typename Function>
bool resolve(library::Handle library, const char *name, Function &call, std::string &why)
{
    void *address = library::resolve(library, name);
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
// failure it is unloaded.
bool resolve_all(library::Handle library, const std::string &quoted, KeyCalls &calls,
                 std::string &problem)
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
    library::unload(library);
    problem = "cannot use " + quoted + ": " + why;
    return false;
}

} // namespace

bool find_key_library(const char *setting, std::string &path, std::string &problem)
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
    // Read from the folder at load time, whatever folder the program is in
    // by its first call.
    const std::string from = common::file::from_load_folder(setting);
    std::string why;
    if (from.empty())
        why = std::strerror(errno);
    if (from.empty() || !library::full_path(from.c_str(), path, why)) {
        problem = "cannot load " + common::quoted(setting) + ": " + why;
        return false;
    }
    return true;
}

bool load_key_library(const char *setting, KeyCalls &calls, std::string &loaded,
                      std::string &problem)
{
    std::string full;
    if (!find_key_library(setting, full, problem))
        return false;
    const std::string quoted = common::quoted(setting);
    std::string why;
    library::Handle library = library::load(full, loaded, why);
    if (library == nullptr) {
        problem = "cannot load " + quoted + ": " + why;
        return false;
    }
    return resolve_all(library, quoted, calls, problem);
}

bool load_installed_key_library(KeyCalls &calls, std::string &loaded, std::string &problem)
{
    std::string why;
    library::Handle library = library::load_by_name(library::kKeyLibraryName, loaded, why);
    if (library == nullptr) {
        problem = std::string("cannot load ") + library::kKeyLibraryName + ": " + why;
        return false;
    }
    return resolve_all(library, common::quoted(loaded), calls, problem);
}

} // namespace tqspy

// Loading a library on POSIX systems (see library.h).
#include "library.h"

#include "common/quoted.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <link.h>

namespace tqspy::library {
namespace {

// RTLD_DEEPBIND puts the library's own definitions first for its own
// references: its calls to its own five exported names reach itself, not
// the spy, which the program has loaded first under the same names. Where
// the system has none (or the build goes without, TQ_NO_DEEPBIND, as a
// sanitizer build does), those calls come back through the spy, which sends
// each straight on to the library, untraced (spy.cpp).
#if defined(RTLD_DEEPBIND) && !defined(TQ_NO_DEEPBIND)
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#endif

} // namespace

// By its full path, which only a file that is there has: a bare name would
// make the loader search for it and find the spy, which already holds the
// key library's soname, or some other library of that name.
bool full_path(const char *path, std::string &full, std::string &why)
{
    char *found = realpath(path, nullptr);
    if (found == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    full = found;
    std::free(found);
    return true;
}

namespace {

// Opens `name` with the project's flags. On failure `why` holds the
// loader's words, quoted as outside text (they may name the library's own
// dependencies), without a `repeated` start that the message already says.
Handle open_library(const char *name, std::string_view repeated, std::string &why)
{
    dlerror();
    Handle library = dlopen(name, kOpenFlags);
    if (library == nullptr) {
        const char *error = dlerror();
        std::string_view said = error == nullptr ? "unknown error" : error;
        if (said.substr(0, repeated.size()) == repeated)
            said.remove_prefix(repeated.size());
        why = "the loader says " + common::quoted(said);
    }
    return library;
}

} // namespace

Handle load(const std::string &full, std::string &loaded, std::string &why)
{
    // The loader's message starts with the path, already quoted in the
    // message.
    Handle library = open_library(full.c_str(), full + ": ", why);
    if (library != nullptr)
        loaded = full;
    return library;
}

const char *const kKeyLibraryName = "libtqcfg.so.1";

Handle load_by_name(const char *name, std::string &loaded, std::string &why)
{
    Handle library = open_library(name, {}, why);
    if (library == nullptr)
        return nullptr;
    // The file the loader found, by the name it found it under (a path, from
    // the loader's path or its cache), in its folder's full path. dlinfo
    // cannot fail on the handle dlopen has just given.
    const link_map *map = nullptr;
    dlinfo(library, RTLD_DI_LINKMAP, &map);
    // A name with no folder was found in the current one, which an empty
    // entry of the loader's path (a trailing colon) names.
    const std::string_view found = map->l_name;
    const std::size_t slash = found.rfind('/');
    const std::string folder_name =
        slash == std::string_view::npos ? "." : std::string(found.substr(0, slash));
    const std::string file_name = slash == std::string_view::npos
                                      ? "/" + std::string(found)
                                      : std::string(found.substr(slash));
    char *folder = realpath(folder_name.c_str(), nullptr);
    loaded = folder == nullptr ? std::string(found) : std::string(folder) + file_name;
    std::free(folder);
    return library;
}

void *resolve(Handle library, const char *name)
{
    return dlsym(library, name);
}

void unload(Handle library)
{
    dlclose(library);
}

const void *module_of(const void *address)
{
    Dl_info info{};
    return dladdr(address, &info) == 0 ? nullptr : info.dli_fbase;
}

} // namespace tqspy::library

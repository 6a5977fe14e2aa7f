// The software key library: one simulated key, scripted by TQCFG_SCRIPT (see
// script.h), with an optional trace of every call written to the file that
// TQCFG_TRACE names. It stands in for a key library wherever none is at hand.
//
// tq_init() reads both settings afresh, truncates the trace and inserts the
// key at the start of its script. A malformed setting is reported by one
// line on standard error, after which the library behaves as if it could not
// start and found no key.
//
// Every call checks its arguments without dereferencing a handle it did not
// hand out. With tracing off, a successful read allocates nothing, makes no
// system call and takes no lock.
#include "tqcore/tqcore.h"

#include "softkey/script.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#ifdef _WIN32
#  include <io.h>
#  include <sys/stat.h>
#else
#  include <unistd.h>
#endif

struct tq_key_st {
    bool open;
};

namespace {

struct Library {
    softkey::Script script;
    bool loaded = false;
    bool bad_setting = false;
    std::string trace_path;
    std::FILE *trace = nullptr;
    tq_key_st key{};
    // Where the key is in its script: the next run of reads, and how many
    // reads are left of the current one, at `serial`.
    std::size_t next_run = 0;
    std::uint64_t left = 0;
    std::uint32_t serial = 0;

    Library() = default;
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    ~Library()
    {
        if (trace != nullptr)
            std::fclose(trace);
    }
};

Library lib;

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void trace(const char *format, ...)
{
    if (lib.trace == nullptr)
        return;
    va_list args;
    va_start(args, format);
    // The analyzer loses track of va_start on this platform's va_list.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    const int written = std::vfprintf(lib.trace, format, args);
    va_end(args);
    // Flushed line by line so that the trace is whole however the process ends.
    if (written < 0 || std::fflush(lib.trace) != 0) {
        std::fprintf(stderr, "tqcfg: TQCFG_TRACE: cannot write '%s': %s; tracing stops\n",
                     lib.trace_path.c_str(), std::strerror(errno));
        std::fclose(lib.trace);
        lib.trace = nullptr;
    }
}

// Pointers are traced as plain hexadecimal, the same on every platform.
struct Hex {
    char text[2 + 2 * sizeof(void *) + 1];
    explicit Hex(const void *pointer)
    {
        std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
    }
};

// Moves a descriptor above the three standard ones: were one of those
// closed, the trace would otherwise take its place and catch the program's
// own output.
int above_standard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
#ifdef _WIN32
    const int higher = above_standard(_dup(fd));
    _close(fd);
#else
    const int higher = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
#endif
    return higher;
}

// Opens the trace for writing, truncated, in binary mode so that its lines
// end in "\n" on every platform.
std::FILE *open_trace(const char *path)
{
#ifdef _WIN32
    const int fd = above_standard(_open(
        path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
    std::FILE *file = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (file == nullptr && fd >= 0)
        _close(fd);
#else
    const int fd = above_standard(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    std::FILE *file = fd < 0 ? nullptr : fdopen(fd, "w");
    if (file == nullptr && fd >= 0)
        close(fd);
#endif
    return file;
}

void load_settings()
{
    std::string error;
    const char *script = std::getenv("TQCFG_SCRIPT");
    softkey::Script parsed; // no reads and no failures unless the setting parses
    if (!softkey::parse_script(script == nullptr ? "" : script, parsed, error)) {
        std::fprintf(stderr, "tqcfg: TQCFG_SCRIPT: %s\n", error.c_str());
        lib.bad_setting = true;
    }
    lib.script = std::move(parsed);
    const char *path = std::getenv("TQCFG_TRACE");
    if (path == nullptr)
        return;
    lib.trace_path = path;
    if (lib.trace_path.empty()) {
        std::fputs("tqcfg: TQCFG_TRACE: empty: expected the path of a trace file\n", stderr);
        lib.bad_setting = true;
        return;
    }
    lib.trace = open_trace(path);
    if (lib.trace == nullptr) {
        std::fprintf(stderr, "tqcfg: TQCFG_TRACE: cannot open '%s': %s\n", path,
                     std::strerror(errno));
        lib.bad_setting = true;
    }
}

void load() noexcept
{
    if (lib.trace != nullptr)
        std::fclose(lib.trace);
    lib.trace = nullptr;
    lib.bad_setting = false;
    lib.key.open = false;
    lib.next_run = 0;
    lib.left = 0;
    lib.loaded = true;
    try {
        load_settings();
    } catch (...) {
        std::fputs("tqcfg: out of memory while reading the settings\n", stderr);
        lib.bad_setting = true;
    }
}

void load_once() noexcept
{
    if (!lib.loaded)
        load();
}

// Moves the key on by one read; false once its script is used up.
bool next_read()
{
    while (lib.left == 0) {
        if (lib.next_run == lib.script.reads.size())
            return false;
        const softkey::ReadRun &run = lib.script.reads[lib.next_run++];
        lib.left = run.count;
        lib.serial = run.serial;
    }
    --lib.left;
    return true;
}

// Why a call on `key` cannot go ahead, or null when it can.
const char *check_handle(const TQ_KEY *key)
{
    if (key != &lib.key)
        return "unknown handle";
    if (!lib.key.open)
        return "handle closed";
    return nullptr;
}

// Why a read with these arguments cannot go ahead, or null when it can. The
// plain read and the slow one both ask it; inlined, the plain read's test of
// the result folds into the checks themselves.
inline const char *check_read(const TQ_KEY *key, int index, int flags, const std::uint32_t *serial)
{
    if (const char *why = check_handle(key))
        return why;
    if (serial == nullptr)
        return "null serial address";
    if (index != 0)
        return "index not 0";
    if (flags != 0)
        return "flags not 0";
    return nullptr;
}

// Traces "CALL -> 1", or "CALL -> 0 (WHY)" when `why` is set, and returns
// the call's result.
int traced_result(const char *call, const char *why)
{
    if (why != nullptr)
        trace("%s -> 0 (%s)\n", call, why);
    else
        trace("%s -> 1\n", call);
    return why == nullptr ? 1 : 0;
}

// Every read but the plain successful one with tracing off: traced, failing,
// or starting the next run of reads. Kept out of line so that the plain read
// stays a handful of instructions.
[[gnu::noinline, gnu::cold]] int get_serial_slow(TQ_KEY *key, int index, int flags,
                                                 std::uint32_t *serial)
{
    const char *why = check_read(key, index, flags, serial);
    if (why == nullptr && !next_read())
        why = "key removed";
    if (why == nullptr)
        *serial = lib.serial;
    // Only a trace needs the call spelt out.
    if (lib.trace == nullptr)
        return why == nullptr ? 1 : 0;
    char call[96];
    std::snprintf(call, sizeof call, "tq_get_serial(%s, %d, %d, %s)", Hex(key).text, index, flags,
                  Hex(serial).text);
    if (why != nullptr)
        return traced_result(call, why);
    trace("%s -> 1 serial=%" PRIu32 "\n", call, lib.serial);
    return 1;
}

} // namespace

extern "C" {

TQCORE_API int tq_init(void)
{
    load();
    return traced_result("tq_init()", lib.bad_setting        ? "bad setting"
                                      : lib.script.fail_init ? "scripted failure"
                                                             : nullptr);
}

TQCORE_API TQ_KEY *tq_open_first_key(void)
{
    load_once();
    const char *why = lib.bad_setting        ? "bad setting"
                      : lib.script.fail_open ? "no key"
                      : lib.key.open         ? "key already open"
                                             : nullptr;
    if (why != nullptr) {
        trace("tq_open_first_key() -> 0x0 (%s)\n", why);
        return nullptr;
    }
    lib.key.open = true;
    trace("tq_open_first_key() -> %s\n", Hex(&lib.key).text);
    return &lib.key;
}

TQCORE_API int tq_get_serial(TQ_KEY *key, int index, int flags, uint32_t *serial)
{
    if (check_read(key, index, flags, serial) == nullptr && lib.left != 0 && lib.trace == nullptr) {
        --lib.left;
        *serial = lib.serial;
        return 1;
    }
    return get_serial_slow(key, index, flags, serial);
}

TQCORE_API int tq_close_key(TQ_KEY *key)
{
    load_once();
    const char *why = check_handle(key);
    if (why == nullptr) {
        // A failed close ends the handle all the same: it cannot be used again.
        lib.key.open = false;
        if (lib.script.fail_close)
            why = "scripted failure";
    }
    char call[64];
    std::snprintf(call, sizeof call, "tq_close_key(%s)", Hex(key).text);
    return traced_result(call, why);
}

TQCORE_API int tq_release(void)
{
    load_once();
    lib.key.open = false;
    return traced_result("tq_release()", lib.script.fail_release ? "scripted failure" : nullptr);
}

} // extern "C"

// The software key library: one simulated key, scripted by TQCFG_SCRIPT or by
// the recorded trace that TQCFG_REPLAY names (see script.h), with an optional trace of every call
// written to the file that TQCFG_TRACE names. It stands in for a key library wherever none is at
// hand.
//
// tq_init() reads the settings afresh, truncates the trace and inserts the
// key at the start of its script. A malformed setting is reported by one
// line on standard error, after which the library behaves as if it could not
// start and found no key.
//
// Every call checks its arguments without dereferencing a handle it did not
// hand out. With tracing off, a successful read allocates nothing, makes no
// system call and takes no lock.
#include "tqcore/tqcore.h"

#include "common/call_text.h"
#include "common/file.h"
#include "common/quoted.h"
#include "common/setting.h"
#include "common/trace_file.h"
#include "softkey/script.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct tq_key_st {
    bool open;
};

namespace {

using common::Hex;

// What the plain read looks at comes first, so that it shares one cache
// line: the key, the reads left of the current run and their serial number,
// and the trace file's descriptor, the first member of the trace.
struct Library {
    tq_key_st key{};
    // Where the key is in its script: how many reads are left of the
    // current run, at `serial`, and the next run.
    std::uint64_t left = 0;
    std::uint32_t serial = 0;
    common::TraceFile trace;
    std::size_t next_run = 0;
    softkey::Script script;
    // Of a replay whose last call is in flight: the record, quoted, and the
    // failed reads still to give before that read.
    std::string record;
    std::uint64_t failed_reads_left = 0;
    bool loaded = false;
    bool bad_setting = false;
};

Library lib;

struct CloseFile {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// Reads the recorded trace at `path` into `script`; false, with one line on
// standard error, if it cannot be read or does not parse. The file is closed
// on every path, an allocation that fails among them.
bool load_replay(const char *path, softkey::Script &script)
{
    const std::string shown = common::quoted(path);
    // Read from the folder at load time, whatever folder the program is in now.
    const std::string full = common::file::from_load_folder(path);
    const std::unique_ptr<std::FILE, CloseFile> file(
        full.empty() ? nullptr : common::file::open_record(full.c_str()));
    std::string error;
    const softkey::ReadRecord read = file == nullptr
                                         ? softkey::ReadRecord::unreadable
                                         : softkey::read_replay(file.get(), script, error);
    if (read == softkey::ReadRecord::unreadable)
        std::fprintf(stderr, "tqcfg: TQCFG_REPLAY: cannot read %s: %s\n", shown.c_str(),
                     std::strerror(errno));
    else if (read == softkey::ReadRecord::malformed)
        std::fprintf(stderr, "tqcfg: TQCFG_REPLAY: %s %s\n", shown.c_str(), error.c_str());
    return read == softkey::ReadRecord::ok;
}

// Runs `read`, a setting's reader, and reports an allocation that fails in
// it by one line that names the setting.
template <typename Read>
bool guarded(const char *setting, Read read) noexcept
{
    try {
        return read();
    } catch (...) {
        std::fprintf(stderr, "tqcfg: %s: out of memory while reading it\n", setting);
        return false;
    }
}

// The key's script, from TQCFG_SCRIPT or from the record TQCFG_REPLAY names:
// false, with one line on standard error, if it is malformed.
bool load_script(softkey::Script &script)
{
    const char *setting = common::setting("TQCFG_SCRIPT");
    const char *replay = common::setting("TQCFG_REPLAY");
    if (setting != nullptr && replay != nullptr) {
        std::fputs("tqcfg: TQCFG_SCRIPT and TQCFG_REPLAY are both set: expected one of them\n",
                   stderr);
        return false;
    }
    if (replay != nullptr)
        return guarded("TQCFG_REPLAY", [&] {
            lib.record = common::quoted(replay);
            return load_replay(replay, script);
        });
    return guarded("TQCFG_SCRIPT", [&] {
        std::string error;
        if (softkey::parse_script(setting == nullptr ? "" : setting, script, error))
            return true;
        std::fprintf(stderr, "tqcfg: TQCFG_SCRIPT: %s\n", error.c_str());
        return false;
    });
}

void load_settings()
{
    softkey::Script parsed; // no reads and no failures unless the setting parses
    lib.bad_setting = !load_script(parsed);
    lib.script = std::move(parsed);
    lib.failed_reads_left = lib.script.failed_reads;
    const char *path = common::setting("TQCFG_TRACE");
    if (path == nullptr)
        return;
    // Behind a spy, the library the spy forwards to may be another file
    // than this one: it is refused too.
    if (!lib.trace.open("tqcfg: TQCFG_TRACE", path,
                        {{"TQCFG_REPLAY", common::setting("TQCFG_REPLAY")},
                         {"TQSPY_LIBRARY", common::setting("TQSPY_LIBRARY")}})) {
        lib.bad_setting = true;
        return;
    }
    // A trace sent in from elsewhere says which library answered.
    lib.trace.line("# tqcfg software key %s: a simulated key, no hardware\n", TQCFG_VERSION);
}

void load() noexcept
{
    lib.trace.close();
    lib.bad_setting = false;
    lib.key.open = false;
    lib.next_run = 0;
    lib.left = 0;
    lib.loaded = true;
    try {
        load_settings();
    } catch (...) {
        // The script's readers catch their own: what is left is the trace's.
        std::fputs("tqcfg: TQCFG_TRACE: out of memory while opening it\n", stderr);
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

// Whether the replayed record's last call, in flight, is `call`.
bool in_flight(softkey::Call call)
{
    return !lib.bad_setting && lib.script.in_flight == call;
}

// The replayed record's last call did not return when it was recorded, and
// does not return now: it is traced in flight (the call alone, with no line
// end, as a spy leaves it), said once on standard error, and the calling
// thread then waits for good without spinning, as the field's library did,
// so that a watchdog or a timeout around the program meets the real case.
[[noreturn]] void hang(const char *call, const char *name)
{
    lib.trace.line("%s", call);
    std::fprintf(stderr,
                 "tqcfg: TQCFG_REPLAY: %s line %" PRIu64
                 ": %s did not return when recorded, and does not return now\n",
                 lib.record.c_str(), lib.script.in_flight_line, name);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24));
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
        lib.trace.line("%s -> 0 (%s)\n", call, why);
    else
        lib.trace.line("%s -> 1\n", call);
    return why == nullptr ? 1 : 0;
}

// Every read but the plain successful one with tracing off: traced, failing,
// or starting the next run of reads. Kept out of line so that the plain read
// stays a handful of instructions.
[[gnu::noinline, gnu::cold]] int get_serial_slow(TQ_KEY *key, int index, int flags,
                                                 std::uint32_t *serial)
{
    const char *why = check_read(key, index, flags, serial);
    if (why == nullptr && !next_read()) {
        if (in_flight(softkey::Call::get_serial) && lib.failed_reads_left == 0)
            hang(common::GetSerialCall(key, index, flags, serial).text, "tq_get_serial");
        if (lib.failed_reads_left != 0)
            --lib.failed_reads_left;
        why = "key removed";
    }
    if (why == nullptr)
        *serial = lib.serial;
    // Only a trace needs the call spelt out.
    if (!lib.trace.is_open())
        return why == nullptr ? 1 : 0;
    const common::GetSerialCall spelt(key, index, flags, serial);
    const char *call = spelt.text;
    if (why != nullptr)
        return traced_result(call, why);
    lib.trace.line("%s -> 1 serial=%" PRIu32 "\n", call, lib.serial);
    return 1;
}

} // namespace

extern "C" {

TQCORE_API int tq_init(void)
{
    load();
    if (in_flight(softkey::Call::init))
        hang("tq_init()", "tq_init");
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
        lib.trace.line("tq_open_first_key() -> 0x0 (%s)\n", why);
        return nullptr;
    }
    if (in_flight(softkey::Call::open_first_key))
        hang("tq_open_first_key()", "tq_open_first_key");
    lib.key.open = true;
    lib.trace.line("tq_open_first_key() -> %s\n", Hex(&lib.key).text);
    return &lib.key;
}

TQCORE_API int tq_get_serial(TQ_KEY *key, int index, int flags, uint32_t *serial)
{
    if (check_read(key, index, flags, serial) == nullptr && lib.left != 0 && !lib.trace.is_open()) {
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
    if (why == nullptr && in_flight(softkey::Call::close_key))
        hang(common::CloseKeyCall(key).text, "tq_close_key");
    if (why == nullptr) {
        // A failed close ends the handle all the same: it cannot be used again.
        lib.key.open = false;
        if (lib.script.fail_close)
            why = "scripted failure";
    }
    const common::CloseKeyCall spelt(key);
    const char *call = spelt.text;
    return traced_result(call, why);
}

TQCORE_API int tq_release(void)
{
    load_once();
    if (in_flight(softkey::Call::release))
        hang("tq_release()", "tq_release");
    lib.key.open = false;
    return traced_result("tq_release()", lib.script.fail_release ? "scripted failure" : nullptr);
}

} // extern "C"

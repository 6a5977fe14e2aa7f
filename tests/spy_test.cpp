// The spy end to end: tq_test runs with the spy in the software key's place
// (first on the loader path on Linux, beside the program on Windows) and the
// software key loaded by the spy from another folder, once under its own
// name and once under another. The run must be the same as without the spy,
// and the spy's trace the same calls, arguments and results as the software
// key's own.
//
// Settings, besides those of every end-to-end test: TQ_TEST_SPY (the spy's
// file), TQ_TEST_KEY (the software key's file) and, where they are built,
// TQ_TEST_SELF_CALLING_KEY and TQ_TEST_FOUR_CALL_KEY (the two builds of
// spy_fixture_key.c), TQ_TEST_FIELD_KEY (spy_field_key.c) and
// TQ_TEST_CALLER (spy_caller.c), and TQ_TEST_TQTRACE (the tqtrace command,
// where there is one).
#include "process.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tqtest::Invocation;
using tqtest::Outcome;
using tqtest::ScratchDir;
using tqtest::setting;

const std::string kProgram = setting("TQ_TEST_PROGRAM");
const std::string kSpy = setting("TQ_TEST_SPY");
const std::string kKey = setting("TQ_TEST_KEY");
const bool kWindows = fs::path(kSpy).extension() == ".dll";

constexpr const char *kComment = "# tqcfg spy " TQ_VERSION;
constexpr const char *kNoLibrary = "tq_init failed\ntq_open_first_key failed\n";

// Copies `file` into the folder `folder` of `dir` as `name`; returns the
// copy's path relative to `dir`, which is where the program runs.
std::string place(const ScratchDir &dir, const std::string &folder, const std::string &file,
                  const std::string &name)
{
    fs::create_directories(fs::path(dir.path()) / folder);
    fs::copy_file(file, fs::path(dir.path()) / folder / name);
    return folder == "." ? name : folder + "/" + name;
}

// The invocation of a copy of `program` (tq_test unless another is named)
// in spied/ with the spy beside it, where Windows looks first; on Linux the
// loader path puts the spy first, since the program's own build-tree path
// is a RUNPATH, which LD_LIBRARY_PATH overrides.
Invocation with_spy_first(Invocation invocation, const ScratchDir &dir,
                          const std::string &program = kProgram)
{
    invocation.program =
        fs::path(dir.path()) / place(dir, "spied", program, fs::path(program).filename().string());
    place(dir, "spied", kSpy, fs::path(kSpy).filename().string());
    if (!kWindows)
        invocation.env.emplace_back("LD_LIBRARY_PATH", fs::path(dir.path()) / "spied");
    return invocation;
}

// Runs tq_test so.
Outcome run_spied(const Invocation &invocation, const ScratchDir &dir)
{
    return tqtest::run_program(with_spy_first(invocation, dir), dir);
}

// Each line of `trace` but its comment lines ('#'), as `edit` leaves it.
template <typename Edit>
std::string lines_of(const std::string &trace, Edit edit)
{
    std::string out;
    std::size_t from = 0;
    for (std::size_t end; (end = trace.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = trace.substr(from, end - from);
        if (line.empty() || line[0] != '#')
            out += edit(line) + "\n";
    }
    return out + trace.substr(from);
}

// The spy's trace without its comment lines and durations. A line without a
// duration is marked, and so matches no line of the key library's.
std::string spy_calls(const std::string &trace)
{
    static const std::regex duration(" us=[0-9]+$");
    return lines_of(trace, [](const std::string &line) {
        return std::regex_search(line, duration) ? std::regex_replace(line, duration, "")
                                                 : line + " [no duration]";
    });
}

// The software key's trace without its reasons for failed calls.
std::string key_calls(const std::string &trace)
{
    static const std::regex reason(" \\([^)]*\\)$");
    return lines_of(trace,
                    [](const std::string &line) { return std::regex_replace(line, reason, ""); });
}

std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// ---- Forwarding: the same run with and without the spy ------------------------------

const char *const kScripts[] = {
    nullptr,
    "reads=2x7,4294967295 fail=close",
    "reads=2147483648,0 fail=release",
    "reads=none",
    "fail=init,open,release",
    // The software key's own line on standard error comes through the spy.
    "reads=3y7",
};

// Where the software key is put for the spy to load, and under what name.
struct Placement {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *label;
    const char *folder; // "." for the run's own folder, named by a bare file name
    bool own_name;
};

const Placement kPlacements[] = {
    {"OwnName", "real", true},
    {"OtherName", "real", false},
    // A bare name is the file in the current folder, not the spy that the
    // loader already holds under that name.
    {"BareOwnName", ".", true},
    // A folder outside the ANSI code page (Wine's is 1252 in the locale
    // C.UTF-8, which has no "ж"), with characters that UTF-16 holds as two
    // units, and the first character of each length of UTF-8 (U+0080,
    // U+0800, U+10000, whose UTF-16 is the first of each surrogate) and one
    // past U+1FFFF, whose first byte holds a bit more.
    {"OutsideCodePage", "uni_ж𝄞\u0080\u0800\U00010000\U00020000", false},
};

class Forwarding : public testing::TestWithParam<std::tuple<const char *, Placement>> {};

TEST_P(Forwarding, RunAndTraceMatchTheKeyLibrarysOwn)
{
    const char *script = std::get<0>(GetParam());
    const Placement &placement = std::get<1>(GetParam());
    Invocation plain{{{"LANG", "C.UTF-8"}}, {}};
    if (script != nullptr)
        plain.env.emplace_back("TQCFG_SCRIPT", script);
    Invocation traced = plain;
    traced.env.emplace_back("TQCFG_TRACE", "key.trace");
    ScratchDir plain_dir;
    const Outcome expected = tqtest::run_program(traced, plain_dir);

    // Both traces are written in the library's folder.
    ScratchDir dir;
    const std::string name = placement.own_name ? fs::path(kKey).filename().string()
                             : kWindows         ? "other.dll"
                                                : "libother.so";
    const std::string folder = placement.folder;
    const std::string at = folder == "." ? "" : folder + "/";
    Invocation spied = plain;
    spied.env.emplace_back("TQSPY_LIBRARY", place(dir, placement.folder, kKey, name));
    spied.env.emplace_back("TQSPY_TRACE", at + "spy.trace");
    spied.env.emplace_back("TQCFG_TRACE", at + "key.trace");
    const Outcome outcome = run_spied(spied, dir);

    EXPECT_EQ(outcome.out, expected.out);
    EXPECT_EQ(outcome.err, expected.err);
    EXPECT_EQ(outcome.status, expected.status);
    const std::string spy_trace = dir.read(at + "spy.trace");
    const std::string key_trace = dir.read(at + "key.trace");
    // The handle and the serial address are the same in both traces of one run.
    EXPECT_EQ(spy_calls(spy_trace), key_calls(key_trace));
    EXPECT_EQ(tqtest::normalize_trace(key_trace),
              tqtest::normalize_trace(plain_dir.read("key.trace")));

    // The comment names the library that was loaded, by its full path.
    const std::string comment = first_line(spy_trace);
    const std::string over = std::string(kComment) + " over ";
    ASSERT_EQ(comment.substr(0, over.size()), over);
    const std::string loaded = comment.substr(over.size());
    if (kWindows) {
        const std::string tail = (folder == "." ? "\\" : "\\" + folder + "\\") + name;
        EXPECT_EQ(loaded.substr(1, 2), ":\\");
        EXPECT_EQ(loaded.substr(loaded.size() - std::min(loaded.size(), tail.size())), tail);
    } else {
        EXPECT_EQ(
            loaded,
            (fs::canonical(dir.path()) / placement.folder / name).lexically_normal().string());
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, Forwarding,
                         testing::Combine(testing::ValuesIn(kScripts),
                                          testing::ValuesIn(kPlacements)),
                         [](const testing::TestParamInfo<Forwarding::ParamType> &p) {
                             return "Script" + std::to_string(p.index / std::size(kPlacements)) +
                                    std::get<1>(p.param).label;
                         });

// ---- The trace setting: no trace, or one that cannot be had, changes nothing -------

struct TraceCase {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    const char *trace; // TQSPY_TRACE, or null for none
    const char *err;   // what the spy adds on standard error
};

const TraceCase kTraceCases[] = {
    {"NoTrace", nullptr, ""},
    {"Empty", "", "tqspy: TQSPY_TRACE: empty: expected the path of a trace file\n"},
    {"CannotOpen", "missing/spy.trace",
     "tqspy: TQSPY_TRACE: cannot open 'missing/spy.trace': {ENOENT}\n"},
};

class TraceSetting : public testing::TestWithParam<TraceCase> {};

TEST_P(TraceSetting, RunStillForwarded)
{
    const TraceCase &c = GetParam();
    Invocation plain{{{"TQCFG_SCRIPT", "reads=2x7 fail=close"}}, {}};
    ScratchDir plain_dir;
    const Outcome expected = tqtest::run_program(plain, plain_dir);

    ScratchDir dir;
    Invocation spied = plain;
    spied.env.emplace_back("TQSPY_LIBRARY",
                           place(dir, "real", kKey, fs::path(kKey).filename().string()));
    if (c.trace != nullptr)
        spied.env.emplace_back("TQSPY_TRACE", c.trace);
    const Outcome outcome = run_spied(spied, dir);

    EXPECT_EQ(outcome.out, expected.out);
    EXPECT_EQ(outcome.err, tqtest::as_written(tqtest::libc_says(c.err)) + expected.err);
    EXPECT_EQ(outcome.status, expected.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceSetting, testing::ValuesIn(kTraceCases),
                         [](const testing::TestParamInfo<TraceCase> &p) {
                             return std::string(p.param.name);
                         });

// A device that discards what is written takes no lock: the spy's trace and
// the software key's can both go there.
TEST(TraceSetting, BothTracesOnTheDiscardingDevice)
{
    Invocation plain{{{"TQCFG_SCRIPT", "reads=2x7"}}, {}};
    ScratchDir plain_dir;
    const Outcome expected = tqtest::run_program(plain, plain_dir);

    ScratchDir dir;
    const std::string null = kWindows ? "NUL" : "/dev/null";
    Invocation spied = plain;
    spied.env.emplace_back("TQSPY_LIBRARY",
                           place(dir, "real", kKey, fs::path(kKey).filename().string()));
    spied.env.emplace_back("TQSPY_TRACE", null);
    spied.env.emplace_back("TQCFG_TRACE", null);
    const Outcome outcome = run_spied(spied, dir);

    EXPECT_EQ(outcome.out, expected.out);
    EXPECT_EQ(outcome.err, expected.err);
    EXPECT_EQ(outcome.status, expected.status);
}

// ---- Relative paths, read from the folder at load time -----------------------------

// The program starts in a folder whose path is longer than a first guess of
// its length, outside the ANSI code page (Wine's is 1252 in the locale
// C.UTF-8, which has no "ж"), or in one that has been removed: a relative
// path is the file in that folder, or, where the folder cannot be told,
// refused in one line, never taken somewhere else.
struct LoadFolderCase {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    const char *shell; // moves to the folder the program starts in; {long} is a long one
    std::vector<std::pair<std::string, std::string>> env;
    const char *err;
    const char *left; // the trace the run leaves, from the scratch folder; null for none
    bool spied;
    bool also_windows; // the row runs under Wine too
};

// A record of one read, which the shell finds in $RECORD.
constexpr const char *kOneReadRecord =
    "tq_init() -> 1\ntq_open_first_key() -> 0x10\ntq_get_serial(0x10, 0, 0, 0x20) -> 1 serial=7\n"
    "tq_get_serial(0x10, 0, 0, 0x20) -> 0\ntq_close_key(0x10) -> 1\ntq_release() -> 1\n";

const std::string kLongFolder =
    "long/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');

const LoadFolderCase kLoadFolderCases[] = {
    {"Long",
     "mkdir -p {long} && cd {long}",
     {{"TQCFG_TRACE", "t"}},
     "tq_get_serial failed\n",
     "{long}/t",
     false,
     false},
    {"LongSpied",
     "mkdir -p {long}/real && cp \"$KEY\" {long}/real/ && cd {long}",
     {{"TQSPY_LIBRARY", "real/{key}"}, {"TQSPY_TRACE", "t"}},
     "tq_get_serial failed\n",
     "{long}/t",
     true,
     false},
    {"OutsideCodePage",
     "mkdir uni_ж && printf %s \"$RECORD\" > uni_ж/r && cd uni_ж",
     {{"TQCFG_REPLAY", "r"}, {"TQCFG_TRACE", "t"}},
     "tq_get_serial failed\n",
     "uni_ж/t",
     false,
     true},
    {"OutsideCodePageSpied",
     "mkdir -p uni_ж/real && cp \"$KEY\" uni_ж/real/ && cd uni_ж",
     {{"TQSPY_LIBRARY", "real/{key}"}, {"TQSPY_TRACE", "t"}},
     "tq_get_serial failed\n",
     "uni_ж/t",
     true,
     true},
    {"Removed",
     "mkdir gone && cd gone && rmdir ../gone",
     {{"TQCFG_REPLAY", "r"}, {"TQCFG_TRACE", "t"}},
     "tqcfg: TQCFG_REPLAY: cannot read 'r': {ENOENT}\n"
     "tqcfg: TQCFG_TRACE: cannot open 't': cannot tell the folder it is relative to: {ENOENT}\n"
     "tq_init failed\ntq_open_first_key failed\n",
     nullptr,
     false,
     false},
    // The trace alone is enough to make the library act as if it could not start.
    {"RemovedTraceAlone",
     "mkdir gone && cd gone && rmdir ../gone",
     {{"TQCFG_TRACE", "t"}},
     "tqcfg: TQCFG_TRACE: cannot open 't': cannot tell the folder it is relative to: {ENOENT}\n"
     "tq_init failed\ntq_open_first_key failed\n",
     nullptr,
     false,
     false},
    {"RemovedSpied",
     "mkdir gone && cd gone && rmdir ../gone",
     {{"TQSPY_LIBRARY", "real/{key}"}, {"TQSPY_TRACE", "t"}},
     "tqspy: TQSPY_TRACE: cannot open 't': cannot tell the folder it is relative to: {ENOENT}\n"
     "tqspy: TQSPY_LIBRARY: cannot load 'real/{key}': {ENOENT}\n"
     "tq_init failed\ntq_open_first_key failed\n",
     nullptr,
     true,
     false},
};

// The invocation's program, without its arguments, started by /bin/sh once
// SHELL (the shell's own set-up: a folder, a limit) has run, under the
// launcher as the process runner would start it.
Invocation after_shell(Invocation invocation, const std::string &shell)
{
    const std::string program = invocation.program.empty() ? kProgram : invocation.program;
    invocation.args = {"-c", shell + " && exec \"$@\"", "sh"};
    for (const std::string &word : tqtest::launcher())
        invocation.args.push_back(word);
    invocation.args.push_back(program);
    invocation.program = "/bin/sh";
    invocation.on_host = true;
    return invocation;
}

class LoadFolder : public testing::TestWithParam<LoadFolderCase> {};

TEST_P(LoadFolder, ReadsTheRelativePathsFromIt)
{
    const LoadFolderCase &c = GetParam();
    if (kWindows && !c.also_windows)
        GTEST_SKIP()
            << "a Windows program has no current folder that is removed, or longer than MAX_PATH";
    const auto filled = [](std::string text) {
        for (const auto &[name, value] :
             {std::pair<std::string, std::string>{"{long}", kLongFolder},
              {"{key}", fs::path(kKey).filename().string()}})
            for (std::size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, name.size(), value);
        return text;
    };
    ScratchDir dir;
    Invocation invocation{{{"KEY", kKey}, {"RECORD", kOneReadRecord}, {"LANG", "C.UTF-8"}}, {}};
    for (const auto &[name, value] : c.env)
        invocation.env.emplace_back(name, filled(value));
    if (c.spied)
        invocation = with_spy_first(invocation, dir);
    const Outcome outcome = tqtest::run_program(after_shell(invocation, filled(c.shell)), dir);

    EXPECT_EQ(outcome.err, tqtest::as_written(filled(tqtest::libc_says(c.err))));
    EXPECT_EQ(outcome.status, 0);
    if (c.left == nullptr)
        return;
    const std::string trace = dir.read(filled(c.left));
    EXPECT_NE(trace.find("tq_release() -> 1"), std::string::npos) << trace;
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadFolder, testing::ValuesIn(kLoadFolderCases),
                         [](const testing::TestParamInfo<LoadFolderCase> &p) {
                             return std::string(p.param.name);
                         });

// ---- A trace pointed at a file it must not destroy ---------------------------------

// A trace setting that names a file already in use: the record replayed, the
// library the spy loads, or a trace that another library or process writes.
struct Clash {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    // The run's settings; {key} is the software key placed for the spy, and
    // {copy} a copy of the spy under another name.
    std::vector<std::pair<std::string, std::string>> env;
    const char *file; // the file in use
    const char *line; // the refusal on standard error
    bool spied;
    bool spy_writes;   // it is the spy's own trace, else it must stay as it was
    bool held = false; // this process holds a trace's lock on the file
    // Not spied, the program runs from a copy in own/ with the software key
    // beside it, where it loads it from.
    bool own_copy = false;
    // The program is the caller, which moves to real/ before its first
    // call, and loads its library by a relative path (LD_LIBRARY_PATH=own).
    bool moves = false;
};

constexpr const char *kBusy =
    "another library or process is writing a trace to it (TQSPY_TRACE or TQCFG_TRACE)\n";

const Clash kClashes[] = {
    {"ReplayedRecord",
     {{"TQCFG_REPLAY", "record"}, {"TQCFG_TRACE", "record"}},
     "record",
     "tqcfg: TQCFG_TRACE: cannot open 'record': it is the file TQCFG_REPLAY names\n",
     false,
     false},
    // A software key behind the spy replays the record the spy would trace to.
    {"SpiedReplayedRecord",
     {{"TQSPY_LIBRARY", "{key}"}, {"TQCFG_REPLAY", "record"}, {"TQSPY_TRACE", "record"}},
     "record",
     "tqspy: TQSPY_TRACE: cannot open 'record': it is the file TQCFG_REPLAY names\n",
     true,
     false},
    {"LoadedLibrary",
     {{"TQSPY_LIBRARY", "{key}"}, {"TQSPY_TRACE", "{key}"}},
     "{key}",
     "tqspy: TQSPY_TRACE: cannot open '{key}': it is the file TQSPY_LIBRARY names\n",
     true,
     false},
    {"SpyAndKeyOneTrace",
     {{"TQSPY_LIBRARY", "{key}"}, {"TQSPY_TRACE", "one.trace"}, {"TQCFG_TRACE", "one.trace"}},
     "one.trace",
     "tqcfg: TQCFG_TRACE: cannot open 'one.trace': {busy}",
     true,
     true},
    // The copy refuses itself as its library, and must not write over the
    // lines of the spy that loaded it.
    {"CopyOfTheSpy",
     {{"TQSPY_LIBRARY", "{copy}"}, {"TQSPY_TRACE", "spy.trace"}},
     "spy.trace",
     "tqspy: TQSPY_TRACE: cannot open 'spy.trace': {busy}",
     true,
     true},
    {"AnotherProcess",
     {{"TQCFG_TRACE", "held.trace"}},
     "held.trace",
     "tqcfg: TQCFG_TRACE: cannot open 'held.trace': {busy}",
     false,
     false,
     true},
    // Each library's own file, which no setting names, is found from the
    // library as loaded: written over, it would take the running code with it.
    {"SoftwareKeysOwnFile",
     {{"TQCFG_TRACE", "{own}"}},
     "{own}",
     "tqcfg: TQCFG_TRACE: cannot open '{own}': it is this library's own file\n",
     false,
     false,
     false,
     true},
    {"SpysOwnFile",
     {{"TQSPY_LIBRARY", "{key}"}, {"TQSPY_TRACE", "{spy}"}},
     "{spy}",
     "tqspy: TQSPY_TRACE: cannot open '{spy}': it is this library's own file\n",
     true,
     false},
    // The program moves to another folder before its first call: the
    // library's own file, found by a relative name, and a relative setting
    // are still the files they named when the library was loaded.
    {"SoftwareKeysOwnFileAfterAChangeOfFolder",
     {{"TQCFG_TRACE", "{dir}/{own}"}, {"LD_LIBRARY_PATH", "own"}},
     "{own}",
     "tqcfg: TQCFG_TRACE: cannot open '{dir}/{own}': it is this library's own file\n",
     false,
     false,
     false,
     true,
     true},
    {"LoadedLibraryAfterAChangeOfFolder",
     {{"TQSPY_LIBRARY", "{key}"}, {"TQSPY_TRACE", "{dir}/{key}"}},
     "{key}",
     "tqspy: TQSPY_TRACE: cannot open '{dir}/{key}': it is the file TQSPY_LIBRARY names\n",
     true,
     false,
     false,
     false,
     true},
    // The software key behind the spy refuses the library the spy forwards to.
    {"KeyTraceOnTheSpysLibrary",
     {{"TQSPY_LIBRARY", "{key}"}, {"TQCFG_TRACE", "{key}"}},
     "{key}",
     "tqcfg: TQCFG_TRACE: cannot open '{key}': it is the file TQSPY_LIBRARY names\n",
     true,
     false},
};

void PrintTo(const Clash &clash, std::ostream *out)
{
    *out << clash.name;
}

// Takes the lock a trace holds on its file, as another process writing it
// would. Under Wine a Windows program's lock on a range of a file is a
// record lock on that range, and a Windows trace locks the one byte at 2^62.
bool hold_trace_lock(int fd)
{
    if (!kWindows)
        return flock(fd, LOCK_EX | LOCK_NB) == 0;
    static_assert(sizeof(off_t) == 8, "the byte at 2^62 needs 64-bit file offsets: "
                                      "_FILE_OFFSET_BITS=64 on a 32-bit system");
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = off_t{1} << 62;
    range.l_len = 1;
    return fcntl(fd, F_SETLK, &range) == 0;
}

class TraceClash : public testing::TestWithParam<Clash> {};

TEST_P(TraceClash, IsRefusedAndTheFileKept)
{
    const Clash &c = GetParam();
    ScratchDir dir;
    const std::string key = place(dir, "real", kKey, fs::path(kKey).filename().string());
    const std::string copy = place(dir, "real", kSpy, kWindows ? "other.dll" : "libother.so");
    const std::string key_name = fs::path(kKey).filename().string();
    const std::string spy = "spied/" + fs::path(kSpy).filename().string();
    auto with_files = [&](std::string text) {
        for (const auto &[token, path] : {std::pair<const char *, std::string>{"{key}", key},
                                          {"{copy}", copy},
                                          {"{own}", "own/" + key_name},
                                          {"{spy}", spy},
                                          {"{busy}", kBusy},
                                          {"{dir}", dir.path()}}) {
            const auto at = text.find(token);
            if (at != std::string::npos)
                text.replace(at, std::strlen(token), path);
        }
        return text;
    };
    std::ofstream(fs::path(dir.path()) / "record") << "tq_init() -> 1\n"
                                                      "tq_open_first_key() -> 0x1\n";
    std::ofstream(fs::path(dir.path()) / "held.trace") << "tq_init() -> 1\n";
    const std::string caller = setting("TQ_TEST_CALLER");
    if (c.moves && caller.empty())
        GTEST_SKIP() << "no caller program is built for this platform";
    const std::string program = c.moves ? caller : kProgram;
    Invocation invocation{{}, {}};
    for (const auto &[name, value] : c.env)
        invocation.env.emplace_back(name, with_files(value));
    if (c.moves) {
        invocation.env.emplace_back("SPY_CALLER_FOLDER", "real");
        invocation.args = {"0", "0"};
    }
    if (c.spied)
        invocation = with_spy_first(invocation, dir, program);
    if (c.own_copy) {
        invocation.program = fs::path(dir.path()) /
                             place(dir, "own", program, fs::path(program).filename().string());
        place(dir, "own", kKey, key_name);
    }
    const std::string file = with_files(c.file);
    const std::string before = dir.read(file);
    int holder = -1;
    if (c.held) {
        holder = open((fs::path(dir.path()) / file).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_TRUE(hold_trace_lock(holder));
    }

    const Outcome outcome = tqtest::run_program(invocation, dir);
    if (holder >= 0)
        close(holder);

    const std::string line = tqtest::as_written(with_files(c.line));
    EXPECT_NE(outcome.err.find(line), std::string::npos) << outcome.err;
    const std::string after = dir.read(file);
    if (!c.spy_writes) {
        // cppcheck-suppress knownConditionTrueFalse ; the file is read again after the run
        EXPECT_EQ(after, before) << "the file was written to";
        return;
    }
    // The spy's own lines alone: its comment and its timed calls.
    EXPECT_EQ(first_line(after).rfind(std::string(kComment) + " over ", 0), 0U) << after;
    EXPECT_EQ(after.find("\n#"), std::string::npos) << after;
    EXPECT_EQ(spy_calls(after).find("[no duration]"), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceClash, testing::ValuesIn(kClashes),
                         [](const testing::TestParamInfo<Clash> &p) {
                             return std::string(p.param.name);
                         });

// ---- Failures to load: one line, then a library that found no key ------------------

struct LoadFailure {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    const char *library; // TQSPY_LIBRARY, or null for none; {spy} stands for the spy's file
    // The spy's line on standard error; where it has no line end, the
    // line's start, which the system's own words for the problem follow.
    const char *line;
};

const LoadFailure kLoadFailures[] = {
    {"Unset", nullptr,
     "tqspy: TQSPY_LIBRARY: not set: expected the path of the key library to forward to\n"},
    {"Empty", "",
     "tqspy: TQSPY_LIBRARY: empty: expected the path of the key library to forward to\n"},
    {"Missing", "real/missing", "tqspy: TQSPY_LIBRARY: cannot load 'real/missing': {ENOENT}\n"},
    // The loader's own words are outside text, and quoted.
    {"NotALibrary", "real/notes.txt",
     "tqspy: TQSPY_LIBRARY: cannot load 'real/notes.txt': the loader says '"},
    // A path with a line end stays on one line.
    {"NewlineInPath", "real/two\nlines.txt",
     "tqspy: TQSPY_LIBRARY: cannot load 'real/two\\nlines.txt': "},
    {"CallMissing", "real/four",
     "tqspy: TQSPY_LIBRARY: cannot use 'real/four': it has no tq_close_key\n"},
    {"TheSpyItself", "spied/{spy}",
     "tqspy: TQSPY_LIBRARY: cannot use 'spied/{spy}': its tq_init is this spy's own\n"},
    // A bare name that is no file in the current folder is not looked for
    // elsewhere, where the system has a library of that name.
    {"BareSystemName", "{system}", "tqspy: TQSPY_LIBRARY: cannot load '{system}': {ENOENT}\n"},
    // A path with a right-to-left override, longer than a quote shows: no
    // raw byte of it reaches the line, whatever the loader says.
    {"LongPathWithOverride", "real/{long}",
     R"(tqspy: TQSPY_LIBRARY: cannot load 'real/\xe2\x80\xae)"},
};

// A file name of 245 bytes that starts with U+202E (in UTF-8), which turns
// the text after it right to left.
// NOLINTNEXTLINE(misc-misleading-bidirectional) ; the override is the case
const std::string kLongName = "\xe2\x80\xae" + std::string(238, 'a') + ".txt";

constexpr const char *kNoLibraryTrace = "tq_init() -> 0 (no key library)\n"
                                        "tq_open_first_key() -> 0x0 (no key library)\n"
                                        "tq_release() -> 1 (no key library)\n";

class LoadFails : public testing::TestWithParam<LoadFailure> {};

TEST_P(LoadFails, OneLineThenNoKey)
{
    const LoadFailure &c = GetParam();
    const std::string spy_name = fs::path(kSpy).filename().string();
    auto with_spy = [&](std::string text) {
        const std::pair<std::string, std::string> names[] = {
            {"{spy}", spy_name},
            {"{system}", kWindows ? "kernel32.dll" : "libc.so.6"},
            {"{long}", kLongName},
        };
        for (const auto &[name, value] : names)
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
                text.replace(at, name.size(), value);
        return text;
    };
    if (kWindows && c.library != nullptr && std::strstr(c.library, "{long}") != nullptr)
        GTEST_SKIP() << "Wine passes the environment on in a code page that has no U+202E";
    ScratchDir dir;
    const std::string four = setting("TQ_TEST_FOUR_CALL_KEY");
    if (c.library != nullptr && std::string(c.library) == "real/four") {
        if (four.empty())
            GTEST_SKIP() << "no key library without tq_close_key is built for this platform";
        place(dir, "real", four, "four");
    }
    fs::create_directories(fs::path(dir.path()) / "real");
    std::ofstream(fs::path(dir.path()) / "real" / "notes.txt") << "not a library\n";
    std::ofstream(fs::path(dir.path()) / "real" / "two\nlines.txt") << "not a library\n";
    std::ofstream(fs::path(dir.path()) / "real" / kLongName) << "not a library\n";
    Invocation invocation{{{"TQSPY_TRACE", "spy.trace"}, {"TQCFG_TRACE", "key.trace"}}, {}};
    if (c.library != nullptr)
        invocation.env.emplace_back("TQSPY_LIBRARY", with_spy(c.library));

    const Outcome outcome = run_spied(invocation, dir);

    const std::string line = with_spy(tqtest::libc_says(c.line));
    const std::string err = outcome.err;
    const std::string start = line.back() == '\n' ? tqtest::as_written(line) : line;
    EXPECT_EQ(err.substr(0, start.size()), start);
    // Whatever the loader said, the line is plain printable text.
    std::string said = first_line(err);
    if (!said.empty() && said.back() == '\r')
        said.pop_back();
    EXPECT_TRUE(std::all_of(said.begin(), said.end(), [](char byte) {
        return byte >= ' ' && byte <= '~';
    })) << said;
    // The loader's words do not repeat the path the line already quotes.
    if (c.library != nullptr && *c.library != '\0') {
        const std::string name = fs::path(with_spy(c.library)).filename().string();
        EXPECT_EQ(said.find(name), said.rfind(name)) << said;
    }
    EXPECT_EQ(err.substr(err.find('\n') + 1), tqtest::as_written(kNoLibrary));
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 0);
    // A comment line gives the same problem: the first line, or, where the
    // spy named the library before it tried to load it, the line after the
    // first call.
    const std::string trace = dir.read("spy.trace");
    std::string reported = first_line(err);
    if (!reported.empty() && reported.back() == '\r')
        reported.pop_back();
    const std::string problem =
        std::string(kComment) + ", " + reported.substr(std::strlen("tqspy: ")) + "\n";
    const std::string first_call = first_line(kNoLibraryTrace) + "\n";
    const std::string later_calls = std::string(kNoLibraryTrace).substr(first_call.size());
    const std::string over = std::string(kComment) + " over ";
    EXPECT_EQ(trace, trace.rfind(over, 0) == 0
                         ? first_line(trace) + "\n" + first_call + problem + later_calls
                         : problem + kNoLibraryTrace);
    // The software key was never started.
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "key.trace"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadFails, testing::ValuesIn(kLoadFailures),
                         [](const testing::TestParamInfo<LoadFailure> &p) {
                             return std::string(p.param.name);
                         });

// ---- A key library that calls its own exported names -------------------------------

TEST(FixtureKey, OwnCallsReachItselfAndResultsComeAsTheyWere)
{
    const std::string fixture = setting("TQ_TEST_SELF_CALLING_KEY");
    if (fixture.empty())
        GTEST_SKIP() << "no self-calling key library is built for this platform";
    ScratchDir dir;
    const Invocation invocation{{{"TQSPY_LIBRARY", place(dir, "real", fixture, "libself.so")},
                                 {"TQSPY_TRACE", "spy.trace"}},
                                {}};

    const Outcome outcome = run_spied(invocation, dir);

    EXPECT_EQ(outcome.err, "tq_get_serial failed\n");
    // One tq_init: the library's own call to it reached the library itself,
    // bound there by RTLD_DEEPBIND or, without it, sent straight on by the
    // spy, untraced.
    // The results are traced as the library gave them.
    EXPECT_EQ(tqtest::normalize_trace(spy_calls(dir.read("spy.trace"))),
              "tq_init() -> 2\n"
              "tq_open_first_key() -> KEY\n"
              "tq_get_serial(KEY, 0, 0, &serial) -> 0\n"
              "tq_close_key(KEY) -> 3\n"
              "tq_release() -> -1\n");
}

// ---- A key library as the field has them: slow, odd, hanging, crashing -------------

// The field key placed in real/ of `dir` for the spy to load; empty where
// it is not built.
std::string field_key(const ScratchDir &dir)
{
    const std::string built = setting("TQ_TEST_FIELD_KEY");
    return built.empty() ? built : place(dir, "real", built, fs::path(built).filename().string());
}

constexpr const char *kNoFieldKey = "no field key library is built for this platform";

// The trace's durations, in microseconds, of each line that starts with `call`.
std::vector<long long> durations(const std::string &trace, const std::string &call)
{
    std::vector<long long> out;
    static const std::regex duration(" us=([0-9]+)\r?$");
    std::smatch match;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(call, 0) == 0 && std::regex_search(line, match, duration))
            out.push_back(std::stoll(match[1].str()));
    return out;
}

// The trace as the trace reader names it, without its durations.
std::string calls_of(const std::string &trace)
{
    static const std::regex duration(" us=[0-9]+");
    return tqtest::normalize_trace(std::regex_replace(trace, duration, ""));
}

// The library calls one of its exported names itself: from its start-up
// code while the spy loads it, or from inside a call. Without RTLD_DEEPBIND
// the call comes to the spy; it is not the program's call, and is not
// traced (from start-up code it finds no library yet).
struct OwnCallCase {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    const char *setting; // of the field key
    const char *value;
};

const OwnCallCase kOwnCallCases[] = {
    {"FromStartUpCode", "SPY_FIELD_KEY_LOAD", "call"},
    {"ReleaseFromInit", "SPY_FIELD_KEY", "nest"},
};

class OwnCall : public testing::TestWithParam<OwnCallCase> {};

TEST_P(OwnCall, IsNotTraced)
{
    const OwnCallCase &c = GetParam();
    ScratchDir dir;
    const std::string library = field_key(dir);
    if (library.empty())
        GTEST_SKIP() << kNoFieldKey;
    Invocation invocation{{{"TQSPY_LIBRARY", library}, {"TQSPY_TRACE", "spy.trace"}}, {}};
    invocation = with_spy_first(invocation, dir);
    const Outcome clean = tqtest::run_program(invocation, dir);
    const std::string clean_trace = dir.read("spy.trace");
    invocation.env.emplace_back(c.setting, c.value);

    const Outcome outcome = tqtest::run_program(invocation, dir);

    EXPECT_EQ(outcome.out, clean.out);
    EXPECT_EQ(outcome.err, clean.err);
    EXPECT_EQ(calls_of(dir.read("spy.trace")), calls_of(clean_trace));
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnCall, testing::ValuesIn(kOwnCallCases),
                         [](const testing::TestParamInfo<OwnCallCase> &p) {
                             return std::string(p.param.name);
                         });

TEST(FieldKey, EachDurationIsTheCallsOwn)
{
    ScratchDir dir;
    const std::string library = field_key(dir);
    if (library.empty())
        GTEST_SKIP() << kNoFieldKey;
    const Invocation invocation{
        {{"TQSPY_LIBRARY", library}, {"TQSPY_TRACE", "spy.trace"}, {"SPY_FIELD_KEY", "slow"}}, {}};

    run_spied(invocation, dir);

    // At least the time the call slept, in microseconds; never an upper bound.
    const std::string trace = dir.read("spy.trace");
    EXPECT_EQ(durations(trace, "tq_init()").size(), 1U) << trace;
    EXPECT_EQ(durations(trace, "tq_release()").size(), 1U) << trace;
    for (const long long us : durations(trace, "tq_init()"))
        EXPECT_GE(us, 200000) << trace;
    for (const long long us : durations(trace, "tq_release()"))
        EXPECT_GE(us, 300000) << trace;
}

// The five calls made by a caller of its own, with index and flags that
// tq_test never passes, through the spy, traced or not.
struct Arguments {
    int index;
    int flags;
};

const Arguments kArguments[] = {{2, 5}, {-1, -1}, {2147483647, -2147483647 - 1}};

class FieldKeyCalls : public testing::TestWithParam<std::tuple<Arguments, bool>> {};

TEST_P(FieldKeyCalls, ArgumentsAndResultsPassAsTheyCame)
{
    const Arguments &arguments = std::get<0>(GetParam());
    const bool traced = std::get<1>(GetParam());
    const std::string caller = setting("TQ_TEST_CALLER");
    if (caller.empty())
        GTEST_SKIP() << "no caller program is built for this platform";
    ScratchDir dir;
    const std::string library = field_key(dir);
    if (library.empty())
        GTEST_SKIP() << kNoFieldKey;
    Invocation invocation{{{"TQSPY_LIBRARY", library}},
                          {std::to_string(arguments.index), std::to_string(arguments.flags)}};
    if (traced)
        invocation.env.emplace_back("TQSPY_TRACE", "spy.trace");

    const Outcome outcome = tqtest::run_program(with_spy_first(invocation, dir, caller), dir);

    // The field key's serial for its first read.
    const std::string serial = std::to_string(1000U + 31U * static_cast<unsigned>(arguments.index) +
                                              static_cast<unsigned>(arguments.flags));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, tqtest::as_written("tq_init -> 2\n"
                                              "tq_open_first_key -> a key\n"
                                              "tq_get_serial -> 7 serial=" +
                                              serial +
                                              "\n"
                                              "tq_close_key -> 42\n"
                                              "tq_release -> -1\n"));
    if (!traced)
        return;
    EXPECT_EQ(calls_of(dir.read("spy.trace")), "tq_init() -> 2\n"
                                               "tq_open_first_key() -> KEY\n"
                                               "tq_get_serial(KEY, " +
                                                   std::to_string(arguments.index) + ", " +
                                                   std::to_string(arguments.flags) +
                                                   ", &serial) -> 7 serial=" + serial +
                                                   "\n"
                                                   "tq_close_key(KEY) -> 42\n"
                                                   "tq_release() -> -1\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldKeyCalls,
                         testing::Combine(testing::ValuesIn(kArguments), testing::Bool()),
                         [](const testing::TestParamInfo<FieldKeyCalls::ParamType> &p) {
                             return "Arguments" + std::to_string(p.index / 2) +
                                    (std::get<1>(p.param) ? "Traced" : "Untraced");
                         });

// A caller of its own on roads tq_test never takes: every call made with no
// library to forward to, and a read as the first call of all, which loads
// the library as any first call does.
struct CallerRoad {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    bool library;
    bool read_first;
    const char *out;
    // The trace without its comments and durations; null for a run with no
    // TQSPY_TRACE, which makes no trace.
    const char *calls;
};

const CallerRoad kCallerRoads[] = {
    {"WithoutALibrary", false, false,
     "tq_init -> 0\ntq_open_first_key -> null\ntq_get_serial -> 0 serial=0\n"
     "tq_close_key -> 0\ntq_release -> 1\n",
     "tq_init() -> 0 (no key library)\n"
     "tq_open_first_key() -> 0x0 (no key library)\n"
     "tq_get_serial(0x0, 0, 0, &serial) -> 0 (no key library)\n"
     "tq_close_key(0x0) -> 0 (no key library)\n"
     "tq_release() -> 1 (no key library)\n"},
    // Untraced, no call goes on to a library that is not there.
    {"WithoutALibraryUntraced", false, false,
     "tq_init -> 0\ntq_open_first_key -> null\ntq_get_serial -> 0 serial=0\n"
     "tq_close_key -> 0\ntq_release -> 1\n",
     nullptr},
    {"ReadFirst", true, true,
     "tq_get_serial -> 7 serial=1000\ntq_init -> 2\ntq_open_first_key -> a key\n"
     "tq_get_serial -> 7 serial=1000\ntq_close_key -> 42\ntq_release -> -1\n",
     "tq_get_serial(0x0, 0, 0, &serial) -> 7 serial=1000\n"
     "tq_init() -> 2\n"
     "tq_open_first_key() -> KEY\n"
     "tq_get_serial(KEY, 0, 0, &serial) -> 7 serial=1000\n"
     "tq_close_key(KEY) -> 42\n"
     "tq_release() -> -1\n"},
};

class CallerRoads : public testing::TestWithParam<CallerRoad> {};

TEST_P(CallerRoads, EachCallIsTracedAndAnswered)
{
    const CallerRoad &c = GetParam();
    const std::string caller = setting("TQ_TEST_CALLER");
    if (caller.empty())
        GTEST_SKIP() << "no caller program is built for this platform";
    ScratchDir dir;
    Invocation invocation{{}, {"0", "0"}};
    if (c.calls != nullptr)
        invocation.env.emplace_back("TQSPY_TRACE", "spy.trace");
    if (c.library) {
        const std::string library = field_key(dir);
        if (library.empty())
            GTEST_SKIP() << kNoFieldKey;
        invocation.env.emplace_back("TQSPY_LIBRARY", library);
    }
    if (c.read_first)
        invocation.args.emplace_back("read-first");

    const Outcome outcome = tqtest::run_program(with_spy_first(invocation, dir, caller), dir);

    EXPECT_EQ(outcome.out, tqtest::as_written(c.out));
    if (c.calls == nullptr)
        EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "spy.trace"));
    else
        EXPECT_EQ(calls_of(lines_of(dir.read("spy.trace"), [](auto line) { return line; })),
                  c.calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallerRoads, testing::ValuesIn(kCallerRoads),
                         [](const testing::TestParamInfo<CallerRoad> &p) {
                             return std::string(p.param.name);
                         });

// Waits, with a bound, until `done` holds; false if it never did.
template <typename Done>
bool wait_until(Done done)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// What the spy's trace holds of a run whose third read never returned: the
// two reads before it, and the third call without a result.
constexpr const char *kInFlightCalls = "tq_init() -> 2\n"
                                       "tq_open_first_key() -> KEY\n"
                                       "tq_get_serial(KEY, 0, 0, &serial) -> 7 serial=1000\n"
                                       "tq_get_serial(KEY, 0, 0, &serial) -> 7 serial=2000\n"
                                       "tq_get_serial(KEY, 0, 0, &serial)";
// The record's line of that call: after the comment, init, open and two reads.
constexpr int kInFlightLine = 6;

struct InFlightCase {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    const char *mode; // SPY_FIELD_KEY
};

const InFlightCase kInFlightCases[] = {{"Hangs", "hang"}, {"Aborts", "abort"}};

// The replay of the record `trace` reaches `call` (`in_flight` as the trace
// reader shows it), on line `line` of the record, and stays there, until
// ended the same way.
void expect_replay_stops(const fs::path &trace, int line, const std::string &call,
                         const std::string &in_flight)
{
    ScratchDir replay_dir;
    fs::copy_file(trace, fs::path(replay_dir.path()) / "field.trace");
    const Invocation replay{{{"TQCFG_REPLAY", "field.trace"}, {"TQCFG_TRACE", "replay.trace"}}, {}};
    const std::string stopped = tqtest::as_written(
        "tqcfg: TQCFG_REPLAY: 'field.trace' line " + std::to_string(line) + ": " + call +
        " did not return when recorded, and does not return now\n");
    tqtest::Started run(replay, replay_dir);
    ASSERT_TRUE(wait_until([&] { return replay_dir.read("stderr") == stopped; }))
        << replay_dir.read("stderr");
    const Outcome outcome = run.end(SIGKILL);
    EXPECT_EQ(outcome.status, 128 + SIGKILL);
    EXPECT_EQ(outcome.err, stopped);
    const std::string replayed = calls_of(replay_dir.read("replay.trace"));
    EXPECT_EQ(replayed.substr(replayed.rfind('\n') + 1), in_flight);
}

class CallInFlight : public testing::TestWithParam<InFlightCase> {};

TEST_P(CallInFlight, TraceEndsInTheCallWithoutAResult)
{
    const InFlightCase &c = GetParam();
    ScratchDir dir;
    const std::string library = field_key(dir);
    if (library.empty())
        GTEST_SKIP() << kNoFieldKey;
    const Invocation invocation{
        {{"TQSPY_LIBRARY", library}, {"TQSPY_TRACE", "spy.trace"}, {"SPY_FIELD_KEY", c.mode}}, {}};
    const std::string in_flight = "tq_get_serial(KEY, 0, 0, &serial)";
    auto shows_in_flight = [&] {
        const std::string calls = calls_of(dir.read("spy.trace"));
        return calls.size() >= in_flight.size() &&
               calls.compare(calls.size() - in_flight.size(), in_flight.size(), in_flight) == 0;
    };

    {
        tqtest::Started run(with_spy_first(invocation, dir), dir);
        // A live reader sees the call in flight, whether or not it ever returns.
        ASSERT_TRUE(wait_until(shows_in_flight)) << dir.read("spy.trace");
        const Outcome outcome = run.end(SIGKILL);
        EXPECT_NE(outcome.status, 0);
    }
    EXPECT_EQ(calls_of(dir.read("spy.trace")), kInFlightCalls);

    expect_replay_stops(fs::path(dir.path()) / "spy.trace", kInFlightLine, "tq_get_serial",
                        in_flight);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallInFlight, testing::ValuesIn(kInFlightCases),
                         [](const testing::TestParamInfo<InFlightCase> &p) {
                             return std::string(p.param.name);
                         });

// ---- A key library that hangs or ends the process while it loads -------------------

// The trace is opened, and the program's first call written in flight,
// before the library is loaded: a run that never got through loading leaves
// a trace that says so, never the complete trace of the run before it. Run
// through tqtrace where there is one, and through the spy beside the
// program as well.
struct LoadInFlightCase {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    const char *mode; // SPY_FIELD_KEY_LOAD
    bool tqtrace;
};

const LoadInFlightCase kLoadInFlightCases[] = {
    {"Hangs", "hang", false},
    {"Aborts", "abort", false},
    {"AbortsUnderTqtrace", "abort", true},
};

class LoadInFlight : public testing::TestWithParam<LoadInFlightCase> {};

TEST_P(LoadInFlight, TraceEndsInTheFirstCall)
{
    const LoadInFlightCase &c = GetParam();
    const std::string tqtrace = setting("TQ_TEST_TQTRACE");
    if (c.tqtrace && tqtrace.empty())
        GTEST_SKIP() << "no tqtrace on this platform";
    ScratchDir dir;
    const std::string library = field_key(dir);
    if (library.empty())
        GTEST_SKIP() << kNoFieldKey;
    Invocation invocation{{}, {}};
    if (c.tqtrace) {
        invocation.program = tqtrace;
        invocation.on_host = true;
        invocation.args = {"-o", "ct.trace", "--library", library};
        for (const std::string &word : tqtest::launcher())
            invocation.args.push_back(word);
        invocation.args.push_back(kProgram);
    } else {
        invocation.env = {{"TQSPY_LIBRARY", library}, {"TQSPY_TRACE", "ct.trace"}};
        invocation = with_spy_first(invocation, dir);
    }
    // A clean run first, whose trace the next run must not leave.
    ASSERT_EQ(tqtest::run_program(invocation, dir).status, 0);
    ASSERT_NE(dir.read("ct.trace").find("tq_release() -> -1"), std::string::npos);

    invocation.env.emplace_back("SPY_FIELD_KEY_LOAD", c.mode);
    auto in_flight = [&] { return lines_of(dir.read("ct.trace"), [](auto line) { return line; }); };
    if (std::string(c.mode) == "hang") {
        tqtest::Started run(invocation, dir);
        ASSERT_TRUE(wait_until([&] { return in_flight() == "tq_init()"; })) << in_flight();
        run.end(SIGKILL);
    } else {
        EXPECT_NE(tqtest::run_program(invocation, dir).status, 0);
    }
    const std::string trace = dir.read("ct.trace");
    EXPECT_EQ(first_line(trace).rfind(std::string(kComment) + " over ", 0), 0U) << trace;
    ASSERT_EQ(in_flight(), "tq_init()") << trace;
    // The record replays as a first call that never returned.
    expect_replay_stops(fs::path(dir.path()) / "ct.trace", 2, "tq_init", "tq_init()");
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadInFlight, testing::ValuesIn(kLoadInFlightCases),
                         [](const testing::TestParamInfo<LoadInFlightCase> &p) {
                             return std::string(p.param.name);
                         });

// ---- A trace whose writing fails ---------------------------------------------------

// At a file size limit the limit falls inside some line, perhaps between a
// call's two halves. The write past it raises no SIGXFSZ, whose default
// would end the program, and fails (EFBIG); the trace is cut back to its
// last whole line, so that no call that returned reads as one that did not,
// the failure is said once, and the replay of the trace is the run up to
// its last whole line.
struct SizeLimitCase {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    const char *setting; // the trace setting
    bool spied;
    int blocks; // the limit, in the shell's blocks of 512 bytes
};

const SizeLimitCase kSizeLimitCases[] = {
    {"SoftwareKey", "TQCFG_TRACE", false, 1},
    {"SpyOneBlock", "TQSPY_TRACE", true, 1},
    {"SpyTwoBlocks", "TQSPY_TRACE", true, 2},
};

class TraceAtASizeLimit : public testing::TestWithParam<SizeLimitCase> {};

TEST_P(TraceAtASizeLimit, EndsInAWholeLine)
{
    const SizeLimitCase &c = GetParam();
    if (kWindows)
        GTEST_SKIP() << "Windows has no file size limit of a process";
    ScratchDir dir;
    Invocation invocation{{{"TQCFG_SCRIPT", "reads=100x7"}, {c.setting, "limited.trace"}}, {}};
    invocation.stdout_to = tqtest::Stdout::Discarded;
    if (c.spied) {
        invocation.env.emplace_back("TQSPY_LIBRARY",
                                    place(dir, "real", kKey, fs::path(kKey).filename().string()));
        invocation = with_spy_first(invocation, dir);
    }
    const Outcome outcome =
        tqtest::run_program(after_shell(invocation, "ulimit -f " + std::to_string(c.blocks)), dir);

    const std::string who = c.spied ? "tqspy: " : "tqcfg: ";
    EXPECT_EQ(outcome.err, who + c.setting +
                               ": cannot write 'limited.trace': " + std::strerror(EFBIG) +
                               "; tracing stops\n"
                               "tq_get_serial failed\n");
    EXPECT_EQ(outcome.status, 0);
    const std::string trace = dir.read("limited.trace");
    ASSERT_FALSE(trace.empty());
    EXPECT_LE(trace.size(), 512U * static_cast<unsigned>(c.blocks));
    EXPECT_EQ(trace.back(), '\n') << trace;
    // Every call has its result: none reads as in flight.
    EXPECT_EQ(lines_of(trace,
                       [](const std::string &line) {
                           return line.find(" -> ") == std::string::npos ? "in flight: " + line
                                                                         : "";
                       })
                  .find("in flight"),
              std::string::npos)
        << trace;
    // The replay gives each read the trace holds, then the key is removed.
    Invocation replay{{{"TQCFG_REPLAY", "limited.trace"}}, {}};
    const Outcome replayed = tqtest::run_program(replay, dir);
    EXPECT_EQ(replayed.err, tqtest::as_written("tq_get_serial failed\n"));
    EXPECT_EQ(replayed.status, 0);
    const auto count = [](const std::string &text, const std::string &word) {
        std::size_t n = 0;
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(replayed.out, "Serial number: 7 ("), count(trace, "serial=7"));
    EXPECT_GT(count(trace, "serial=7"), 0U) << trace;
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceAtASizeLimit, testing::ValuesIn(kSizeLimitCases),
                         [](const testing::TestParamInfo<SizeLimitCase> &p) {
                             return std::string(p.param.name);
                         });

} // namespace

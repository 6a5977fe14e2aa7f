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
// spy_fixture_key.c).
#include "process.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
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

std::string setting(const char *name)
{
    const char *value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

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

// Runs a copy of the program in spied/ with the spy beside it, where
// Windows looks first; on Linux the loader path puts the spy first, since
// the program's own build-tree path is a RUNPATH, which LD_LIBRARY_PATH
// overrides.
Outcome run_spied(Invocation invocation, const ScratchDir &dir)
{
    const std::string spied = fs::path(dir.path()) / "spied";
    invocation.program = fs::path(dir.path()) /
                         place(dir, "spied", kProgram, fs::path(kProgram).filename().string());
    place(dir, "spied", kSpy, fs::path(kSpy).filename().string());
    if (!kWindows)
        invocation.env.emplace_back("LD_LIBRARY_PATH", spied);
    return tqtest::run_program(invocation, dir);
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
};

class Forwarding : public testing::TestWithParam<std::tuple<const char *, Placement>> {};

TEST_P(Forwarding, RunAndTraceMatchTheKeyLibrarysOwn)
{
    const char *script = std::get<0>(GetParam());
    const Placement &placement = std::get<1>(GetParam());
    Invocation plain{{{"TQCFG_TRACE", "key.trace"}}, {}};
    if (script != nullptr)
        plain.env.emplace_back("TQCFG_SCRIPT", script);
    ScratchDir plain_dir;
    const Outcome expected = tqtest::run_program(plain, plain_dir);

    ScratchDir dir;
    const std::string name = placement.own_name ? fs::path(kKey).filename().string()
                             : kWindows         ? "other.dll"
                                                : "libother.so";
    Invocation spied = plain;
    spied.env.emplace_back("TQSPY_LIBRARY", place(dir, placement.folder, kKey, name));
    spied.env.emplace_back("TQSPY_TRACE", "spy.trace");
    const Outcome outcome = run_spied(spied, dir);

    EXPECT_EQ(outcome.out, expected.out);
    EXPECT_EQ(outcome.err, expected.err);
    EXPECT_EQ(outcome.status, expected.status);
    const std::string spy_trace = dir.read("spy.trace");
    const std::string key_trace = dir.read("key.trace");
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
        const std::string folder = placement.folder;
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
     "tqspy: TQSPY_TRACE: cannot open 'missing/spy.trace': No such file or directory\n"},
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
    EXPECT_EQ(outcome.err, tqtest::as_written(c.err) + expected.err);
    EXPECT_EQ(outcome.status, expected.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceSetting, testing::ValuesIn(kTraceCases),
                         [](const testing::TestParamInfo<TraceCase> &p) {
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
    struct flock range {};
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
    auto with_files = [&](std::string text) {
        for (const auto &[token, path] : {std::pair<const char *, std::string>{"{key}", key},
                                          {"{copy}", copy},
                                          {"{busy}", kBusy}}) {
            const auto at = text.find(token);
            if (at != std::string::npos)
                text.replace(at, std::strlen(token), path);
        }
        return text;
    };
    std::ofstream(fs::path(dir.path()) / "record") << "tq_init() -> 1\n"
                                                      "tq_open_first_key() -> 0x1\n";
    std::ofstream(fs::path(dir.path()) / "held.trace") << "tq_init() -> 1\n";
    const std::string file = with_files(c.file);
    const std::string before = dir.read(file);
    Invocation invocation{{}, {}};
    for (const auto &[name, value] : c.env)
        invocation.env.emplace_back(name, with_files(value));
    int holder = -1;
    if (c.held) {
        holder = open((fs::path(dir.path()) / file).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_TRUE(hold_trace_lock(holder));
    }

    const Outcome outcome =
        c.spied ? run_spied(invocation, dir) : tqtest::run_program(invocation, dir);
    if (holder >= 0)
        close(holder);

    const std::string line = tqtest::as_written(with_files(c.line));
    EXPECT_NE(outcome.err.find(line), std::string::npos) << outcome.err;
    const std::string after = dir.read(file);
    if (!c.spy_writes) {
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
    // The spy's line on standard error; where it ends in ": " the system's
    // own words for the problem follow, to the end of the line.
    const char *line;
};

const LoadFailure kLoadFailures[] = {
    {"Unset", nullptr,
     "tqspy: TQSPY_LIBRARY: not set: expected the path of the key library to forward to\n"},
    {"Empty", "",
     "tqspy: TQSPY_LIBRARY: empty: expected the path of the key library to forward to\n"},
    {"Missing", "real/missing", "tqspy: TQSPY_LIBRARY: cannot load 'real/missing': "},
    {"NotALibrary", "real/notes.txt", "tqspy: TQSPY_LIBRARY: cannot load 'real/notes.txt': "},
    // The loader's own message repeats the path: it too stays on one line.
    {"NewlineInPath", "real/two\nlines.txt",
     "tqspy: TQSPY_LIBRARY: cannot load 'real/two\\nlines.txt': "},
    {"CallMissing", "real/four",
     "tqspy: TQSPY_LIBRARY: cannot use 'real/four': it has no tq_close_key\n"},
    {"TheSpyItself", "spied/{spy}",
     "tqspy: TQSPY_LIBRARY: cannot use 'spied/{spy}': its tq_init is this spy's own\n"},
};

constexpr const char *kNoLibraryTrace = "tq_init() -> 0 (no key library)\n"
                                        "tq_open_first_key() -> 0x0 (no key library)\n"
                                        "tq_release() -> 1 (no key library)\n";

class LoadFails : public testing::TestWithParam<LoadFailure> {};

TEST_P(LoadFails, OneLineThenNoKey)
{
    const LoadFailure &c = GetParam();
    const std::string spy_name = fs::path(kSpy).filename().string();
    auto with_spy = [&](std::string text) {
        const auto at = text.find("{spy}");
        return at == std::string::npos ? text : text.replace(at, 5, spy_name);
    };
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
    Invocation invocation{{{"TQSPY_TRACE", "spy.trace"}, {"TQCFG_TRACE", "key.trace"}}, {}};
    if (c.library != nullptr)
        invocation.env.emplace_back("TQSPY_LIBRARY", with_spy(c.library));

    const Outcome outcome = run_spied(invocation, dir);

    const std::string line = with_spy(c.line);
    const std::string err = outcome.err;
    const std::string start = line.back() == '\n' ? tqtest::as_written(line) : line;
    EXPECT_EQ(err.substr(0, start.size()), start);
    EXPECT_EQ(err.substr(err.find('\n') + 1), tqtest::as_written(kNoLibrary));
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 0);
    const std::string trace = dir.read("spy.trace");
    // The comment line gives the same problem.
    std::string reported = first_line(err);
    if (!reported.empty() && reported.back() == '\r')
        reported.pop_back();
    EXPECT_EQ(first_line(trace),
              std::string(kComment) + ", " + reported.substr(std::strlen("tqspy: ")));
    EXPECT_EQ(trace.substr(trace.find('\n') + 1), kNoLibraryTrace);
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
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "the sanitizer build's spy loads without RTLD_DEEPBIND, which the sanitizer refuses";
#endif
    const std::string fixture = setting("TQ_TEST_SELF_CALLING_KEY");
    if (fixture.empty())
        GTEST_SKIP() << "no self-calling key library is built for this platform";
    ScratchDir dir;
    const Invocation invocation{{{"TQSPY_LIBRARY", place(dir, "real", fixture, "libself.so")},
                                 {"TQSPY_TRACE", "spy.trace"}},
                                {}};

    const Outcome outcome = run_spied(invocation, dir);

    EXPECT_EQ(outcome.err, "tq_get_serial failed\n");
    // One tq_init: the library's own call to it never came through the spy.
    // The results are traced as the library gave them.
    EXPECT_EQ(tqtest::normalize_trace(spy_calls(dir.read("spy.trace"))),
              "tq_init() -> 2\n"
              "tq_open_first_key() -> KEY\n"
              "tq_get_serial(KEY, 0, 0, &serial) -> 0\n"
              "tq_close_key(KEY) -> 3\n"
              "tq_release() -> -1\n");
}

} // namespace

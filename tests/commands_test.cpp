// tqtrace and tqsoftkey from outside: their options, what they pass through
// to the program (arguments, standard streams, exit status, environment,
// the process itself) and each of their refusals, which leave the files
// they name as they were, on echo_key, a program of a user's own that loads
// whichever key library the loader finds and says which by tq_init's
// result (1 on the software key, 2 on the vendor's of commands-vendor/).
// Also the commands copied to folders whose paths hold blanks, quotes, a
// leading dash or the loader path's separators, and run through a link.
//
// Settings: TQ_TEST_COMMANDS (the folder holding the two commands: the
// build tree, an install's bin/ or an unpacked package's), TQ_TEST_KEY (the
// software key that tqsoftkey of that folder puts first) and
// TQ_TEST_SPY_DIR (the spy's folder, which tqtrace puts first). In a cross
// build, TQ_TEST_EMULATOR names the emulator that the commands run echo_key
// under: the host starts a program of another architecture only through it.
#include "process.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tqtest::Invocation;
using tqtest::Outcome;
using tqtest::ScratchDir;
using tqtest::setting;

const std::string kCommands = setting("TQ_TEST_COMMANDS");
// The key as the loader names it, in its folder's real path, as tqsoftkey
// puts that folder on the loader's path.
const std::string kKey = (fs::weakly_canonical(fs::path(setting("TQ_TEST_KEY")).parent_path()) /
                          fs::path(setting("TQ_TEST_KEY")).filename())
                             .string();

const std::string kSoftkeyUsage =
    "usage: tqsoftkey [--script SCRIPT] [--trace FILE] [--replay FILE] PROGRAM [ARGUMENT...]\n";
const std::string kTraceUsage = "usage: tqtrace -o FILE [--library FILE] PROGRAM [ARGUMENT...]\n";
const std::string kEchoed = "tq_init 1\na\nb c\n\nline in\n";
const std::string kEchoDone = "echo_key: done\n";
const std::string kEmulator = setting("TQ_TEST_EMULATOR");

// echo_key as the commands are told to run it: under the emulator, if any.
std::vector<std::string> echo_command()
{
    std::vector<std::string> command;
    if (!kEmulator.empty())
        command.push_back(kEmulator);
    command.emplace_back(TQ_TEST_ECHO);
    return command;
}

// `text` with {echo} as echo_key's path, {rpath_echo} as the one with a
// run path to the vendor's key, {vendor} as that key, {commands} as the
// commands' folder, {key} as the software key's path and {spied} as its
// real path, by which the spy names the library it loaded, {key_dir} and
// {spy_dir} as the folders that the commands put on the loader's path,
// {echo_dir} as echo_key's folder, {test_pid} as this test's process id and
// {dir} as the real path of the folder the command runs in. {linked_echo}
// is a link to echo_key beside the vendor's key with a run path of
// $ORIGIN, and {path_echo} echo_key linked with {path_key}, a vendor's key
// without a soname, by its path. The keys that only their calls tell:
// {nameless_echo} is linked by its path with {nameless_key}, which has no
// soname and another file name, {soname_echo} with {soname_key}, of the
// vendor's own soname, and {partial_echo} with {partial_key}, which
// defines only some of the five calls.
std::string filled(std::string text, const std::string &dir = "")
{
    const std::pair<std::string, std::string> names[] = {
        {"{echo}", TQ_TEST_ECHO},
        {"{rpath_echo}", TQ_TEST_RPATH_ECHO},
        {"{linked_echo}", TQ_TEST_LINKED_ECHO},
        {"{path_echo}", TQ_TEST_PATH_ECHO},
        {"{path_key}", TQ_TEST_PATH_KEY},
        {"{nameless_echo}", TQ_TEST_NAMELESS_ECHO},
        {"{nameless_key}", TQ_TEST_NAMELESS_KEY},
        {"{soname_echo}", TQ_TEST_SONAME_ECHO},
        {"{soname_key}", TQ_TEST_SONAME_KEY},
        {"{partial_echo}", TQ_TEST_PARTIAL_ECHO},
        {"{partial_key}", TQ_TEST_PARTIAL_KEY},
        {"{dir}", dir},
        {"{vendor}", TQ_TEST_VENDOR_KEY},
        {"{echo_dir}", fs::path(TQ_TEST_ECHO).parent_path().string()},
        {"{test_pid}", std::to_string(getpid())},
        {"{commands}", kCommands},
        {"{key}", kKey},
        {"{spied}", text.find("{spied}") == std::string::npos ? "" : fs::canonical(kKey).string()},
        {"{key_dir}", fs::path(kKey).parent_path().string()},
        {"{spy_dir}", fs::weakly_canonical(setting("TQ_TEST_SPY_DIR")).string()},
    };
    for (const auto &[name, value] : names)
        for (std::size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), value);
    return text;
}

struct Case {
    const char *name;
    std::vector<std::string> command; // the command's name, then its arguments
    int status;
    std::string out;
    std::string err;
    std::string trace{}; // how the trace file "t" starts; not read when empty
    std::vector<std::pair<std::string, std::string>> env{};
    std::string in{}; // a folder of the run's folder, made for it, to run in
};

// Refused before the program runs: the commands' own statuses, which
// echo_key never ends with.
bool refused(const Case &c)
{
    return c.status == 1 || c.status == 2 || c.status == 126 || c.status == 127;
}

// What each run finds in its folder, and a refused one leaves as it is: an
// earlier trace "t", a file "echo_key" that cannot be run and a program
// "run_me".
const std::vector<std::pair<std::string, std::string>> kBefore = {
    {"t", "earlier trace\n"},
    {"echo_key", "not a program\n"},
    {"run_me", "#!/bin/sh\necho ran me\n"}};

// The names in `dir` other than the runner's own standard streams.
std::set<std::string> names_in(const ScratchDir &dir)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    for (const char *own : {"stdin", "stdout", "stderr"})
        names.erase(own);
    return names;
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// The case has tqtrace look for echo_key's key library itself: it asks the
// host's ldd, which under an emulator sees the emulator, not echo_key.
bool finds_echo_library(const Case &c)
{
    const bool on_echo = std::find(c.command.begin(), c.command.end(), "{echo}") != c.command.end();
    return on_echo && (c.err.find("tqtrace: tracing the calls to") != std::string::npos ||
                       c.err.find("the loader finds no") != std::string::npos);
}

// The case has the command start a program of the target itself, found in
// PATH, or checked for its run path or a library of LD_PRELOAD: the host
// runs a program of another architecture only through its emulator, which
// the command is not told of.
bool starts_target_itself(const Case &c)
{
    const auto names = [&c](const char *word) {
        return std::find(c.command.begin(), c.command.end(), word) != c.command.end();
    };
    const bool preloads = std::any_of(
        c.env.begin(), c.env.end(), [](const auto &entry) { return entry.first == "LD_PRELOAD"; });
    return names("{rpath_echo}") || names("{linked_echo}") || names("{path_echo}") ||
           names("{nameless_echo}") || names("{soname_echo}") || names("{partial_echo}") ||
           names("echo_key") || names("rpath_echo_key") || preloads;
}

// Whether the host's shell, which runs the commands, is of another word
// size than this build's programs (an i686 build on x86_64): its loader
// refuses this build's libraries in LD_PRELOAD, with a line of its own.
bool shell_of_other_word_size()
{
    std::ifstream shell("/bin/sh", std::ios::binary);
    char ident[5] = {};
    shell.read(ident, sizeof ident);
    const char elf_class = sizeof(void *) == 8 ? 2 : 1; // ELFCLASS64 or ELFCLASS32
    return ident[4] != elf_class;
}

class Commands : public ::testing::TestWithParam<Case> {};

TEST_P(Commands, RunAsTheCaseSays)
{
    const Case &c = GetParam();
    if (!kEmulator.empty() && finds_echo_library(c))
        GTEST_SKIP() << "tqtrace finds the key library with the host's ldd, which cannot list a "
                        "program run under "
                     << kEmulator;
    if (!kEmulator.empty() && starts_target_itself(c))
        GTEST_SKIP() << "the command starts the program itself, which the host runs only under "
                     << kEmulator;
    if (std::any_of(c.env.begin(), c.env.end(),
                    [](const auto &entry) { return entry.first == "LD_PRELOAD"; }) &&
        shell_of_other_word_size())
        GTEST_SKIP() << "the host's shell, of another word size, refuses this build's library "
                        "in LD_PRELOAD with a line of its own";
    const ScratchDir dir;
    const std::string real_dir = fs::canonical(dir.path()).string();
    // The settings go through env(1), which takes their place in the
    // environment (PATH among them) and becomes the command.
    Invocation invocation;
    invocation.program = "/usr/bin/env";
    if (!c.in.empty()) {
        fs::create_directory(fs::path(dir.path()) / c.in);
        invocation.args = {"-C", c.in};
    }
    for (const auto &[name, value] : c.env)
        invocation.args.push_back(name + "=" + filled(value, real_dir));
    invocation.args.push_back(kCommands + "/" + c.command.front());
    for (auto word = c.command.begin() + 1; word != c.command.end(); ++word) {
        if (*word == "{echo}")
            for (const std::string &echo : echo_command())
                invocation.args.push_back(echo);
        else
            invocation.args.push_back(filled(*word, real_dir));
    }
    invocation.input = "line in\n";
    for (const auto &[name, text] : kBefore)
        std::ofstream(fs::path(dir.path()) / name) << text;
    fs::permissions(fs::path(dir.path()) / "run_me", fs::perms::owner_all);
    const Outcome outcome = tqtest::run_program(invocation, dir);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, filled(c.out, real_dir));
    EXPECT_EQ(outcome.err, filled(c.err, real_dir));
    if (!c.trace.empty()) {
        const std::string trace = dir.read("t");
        const std::string start = filled(c.trace, real_dir);
        EXPECT_EQ(trace.substr(0, start.size()), start) << trace;
    }
    if (refused(c)) {
        EXPECT_EQ(names_in(dir), (std::set<std::string>{"t", "echo_key", "run_me"}));
        for (const auto &[name, text] : kBefore)
            EXPECT_EQ(dir.read(name), text) << name;
    }
}

const std::string kSpiedKey = "# tqcfg spy " TQ_VERSION " over {spied}\ntq_init() -> 1 us=";

std::string case_name(const ::testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    PassThrough, Commands,
    ::testing::Values(
        Case{"softkey", {"tqsoftkey", "{echo}", "a", "b c", ""}, 3, kEchoed, kEchoDone},
        Case{"softkey_after_dashes",
             {"tqsoftkey", "--", "{echo}", "a", "b c", ""},
             3,
             kEchoed,
             kEchoDone},
        Case{"trace_the_key_found",
             {"tqsoftkey", "{commands}/tqtrace", "-o", "t", "{echo}", "a", "b c", ""},
             3,
             kEchoed,
             "tqtrace: tracing the calls to {key}\n" + kEchoDone,
             kSpiedKey},
        Case{"trace_the_key_named",
             {"tqtrace", "--library", "{key}", "-o", "t", "--", "{echo}", "a", "b c", ""},
             3,
             kEchoed,
             kEchoDone,
             kSpiedKey},
        // The program's options are its own.
        Case{"softkey_options_after_program",
             {"tqsoftkey", "{echo}", "--script", "fail=init", "-x"},
             3,
             "tq_init 1\n--script\nfail=init\n-x\nline in\n",
             kEchoDone},
        // Each becomes the program: it is this test's child, not theirs.
        Case{"softkey_becomes_the_program",
             {"tqsoftkey", "sh", "-c", "echo $PPID"},
             0,
             "{test_pid}\n",
             ""},
        Case{"trace_becomes_the_program",
             {"tqtrace", "--library", "{key}", "-o", "t", "sh", "-c", "echo $PPID"},
             0,
             "{test_pid}\n",
             ""},
        // The rest of the environment is the caller's, an unrelated
        // library of LD_PRELOAD among it.
        Case{"softkey_environment",
             {"tqsoftkey", "printenv", "KEPT", "LD_PRELOAD"},
             0,
             "as it was\nlibm.so.6\n",
             "",
             "",
             {{"KEPT", "as it was"}, {"LD_PRELOAD", "libm.so.6"}}},
        Case{"trace_environment",
             {"tqtrace", "--library", "{key}", "-o", "t", "printenv", "KEPT"},
             0,
             "as it was\n",
             "",
             "",
             {{"KEPT", "as it was"}}},
        // A setting no option gives is the environment's.
        Case{"softkey_script_of_the_environment",
             {"tqsoftkey", "{echo}"},
             3,
             "tq_init 0\nline in\n",
             kEchoDone,
             "",
             {{"TQCFG_SCRIPT", "fail=init"}}},
        // The program is looked for as the shell does: in PATH, where an
        // empty entry is the current folder, past a file there that
        // cannot be run.
        Case{"softkey_program_on_path",
             {"tqsoftkey", "echo_key"},
             3,
             "tq_init 1\nline in\n",
             kEchoDone,
             "",
             {{"PATH", "/nowhere::{echo_dir}:/usr/bin:/bin"}}},
        Case{"softkey_program_in_current_folder",
             {"tqsoftkey", "run_me"},
             0,
             "ran me\n",
             "",
             "",
             {{"PATH", ":/usr/bin:/bin"}}}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Options, Commands,
    ::testing::Values(
        Case{"script",
             {"tqsoftkey", "--script", "fail=init", "{echo}"},
             3,
             "tq_init 0\nline in\n",
             kEchoDone},
        Case{"trace",
             {"tqsoftkey", "--trace", "t", "{echo}"},
             3,
             "tq_init 1\nline in\n",
             kEchoDone,
             "# tqcfg software key " TQ_VERSION},
        Case{"softkey_help", {"tqsoftkey", "--help"}, 0, kSoftkeyUsage, ""},
        Case{"trace_help", {"tqtrace", "-h"}, 0, kTraceUsage, ""},
        // What the program finds in its environment: the
        // folder first on the loader's path, before the
        // caller's and with no empty entry, and the spy's
        // settings.
        Case{"softkey_path", {"tqsoftkey", "printenv", "LD_LIBRARY_PATH"}, 0, "{key_dir}\n", ""},
        Case{"softkey_path_first",
             {"tqsoftkey", "printenv", "LD_LIBRARY_PATH"},
             0,
             "{key_dir}:/caller\n",
             "",
             "",
             {{"LD_LIBRARY_PATH", "/caller"}}},
        Case{"trace_settings",
             {"tqtrace", "--library", "{key}", "-o", "t", "printenv", "LD_LIBRARY_PATH",
              "TQSPY_LIBRARY", "TQSPY_TRACE"},
             0,
             "{spy_dir}\n{key}\n{dir}/t\n",
             ""},
        // Read from the folder the command runs in, whatever its name ends in.
        Case{"trace_settings_in_a_folder",
             {"tqtrace", "--library", "../t", "-o", "./t", "printenv", "TQSPY_LIBRARY",
              "TQSPY_TRACE"},
             0,
             "{dir}/ax/../t\n{dir}/ax/t\n",
             "",
             "",
             {},
             "ax"},
        // Each path is passed on absolute: a program that moves to another
        // folder before its first call finds the trace to be the file that
        // --library or --replay names, and it is refused, not emptied.
        Case{"trace_paths_after_a_change_of_folder",
             {"tqtrace", "-o", "{dir}/t", "--library", "t", "{echo}"},
             3,
             "tq_init 0\nline in\n",
             "tqspy: TQSPY_TRACE: cannot open '{dir}/t': it is the file TQSPY_LIBRARY names\n"
             "tqspy: TQSPY_LIBRARY: cannot load '{dir}/t': the loader says 'file too short'\n" +
                 kEchoDone,
             "earlier trace\n",
             {{"ECHO_KEY_FOLDER", "/"}}},
        Case{"softkey_paths_after_a_change_of_folder",
             {"tqsoftkey", "--trace", "{dir}/t", "--replay", "t", "{echo}"},
             3,
             "tq_init 0\nline in\n",
             "tqcfg: TQCFG_REPLAY: '{dir}/t' line 1: bad line 'earlier trace': expected a traced "
             "call such as 'tq_init() -> 1'\n"
             "tqcfg: TQCFG_TRACE: cannot open '{dir}/t': it is the file TQCFG_REPLAY names\n" +
                 kEchoDone,
             "earlier trace\n",
             {{"ECHO_KEY_FOLDER", "/"}}}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Errors, Commands,
    ::testing::Values(
        Case{"softkey_no_program",
             {"tqsoftkey"},
             2,
             "",
             "tqsoftkey: no program to run\n" + kSoftkeyUsage},
        Case{"softkey_no_program_after_options",
             {"tqsoftkey", "--script", "reads=1"},
             2,
             "",
             "tqsoftkey: no program to run\n" + kSoftkeyUsage},
        Case{"softkey_unknown_option",
             {"tqsoftkey", "-x", "{echo}"},
             2,
             "",
             "tqsoftkey: unknown option '-x'\n" + kSoftkeyUsage},
        Case{"softkey_no_value",
             {"tqsoftkey", "--replay"},
             2,
             "",
             "tqsoftkey: --replay needs a value\n" + kSoftkeyUsage},
        Case{"softkey_no_script",
             {"tqsoftkey", "--script"},
             2,
             "",
             "tqsoftkey: --script needs a value\n" + kSoftkeyUsage},
        Case{"softkey_no_trace",
             {"tqsoftkey", "--trace"},
             2,
             "",
             "tqsoftkey: --trace needs a value\n" + kSoftkeyUsage},
        Case{"trace_no_output_value",
             {"tqtrace", "-o"},
             2,
             "",
             "tqtrace: -o needs a value\n" + kTraceUsage},
        Case{"softkey_no_such_program",
             {"tqsoftkey", "no-such-program"},
             127,
             "",
             "tqsoftkey: no-such-program: no such program\n"},
        Case{"trace_no_program",
             {"tqtrace", "-o", "t"},
             2,
             "",
             "tqtrace: no program to run\n" + kTraceUsage},
        Case{"trace_no_output",
             {"tqtrace", "{echo}"},
             2,
             "",
             "tqtrace: -o FILE names the trace file\n" + kTraceUsage},
        Case{"trace_unknown_option",
             {"tqtrace", "-o", "t", "--output", "{echo}"},
             2,
             "",
             "tqtrace: unknown option '--output'\n" + kTraceUsage},
        Case{"trace_no_value",
             {"tqtrace", "-o", "t", "--library"},
             2,
             "",
             "tqtrace: --library needs a value\n" + kTraceUsage},
        Case{"trace_no_such_program",
             {"tqtrace", "-o", "t", "no-such-program"},
             127,
             "",
             "tqtrace: no-such-program: no such program\n"},
        // The loader finds none for echo_key.
        Case{"trace_key_not_found",
             {"tqtrace", "-o", "t", "{echo}"},
             1,
             "",
             "tqtrace: the loader finds no key library for {echo}, none that defines the key "
             "library's calls: name it with --library FILE\n"},
        // A program that cannot be run: a file that is not a program, a
        // folder, and one of PATH's. A name that is only the shell's or
        // the command's own is no program.
        Case{"softkey_cannot_run",
             {"tqsoftkey", "./echo_key"},
             126,
             "",
             "tqsoftkey: ./echo_key: cannot be run\n"},
        Case{"trace_cannot_run",
             {"tqtrace", "-o", "t", "./echo_key"},
             126,
             "",
             "tqtrace: ./echo_key: cannot be run\n"},
        Case{"softkey_folder_cannot_run",
             {"tqsoftkey", "/"},
             126,
             "",
             "tqsoftkey: /: cannot be run\n"},
        Case{"softkey_cannot_run_on_path",
             {"tqsoftkey", "echo_key"},
             126,
             "",
             "tqsoftkey: echo_key: cannot be run\n",
             "",
             {{"PATH", "/usr/bin:/bin:"}}},
        Case{"softkey_no_such_path",
             {"tqsoftkey", "./no-such-program"},
             127,
             "",
             "tqsoftkey: ./no-such-program: no such program\n"},
        Case{"softkey_builtin_no_program",
             {"tqsoftkey", "cd"},
             127,
             "",
             "tqsoftkey: cd: no such program\n"},
        Case{"trace_function_no_program",
             {"tqtrace", "-o", "t", "refuse"},
             127,
             "",
             "tqtrace: refuse: no such program\n"},
        // The files the options name, checked before the program runs.
        Case{"softkey_no_record",
             {"tqsoftkey", "--replay", "missing.trace", "{echo}"},
             1,
             "",
             "tqsoftkey: --replay missing.trace: no such file\n"},
        Case{"softkey_record_is_a_folder",
             {"tqsoftkey", "--replay", ".", "{echo}"},
             1,
             "",
             "tqsoftkey: --replay .: is a folder\n"},
        Case{"softkey_trace_is_a_folder",
             {"tqsoftkey", "--trace", "/", "{echo}"},
             1,
             "",
             "tqsoftkey: --trace /: is a folder\n"},
        Case{"softkey_no_trace_folder",
             {"tqsoftkey", "--trace", "no folder/t", "{echo}"},
             1,
             "",
             "tqsoftkey: --trace no folder/t: no folder no folder\n"},
        Case{"trace_no_trace_folder",
             {"tqtrace", "-o", "-x/t", "--library", "{key}", "{echo}"},
             1,
             "",
             "tqtrace: -o -x/t: no folder -x\n"},
        Case{"trace_is_a_folder",
             {"tqtrace", "-o", ".", "--library", "{key}", "{echo}"},
             1,
             "",
             "tqtrace: -o .: is a folder\n"},
        Case{"trace_no_library",
             {"tqtrace", "-o", "t", "--library", "no 'such'.so", "{echo}"},
             1,
             "",
             "tqtrace: --library no 'such'.so: no such file\n"},
        // The program would load the vendor's key: its run path comes
        // before the loader's path, and LD_PRELOAD before everything.
        Case{
            "softkey_run_path",
            {"tqsoftkey", "--script", "reads=1x42", "{rpath_echo}"},
            1,
            "",
            "tqsoftkey: {rpath_echo} would load {vendor}, not the software key: a run path (RPATH) "
            "of the program or of its libraries comes before the loader's path\n"},
        Case{"trace_run_path",
             {"tqtrace", "-o", "t", "{rpath_echo}"},
             1,
             "",
             "tqtrace: {rpath_echo} would load {vendor}, not the spy: a run path (RPATH) of the "
             "program or of its libraries comes before the loader's path\n"},
        Case{"trace_run_path_library_named",
             {"tqtrace", "-o", "t", "--library", "{key}", "{rpath_echo}"},
             1,
             "",
             "tqtrace: {rpath_echo} would load {vendor}, not the spy: a run path (RPATH) of the "
             "program or of its libraries comes before the loader's path\n"},
        // The loader reads $ORIGIN in the folder of the program's real
        // file, not of a link to it, and ldd is asked about that file.
        Case{"softkey_run_path_through_a_link",
             {"tqsoftkey", "{linked_echo}"},
             1,
             "",
             "tqsoftkey: {linked_echo} would load {vendor}, not the software key: a run path "
             "(RPATH) of the program or of its libraries comes before the loader's path\n"},
        Case{"trace_run_path_through_a_link",
             {"tqtrace", "-o", "t", "--library", "{key}", "{linked_echo}"},
             1,
             "",
             "tqtrace: {linked_echo} would load {vendor}, not the spy: a run path (RPATH) of the "
             "program or of its libraries comes before the loader's path\n"},
        // A program found on PATH is asked about as the file found.
        Case{"softkey_run_path_on_path",
             {"tqsoftkey", "rpath_echo_key"},
             1,
             "",
             "tqsoftkey: rpath_echo_key would load {vendor}, not the software key: a run path "
             "(RPATH) of the program or of its libraries comes before the loader's path\n",
             "",
             {{"PATH", "{echo_dir}:/usr/bin:/bin"}}},
        // A key library without a soname is named by its path in the
        // program, which ldd lists alone, with no name before it.
        Case{"softkey_needed_by_path",
             {"tqsoftkey", "{path_echo}"},
             1,
             "",
             "tqsoftkey: {path_echo} would load {path_key}, not the software key: the program or "
             "one of its libraries is linked with it by its path, which the loader's path does "
             "not change\n"},
        Case{"trace_needed_by_path",
             {"tqtrace", "-o", "t", "{path_echo}"},
             1,
             "",
             "tqtrace: {path_echo} would load {path_key}, not the spy: the program or one of its "
             "libraries is linked with it by its path, which the loader's path does not change\n"},
        Case{
            "softkey_preloaded",
            {"tqsoftkey", "{echo}"},
            1,
            "",
            "tqsoftkey: {echo} would load a key library of LD_PRELOAD ({vendor}), not the software "
            "key: take it out of LD_PRELOAD\n",
            "",
            {{"LD_PRELOAD", "{vendor}"}}},
        Case{"trace_preloaded",
             {"tqtrace", "-o", "t", "{echo}"},
             1,
             "",
             "tqtrace: {echo} would load a key library of LD_PRELOAD ({vendor}), not the spy: take "
             "it out of LD_PRELOAD\n",
             "",
             {{"LD_PRELOAD", "{vendor}"}}}),
    case_name);

// A key library is known by the calls it defines, whatever its name: one
// that the software key or the spy, which stand in for libtqcfg.so.1 alone,
// would not take the place of is refused, named. A program that loads none
// runs on the software key, and tqtrace asks for one.
const std::string kFiveCalls = "tq_close_key tq_get_serial tq_init tq_open_first_key tq_release";
const std::string kByPath =
    "the program or one of its libraries is linked with it by its path, which the loader's path "
    "does not change\n";

INSTANTIATE_TEST_SUITE_P(
    KnownByTheirCalls, Commands,
    ::testing::Values(
        Case{"softkey_no_soname_by_path",
             {"tqsoftkey", "--script", "reads=1x7", "{nameless_echo}"},
             1,
             "",
             "tqsoftkey: {nameless_echo} would load {nameless_key}, not the software key: " +
                 kByPath},
        Case{"trace_no_soname_by_path",
             {"tqtrace", "-o", "t", "{nameless_echo}"},
             1,
             "",
             "tqtrace: {nameless_echo} would load {nameless_key}, not the spy: " + kByPath},
        Case{"softkey_another_soname",
             {"tqsoftkey", "--script", "reads=1x7", "{soname_echo}"},
             1,
             "",
             "tqsoftkey: {soname_echo} would load {soname_key}, not the software key: it is loaded "
             "as libvendorkey.so.2, not libtqcfg.so.1, and defines " +
                 kFiveCalls + "\n"},
        Case{"trace_another_soname",
             {"tqtrace", "-o", "t", "{soname_echo}"},
             1,
             "",
             "tqtrace: {soname_echo} would load {soname_key}, not the spy: it is loaded as "
             "libvendorkey.so.2, not libtqcfg.so.1, and defines " +
                 kFiveCalls + "\n"},
        Case{"softkey_some_of_the_calls",
             {"tqsoftkey", "{partial_echo}"},
             1,
             "",
             "tqsoftkey: {partial_echo} would load {partial_key}, not the software key: it is "
             "loaded as libpartialkey.so.1, not libtqcfg.so.1, and defines tq_get_serial tq_init "
             "tq_open_first_key tq_release\n"},
        Case{"trace_some_of_the_calls",
             {"tqtrace", "-o", "t", "--library", "{key}", "{partial_echo}"},
             1,
             "",
             "tqtrace: {partial_echo} would load {partial_key}, not the spy: it is loaded as "
             "libpartialkey.so.1, not libtqcfg.so.1, and defines tq_get_serial tq_init "
             "tq_open_first_key tq_release\n"},
        Case{"softkey_loads_none", {"tqsoftkey", "sh", "-c", "echo ran"}, 0, "ran\n", ""},
        Case{"trace_loads_none",
             {"tqtrace", "-o", "t", "true"},
             1,
             "",
             "tqtrace: the loader finds no key library for true, none that defines the key "
             "library's calls: name it with --library FILE\n"}),
    case_name);

// A run recorded with --trace replays with --replay: the scripted failure
// of tq_init comes back from the record alone.
TEST(CommandsReplay, ReplaysWhatTraceRecorded)
{
    const ScratchDir dir;
    Invocation record;
    record.program = kCommands + "/tqsoftkey";
    record.args = {"--script", "fail=init", "--trace", "run.trace"};
    for (const std::string &echo : echo_command())
        record.args.push_back(echo);
    ASSERT_EQ(tqtest::run_program(record, dir).out, "tq_init 0\n");
    Invocation replay;
    replay.program = record.program;
    replay.args = {"--replay", "run.trace"};
    for (const std::string &echo : echo_command())
        replay.args.push_back(echo);
    const Outcome outcome = tqtest::run_program(replay, dir);
    EXPECT_EQ(outcome.out, "tq_init 0\n");
    EXPECT_EQ(outcome.err, kEchoDone);
    EXPECT_EQ(outcome.status, 3);
}

// A run path to the software key's own folder, spelt another way, leaves
// the software key in its place; where the commands are another copy's, it
// names another file.
TEST(CommandsRunPath, RunPathToTheSoftwareKeyItself)
{
    if (!kEmulator.empty())
        GTEST_SKIP() << "the command starts the program itself, which the host runs only under "
                     << kEmulator;
    const ScratchDir dir;
    Invocation invocation;
    invocation.program = kCommands + "/tqsoftkey";
    invocation.args = {TQ_TEST_OWN_RPATH_ECHO};
    const Outcome outcome = tqtest::run_program(invocation, dir);
    if (fs::equivalent(kKey, TQ_TEST_BUILD_KEY)) {
        EXPECT_EQ(outcome.out, "tq_init 1\n");
        EXPECT_EQ(outcome.err, kEchoDone);
        EXPECT_EQ(outcome.status, 3);
    } else {
        EXPECT_EQ(outcome.err.rfind("tqsoftkey: " TQ_TEST_OWN_RPATH_ECHO " would load ", 0), 0U)
            << outcome.err;
        EXPECT_EQ(outcome.status, 1);
    }
}

// A record that cannot be read, by a user that is not root, whom nothing
// stops reading.
TEST(CommandsRecord, UnreadableRecordIsRefused)
{
    const ScratchDir dir;
    std::ofstream(fs::path(dir.path()) / "r") << "# tqcfg software key\n";
    fs::permissions(dir.path() + "/r", fs::perms::owner_write);
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    Invocation invocation;
    invocation.program = kCommands + "/tqsoftkey";
    invocation.args = {"--replay", "r"};
    for (const std::string &echo : echo_command())
        invocation.args.push_back(echo);
    if (geteuid() == 0) {
        // The command as that user can read it, wherever the build is (a
        // clone under /root, say): the record is checked before anything
        // of the command's own folder is used.
        fs::copy_file(invocation.program, fs::path(dir.path()) / "tqsoftkey");
        invocation.program = dir.path() + "/tqsoftkey";
        invocation.args.insert(invocation.args.begin(), invocation.program);
        invocation.args.insert(invocation.args.begin(),
                               {"--reuid=65534", "--regid=65534", "--clear-groups"});
        invocation.program = "/usr/bin/setpriv";
    }
    const Outcome outcome = tqtest::run_program(invocation, dir);
    EXPECT_EQ(outcome.err, "tqsoftkey: --replay r: cannot be read\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    fs::permissions(dir.path() + "/r", fs::perms::owner_read);
    EXPECT_EQ(dir.read("r"), "# tqcfg software key\n");
}

// A program that the loader runs in its secure mode, which ignores
// LD_LIBRARY_PATH, is refused: set-user-ID to another user, set-group-ID to
// another group, or with file capabilities for a caller other than root.
// Set-ID bits that change nothing, or that the system ignores, leave it
// run on the software key. Each row's program is a copy of echo_key, "./prog",
// made with the row's owner, group, mode and capabilities, which takes root.
struct SecureMode {
    const char *name;
    const char *command; // tqsoftkey, or tqtrace of the software key
    fs::perms mode;
    unsigned owner;
    unsigned group;
    const char *capabilities; // for setcap; none when empty
    bool as_nobody;           // run by user and group 65534, not root
    std::string refused;      // the line after "COMMAND: ./prog "; runs when empty
};

void PrintTo(const SecureMode &m, std::ostream *os)
{
    *os << m.name;
}

// Whether the folder's file system honours a set-user-ID bit: a copy of
// id(1), set-user-ID to 65534, says so.
bool honours_set_id(const ScratchDir &dir)
{
    const fs::path probe = fs::path(dir.path()) / "id";
    fs::copy_file("/usr/bin/id", probe);
    if (chown(probe.c_str(), 65534, 65534) != 0 || chmod(probe.c_str(), 04755) != 0)
        return false;
    Invocation invocation;
    invocation.program = probe.string();
    invocation.args = {"-u"};
    invocation.on_host = true;
    const bool honoured = tqtest::run_program(invocation, dir).out == "65534\n";
    fs::remove(probe);
    return honoured;
}

// Whether setcap(8) gave `program` the capabilities: it may not be
// installed, or the file system may hold no extended attributes.
bool gave_capabilities(const std::string &capabilities, const std::string &program,
                       const ScratchDir &dir)
{
    Invocation setcap;
    setcap.program = "/usr/sbin/setcap";
    setcap.args = {capabilities, program};
    setcap.on_host = true;
    return fs::exists(setcap.program) && tqtest::run_program(setcap, dir).status == 0;
}

class CommandsSecureMode : public ::testing::TestWithParam<SecureMode> {};

TEST_P(CommandsSecureMode, RefusedWhereTheLoaderIgnoresItsPath)
{
    const SecureMode &m = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "a program of another user or group, or with capabilities, takes root";
    if (!kEmulator.empty())
        GTEST_SKIP() << "the command looks into the program itself, which the host runs only "
                        "under "
                     << kEmulator;
    const ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    if (!honours_set_id(dir))
        GTEST_SKIP() << dir.path() << " is on a file system mounted nosuid";
    const fs::path prog = fs::path(dir.path()) / "prog";
    fs::copy_file(TQ_TEST_ECHO, prog);
    ASSERT_EQ(chown(prog.c_str(), m.owner, m.group), 0);
    fs::permissions(prog, m.mode);
    if (*m.capabilities != '\0' && !gave_capabilities(m.capabilities, prog.string(), dir))
        GTEST_SKIP() << "setcap cannot give " << prog << " capabilities";
    Invocation invocation;
    invocation.program = kCommands + "/" + m.command;
    if (std::string(m.command) == "tqtrace")
        invocation.args = {"--library", kKey, "-o", "t"};
    invocation.args.emplace_back("./prog");
    if (m.as_nobody) {
        // The command as that user can read it, wherever the build is: the
        // program is refused before anything of the command's folder is used.
        fs::copy_file(invocation.program, fs::path(dir.path()) / m.command);
        invocation.args.insert(invocation.args.begin(), dir.path() + "/" + m.command);
        invocation.args.insert(invocation.args.begin(),
                               {"--reuid=65534", "--regid=65534", "--clear-groups"});
        invocation.program = "/usr/bin/setpriv";
    }
    const Outcome outcome = tqtest::run_program(invocation, dir);
    if (m.refused.empty()) {
        EXPECT_EQ(outcome.out, "tq_init 1\n");
        EXPECT_EQ(outcome.err, kEchoDone);
        EXPECT_EQ(outcome.status, 3);
        return;
    }
    EXPECT_EQ(outcome.err, std::string(m.command) + ": ./prog " + m.refused);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 1);
}

const std::string kIgnoresPath =
    ", so the loader would ignore LD_LIBRARY_PATH and with it the software key: run a copy that ";
const fs::perms kSetUid = fs::perms::set_uid | fs::perms::owner_all | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
const fs::perms kSetGid = (kSetUid & ~fs::perms::set_uid) | fs::perms::set_gid;
const fs::perms kPlain = kSetUid & ~fs::perms::set_uid;

INSTANTIATE_TEST_SUITE_P(
    Programs, CommandsSecureMode,
    ::testing::Values(
        SecureMode{"set_user_id", "tqsoftkey", kSetUid, 65534, 0, "", false,
                   "is set-user-ID" + kIgnoresPath + "is not\n"},
        SecureMode{"set_user_id_traced", "tqtrace", kSetUid, 65534, 0, "", false,
                   "is set-user-ID, so the loader would ignore LD_LIBRARY_PATH and with it the "
                   "spy: run a copy that is not\n"},
        SecureMode{"set_group_id", "tqsoftkey", kSetGid, 0, 65534, "", false,
                   "is set-group-ID" + kIgnoresPath + "is not\n"},
        SecureMode{"set_group_id_without_its_execute_bit", "tqsoftkey",
                   kSetGid & ~fs::perms::group_exec, 0, 65534, "", false, ""},
        SecureMode{"set_user_id_to_the_caller", "tqsoftkey", kSetUid, 0, 65534, "", false, ""},
        SecureMode{"set_group_id_to_the_caller", "tqsoftkey", kSetGid, 65534, 0, "", false, ""},
        SecureMode{"file_capabilities", "tqsoftkey", kPlain, 0, 0, "cap_net_raw+ep", true,
                   "has file capabilities" + kIgnoresPath + "has none\n"},
        SecureMode{"file_capabilities_for_root", "tqsoftkey", kPlain, 0, 0, "cap_net_raw+ep", false,
                   ""}),
    [](const ::testing::TestParamInfo<SecureMode> &param) {
        return std::string(param.param.name);
    });

// Without nm, which tells a key library by the calls it defines, each
// command stops before the program runs: PATH is a folder of links to every
// program of /usr/bin but nm.
TEST(CommandsTools, RefusedWithoutNm)
{
    const ScratchDir dir;
    const fs::path bin = fs::path(dir.path()) / "bin";
    fs::create_directory(bin);
    for (const auto &entry : fs::directory_iterator("/usr/bin"))
        if (entry.path().filename() != "nm")
            fs::create_symlink(entry.path(), bin / entry.path().filename());
    for (const std::string command : {"tqsoftkey", "tqtrace"}) {
        Invocation invocation;
        invocation.program = "/usr/bin/env";
        invocation.args = {"PATH=" + bin.string(), (fs::path(kCommands) / command).string()};
        if (command == "tqtrace")
            invocation.args.insert(invocation.args.end(), {"-o", "t"});
        invocation.args.emplace_back(TQ_TEST_ECHO);
        const Outcome outcome = tqtest::run_program(invocation, dir);
        EXPECT_EQ(outcome.err, command + ": nm, of binutils, is not installed: without it the key "
                                         "library cannot be told by the calls it defines\n");
        EXPECT_EQ(outcome.status, 1) << command;
    }
}

// The commands with their libraries, in the layout of kCommands, copied to
// a folder `name` of a scratch folder and run through a link from another:
// they find their libraries from their own folder, whatever its path holds,
// and refuse one that the loader's path cannot hold.
struct Elsewhere {
    const char *name;
    std::string folder;
    bool refused;
};

void PrintTo(const Elsewhere &e, std::ostream *os)
{
    *os << e.name;
}

class CommandsElsewhere : public ::testing::TestWithParam<Elsewhere> {};

TEST_P(CommandsElsewhere, RunFromTheirFolder)
{
    const Elsewhere &e = GetParam();
    const ScratchDir dir;
    const fs::path commands = fs::path(dir.path()) / e.folder / "commands";
    const fs::path key_dir =
        (commands / fs::relative(fs::path(kKey).parent_path(), kCommands)).lexically_normal();
    const fs::path spy_dir =
        (commands / fs::relative(fs::weakly_canonical(setting("TQ_TEST_SPY_DIR")), kCommands))
            .lexically_normal();
    for (const fs::path &folder : {commands, key_dir, spy_dir})
        fs::create_directories(folder);
    fs::copy_file(kCommands + "/tqtrace", commands / "tqtrace");
    fs::copy_file(kCommands + "/tqsoftkey", commands / "tqsoftkey");
    fs::copy_file(kKey, key_dir / "libtqcfg.so.1");
    fs::copy_file(fs::weakly_canonical(setting("TQ_TEST_SPY_DIR")) / "libtqcfg.so.1",
                  spy_dir / "libtqcfg.so.1");
    const fs::path links = fs::path(dir.path()) / "-links to 'them'";
    fs::create_directory(links);
    for (const char *name : {"tqsoftkey", "tqtrace"})
        fs::create_symlink(commands / name, links / name);
    const std::string real_key_dir = fs::canonical(key_dir).string();
    const std::string real_spy_dir = fs::canonical(spy_dir).string();

    Invocation softkey;
    softkey.program = (links / "tqsoftkey").string();
    softkey.args = {"--trace", "-t 'x'"};
    for (const std::string &echo : echo_command())
        softkey.args.push_back(echo);
    const Outcome on_key = tqtest::run_program(softkey, dir);
    Invocation trace;
    trace.program = (links / "tqtrace").string();
    trace.args = {"--library", (key_dir / "libtqcfg.so.1").string(), "-o", "-t 'x'"};
    for (const std::string &echo : echo_command())
        trace.args.push_back(echo);
    const Outcome traced = tqtest::run_program(trace, dir);
    if (e.refused) {
        EXPECT_EQ(on_key.err, "tqsoftkey: the software key is in " + real_key_dir +
                                  ", whose ':', ';' or '$' the loader's path cannot hold: "
                                  "install it in a folder without them\n");
        EXPECT_EQ(on_key.status, 1);
        EXPECT_EQ(traced.err, "tqtrace: the spy is in " + real_spy_dir +
                                  ", whose ':', ';' or '$' the loader's path cannot hold: "
                                  "install it in a folder without them\n");
        EXPECT_EQ(traced.status, 1);
        EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "-t 'x'"));
        return;
    }
    EXPECT_EQ(on_key.out, "tq_init 1\n");
    EXPECT_EQ(on_key.status, 3);
    EXPECT_EQ(traced.out, "tq_init 1\n");
    EXPECT_EQ(traced.err, kEchoDone);
    // The spy of the copy, over the software key of the copy.
    const std::string header =
        "# tqcfg spy " TQ_VERSION " over " + real_key_dir + "/libtqcfg.so.1\ntq_init() -> 1";
    EXPECT_EQ(dir.read("-t 'x'").substr(0, header.size()), header);
}

INSTANTIATE_TEST_SUITE_P(Folders, CommandsElsewhere,
                         ::testing::Values(Elsewhere{"blanks_quotes_dash", "-a b 'c' \"d\"", false},
                                           Elsewhere{"dollar", "$ORIGIN x", true},
                                           Elsewhere{"colon", "a:b", true},
                                           Elsewhere{"semicolon", "a;b", true}),
                         [](const ::testing::TestParamInfo<Elsewhere> &param) {
                             return std::string(param.param.name);
                         });

} // namespace

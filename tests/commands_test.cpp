// tqtrace and tqsoftkey from outside: their options, what they pass through
// to the program (arguments, standard streams, exit status) and each of
// their errors, on echo_key, a program of a user's own that loads whichever
// key library the loader finds.
//
// Settings: TQ_TEST_COMMANDS (the folder holding the two commands: the
// build tree, an install's bin/ or an unpacked package's), TQ_TEST_KEY (the
// software key that tqsoftkey of that folder puts first) and
// TQ_TEST_SPY_DIR (the spy's folder, which tqtrace puts first). In a cross
// build, TQ_TEST_EMULATOR names the emulator that the commands run echo_key
// under: the host starts a program of another architecture only through it.
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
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

// `text` with {echo} as echo_key's path, {commands} as the commands'
// folder, {key} as the software key's path and {spied} as its real path,
// by which the spy names the library it loaded, {key_dir} and {spy_dir} as
// the folders that the commands put on the loader's path.
std::string filled(std::string text)
{
    const std::pair<std::string, std::string> names[] = {
        {"{echo}", TQ_TEST_ECHO},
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
};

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

class Commands : public ::testing::TestWithParam<Case> {};

TEST_P(Commands, RunAsTheCaseSays)
{
    const Case &c = GetParam();
    if (!kEmulator.empty() && finds_echo_library(c))
        GTEST_SKIP() << "tqtrace finds the key library with the host's ldd, which cannot list a "
                        "program run under "
                     << kEmulator;
    Invocation invocation;
    invocation.program = kCommands + "/" + c.command.front();
    for (auto word = c.command.begin() + 1; word != c.command.end(); ++word) {
        if (*word == "{echo}")
            for (const std::string &echo : echo_command())
                invocation.args.push_back(echo);
        else
            invocation.args.push_back(filled(*word));
    }
    invocation.input = "line in\n";
    for (const auto &[name, value] : c.env)
        invocation.env.emplace_back(name, filled(value));
    const ScratchDir dir;
    const Outcome outcome = tqtest::run_program(invocation, dir);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, filled(c.out));
    EXPECT_EQ(outcome.err, filled(c.err));
    if (!c.trace.empty()) {
        const std::string trace = dir.read("t");
        EXPECT_EQ(trace.substr(0, filled(c.trace).size()), filled(c.trace)) << trace;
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
             kSpiedKey}),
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
             "{spy_dir}\n{key}\nt\n",
             ""}),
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
        // The loader finds none for echo_key, and true loads none.
        Case{"trace_key_not_found",
             {"tqtrace", "-o", "t", "{echo}"},
             1,
             "",
             "tqtrace: the loader finds no libtqcfg.so.1 for {echo}: name the key library with "
             "--library FILE\n"},
        Case{"trace_no_key_library",
             {"tqtrace", "-o", "t", "true"},
             1,
             "",
             "tqtrace: the loader finds no libtqcfg.so.1 for true: name the key library with "
             "--library FILE\n"}),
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

} // namespace

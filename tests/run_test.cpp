// End to end: the built tq_test runs as its own process on the software key,
// scripted per case, with tracing off and on, and everything it leaves is
// compared byte for byte: standard output, standard error, the exit status
// and the key library's trace of the calls it received. Each case is then
// replayed from the trace it recorded.
#include "end_to_end.h"
#include "process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using tqtest::Stdout;

struct Case {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    const char *script; // TQCFG_SCRIPT, or null for none
    std::vector<std::string> args;
    Stdout stdout_to;
    const char *out;
    const char *err;
    const char *trace;
};

constexpr const char *kDefaultOut = "Serial number: 305419896 (0)\n"
                                    "Serial number: 305419896 (1)\n"
                                    "Serial number: 305419896 (2)\n"
                                    "Serial number: 305419896 (3)\n"
                                    "Serial number: 305419896 (4)\n";

constexpr const char *kDefaultTrace = "tq_init() -> 1\n"
                                      "tq_open_first_key() -> KEY\n"
                                      "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=305419896\n"
                                      "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=305419896\n"
                                      "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=305419896\n"
                                      "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=305419896\n"
                                      "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=305419896\n"
                                      "tq_get_serial(KEY, 0, 0, &serial) -> 0 (key removed)\n"
                                      "tq_close_key(KEY) -> 1\n"
                                      "tq_release() -> 1\n";

constexpr const char *kThreeReadsTrace = "tq_init() -> 1\n"
                                         "tq_open_first_key() -> KEY\n"
                                         "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=5\n"
                                         "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=5\n"
                                         "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=5\n"
                                         "tq_get_serial(KEY, 0, 0, &serial) -> 0 (key removed)\n"
                                         "tq_close_key(KEY) -> 1\n"
                                         "tq_release() -> 1\n";

constexpr const char *kFirstReadFailsTrace =
    "tq_init() -> 1\n"
    "tq_open_first_key() -> KEY\n"
    "tq_get_serial(KEY, 0, 0, &serial) -> 0 (key removed)\n"
    "tq_close_key(KEY) -> 1\n"
    "tq_release() -> 1\n";

const Case kCases[] = {
    {"DefaultKey",
     nullptr,
     {},
     Stdout::Captured,
     kDefaultOut,
     "tq_get_serial failed\n",
     kDefaultTrace},
    {"ArgumentsIgnored",
     nullptr,
     {"-h", "--version", "two words", ""},
     Stdout::Captured,
     kDefaultOut,
     "tq_get_serial failed\n",
     kDefaultTrace},
    {"SerialPerRead",
     "reads=7,8,9",
     {},
     Stdout::Captured,
     "Serial number: 7 (0)\nSerial number: 8 (1)\nSerial number: 9 (2)\n",
     "tq_get_serial failed\n",
     "tq_init() -> 1\n"
     "tq_open_first_key() -> KEY\n"
     "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=7\n"
     "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=8\n"
     "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=9\n"
     "tq_get_serial(KEY, 0, 0, &serial) -> 0 (key removed)\n"
     "tq_close_key(KEY) -> 1\n"
     "tq_release() -> 1\n"},
    {"SerialsShownAsSigned32Bits",
     "reads=2147483647,2147483648,4294967295,0",
     {},
     Stdout::Captured,
     "Serial number: 2147483647 (0)\n"
     "Serial number: -2147483648 (1)\n"
     "Serial number: -1 (2)\n"
     "Serial number: 0 (3)\n",
     "tq_get_serial failed\n",
     "tq_init() -> 1\n"
     "tq_open_first_key() -> KEY\n"
     "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=2147483647\n"
     "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=2147483648\n"
     "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=4294967295\n"
     "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=0\n"
     "tq_get_serial(KEY, 0, 0, &serial) -> 0 (key removed)\n"
     "tq_close_key(KEY) -> 1\n"
     "tq_release() -> 1\n"},
    {"FirstReadFails",
     "reads=none",
     {},
     Stdout::Captured,
     "",
     "tq_get_serial failed\n",
     kFirstReadFailsTrace},
    {"NoKeyFound",
     "fail=open",
     {},
     Stdout::Captured,
     "",
     "tq_open_first_key failed\n",
     "tq_init() -> 1\n"
     "tq_open_first_key() -> 0x0 (no key)\n"
     "tq_release() -> 1\n"},
    {"StartFailsProgramGoesOn",
     "reads=1x42 fail=init",
     {},
     Stdout::Captured,
     "Serial number: 42 (0)\n",
     "tq_init failed\ntq_get_serial failed\n",
     "tq_init() -> 0 (scripted failure)\n"
     "tq_open_first_key() -> KEY\n"
     "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=42\n"
     "tq_get_serial(KEY, 0, 0, &serial) -> 0 (key removed)\n"
     "tq_close_key(KEY) -> 1\n"
     "tq_release() -> 1\n"},
    {"CloseFails",
     "reads=none fail=close",
     {},
     Stdout::Captured,
     "",
     "tq_get_serial failed\ntq_close_key failed\n",
     "tq_init() -> 1\n"
     "tq_open_first_key() -> KEY\n"
     "tq_get_serial(KEY, 0, 0, &serial) -> 0 (key removed)\n"
     "tq_close_key(KEY) -> 0 (scripted failure)\n"
     "tq_release() -> 1\n"},
    {"ReleaseFails",
     "reads=none fail=release",
     {},
     Stdout::Captured,
     "",
     "tq_get_serial failed\ntq_release failed\n",
     "tq_init() -> 1\n"
     "tq_open_first_key() -> KEY\n"
     "tq_get_serial(KEY, 0, 0, &serial) -> 0 (key removed)\n"
     "tq_close_key(KEY) -> 1\n"
     "tq_release() -> 0 (scripted failure)\n"},
    {"EveryCallFails",
     "fail=init,open,close,release",
     {},
     Stdout::Captured,
     "",
     "tq_init failed\ntq_open_first_key failed\ntq_release failed\n",
     "tq_init() -> 0 (scripted failure)\n"
     "tq_open_first_key() -> 0x0 (no key)\n"
     "tq_release() -> 0 (scripted failure)\n"},
    {"MalformedSetting",
     "reads=3y7",
     {},
     Stdout::Captured,
     "",
     "tqcfg: TQCFG_SCRIPT: bad read '3y7' in 'reads=3y7': expected SERIAL (0 to "
     "4294967295), COUNTxSERIAL (COUNT 1 or more) or reads=none\n"
     "tq_init failed\ntq_open_first_key failed\n",
     "tq_init() -> 0 (bad setting)\n"
     "tq_open_first_key() -> 0x0 (bad setting)\n"
     "tq_release() -> 1\n"},
    // The program does not stop at a failed write: the key is still closed
    // and the library released, and the lost output is reported once.
    {"StdoutClosed",
     "reads=3x5",
     {},
     Stdout::Closed,
     "",
     "tq_get_serial failed\nwrite to standard output failed\n",
     kThreeReadsTrace},
    {"StdoutOnFullDevice",
     "reads=3x5",
     {},
     Stdout::Full,
     "",
     "tq_get_serial failed\nwrite to standard output failed\n",
     kThreeReadsTrace},
    {"NothingWrittenNothingReported",
     "reads=none",
     {},
     Stdout::Full,
     "",
     "tq_get_serial failed\n",
     kFirstReadFailsTrace},
};

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, WritesExactlyWhatIsExpected)
{
    const Case &c = GetParam();
    tqtest::Invocation invocation{{}, c.args, c.stdout_to};
    if (c.script != nullptr)
        invocation.env.emplace_back("TQCFG_SCRIPT", c.script);
    tqtest::expect_both_ways(invocation, {c.out, c.err, c.trace});
}

// Every case replays from its own record. MalformedSetting's record replays
// without the library's complaint, which only the setting gave.
TEST_P(EndToEnd, ReplaysFromItsRecord)
{
    const Case &c = GetParam();
    tqtest::Invocation invocation{{}, c.args, c.stdout_to};
    if (c.script != nullptr)
        invocation.env.emplace_back("TQCFG_SCRIPT", c.script);
    tqtest::expect_round_trip(invocation);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &p) {
                             return std::string(p.param.name);
                         });

// The trace is the key library's own file: whatever becomes of it, the
// program's run and its own lines stay whole, and so does what its streams
// held before it started. These runs leave no record to replay.
struct TraceCase {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    const char *trace; // TQCFG_TRACE
    const char *out;
    const char *err;
};

const TraceCase kTraceCases[] = {
    {"FailedWriteReportedOnce", "/dev/full", "Serial number: 7 (0)\nSerial number: 7 (1)\n",
     "tqcfg: TQCFG_TRACE: cannot write '/dev/full': {ENOSPC}; tracing stops\n"
     "tq_get_serial failed\n"},
    // The test runner sends standard error to the file "stderr" in the
    // program's folder.
    {"StandardErrorRefused", "stderr", "",
     "tqcfg: TQCFG_TRACE: cannot open 'stderr': it is the program's standard error\n"
     "tq_init failed\ntq_open_first_key failed\n"},
    {"StandardOutputRefused", "stdout", "",
     "tqcfg: TQCFG_TRACE: cannot open 'stdout': it is the program's standard output\n"
     "tq_init failed\ntq_open_first_key failed\n"},
};

class TraceTrouble : public testing::TestWithParam<TraceCase> {};

TEST_P(TraceTrouble, LeavesTheRunWhole)
{
    const TraceCase &c = GetParam();
    const tqtest::ScratchDir dir;
    constexpr const char *kEarlier = "earlier output\n";
    std::ofstream(dir.path() + "/stdout") << kEarlier;
    std::ofstream(dir.path() + "/stderr") << kEarlier;
    tqtest::Invocation invocation{{{"TQCFG_SCRIPT", "reads=2x7"}, {"TQCFG_TRACE", c.trace}}, {}};
    invocation.after_earlier_output = true;
    const tqtest::Outcome outcome = tqtest::run_program(invocation, dir);
    EXPECT_EQ(outcome.out, kEarlier + tqtest::as_written(c.out));
    EXPECT_EQ(outcome.err, kEarlier + tqtest::as_written(tqtest::libc_says(c.err)));
    EXPECT_EQ(outcome.status, 0);
}

// A device that discards what is written harms no output: it is a trace
// like any other, even where the program's own output goes as well. Any
// other device that is the program's output is refused.
struct DeviceCase {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    const char *trace; // TQCFG_TRACE; "{null}" is /dev/null, or NUL on Windows
    Stdout stdout_to;
    const char *err;
    bool on_windows; // Windows has the device too
};

const DeviceCase kDeviceCases[] = {
    {"DiscardingDeviceAccepted", "{null}", Stdout::Discarded, "tq_get_serial failed\n", true},
    {"FullDeviceRefused", "/dev/full", Stdout::Full,
     "tqcfg: TQCFG_TRACE: cannot open '/dev/full': it is the program's standard output\n"
     "tq_init failed\ntq_open_first_key failed\n",
     false},
    // A standard output that is closed is no file the trace could be; the
    // standard error after it is still asked about.
    {"StandardErrorRefusedWithOutputClosed", "stderr", Stdout::Closed,
     "tqcfg: TQCFG_TRACE: cannot open 'stderr': it is the program's standard error\n"
     "tq_init failed\ntq_open_first_key failed\n",
     false},
};

class TraceOnADevice : public testing::TestWithParam<DeviceCase> {};

TEST_P(TraceOnADevice, WhereStandardOutputGoesToo)
{
    const DeviceCase &c = GetParam();
    const bool windows = tqtest::setting("TQ_TEST_PROGRAM").rfind(".exe") != std::string::npos;
    if (windows && !c.on_windows)
        GTEST_SKIP() << "no such device on Windows";
    const std::string trace = c.trace;
    const tqtest::ScratchDir dir;
    tqtest::Invocation invocation{{{"TQCFG_SCRIPT", "reads=2x7"},
                                   {"TQCFG_TRACE", trace != "{null}" ? trace
                                                   : windows         ? "NUL"
                                                                     : "/dev/null"}},
                                  {},
                                  c.stdout_to};
    const tqtest::Outcome outcome = tqtest::run_program(invocation, dir);
    EXPECT_EQ(outcome.err, tqtest::as_written(c.err));
    EXPECT_EQ(outcome.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceOnADevice, testing::ValuesIn(kDeviceCases),
                         [](const testing::TestParamInfo<DeviceCase> &p) {
                             return std::string(p.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Cases, TraceTrouble, testing::ValuesIn(kTraceCases),
                         [](const testing::TestParamInfo<TraceCase> &p) {
                             return std::string(p.param.name);
                         });

} // namespace

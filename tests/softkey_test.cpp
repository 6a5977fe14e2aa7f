// The software key library called in-process: the default key, the checks
// it makes on its callers, its lifecycle and its trace file.
#include "process.h"
#include "trace.h"

#include "tqcore/tqcore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts each test with the given script and, unless told otherwise, a trace
// in a scratch folder.
class SoftKey : public testing::Test {
protected:
    void start(const char *script, bool traced = true)
    {
        if (script == nullptr)
            unsetenv("TQCFG_SCRIPT");
        else
            setenv("TQCFG_SCRIPT", script, 1);
        if (traced)
            setenv("TQCFG_TRACE", trace_path().c_str(), 1);
        else
            unsetenv("TQCFG_TRACE");
    }
    [[nodiscard]] std::string trace_path() const { return dir.path() + "/trace"; }
    [[nodiscard]] std::string trace() const { return tqtest::normalize_trace(dir.read("trace")); }
    void TearDown() override
    {
        tq_release();
        unsetenv("TQCFG_SCRIPT");
        unsetenv("TQCFG_TRACE");
        unsetenv("TQCFG_REPLAY");
    }

    tqtest::ScratchDir dir;
};

TEST_F(SoftKey, DefaultKeyAnswersFiveReadsThenIsRemoved)
{
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "traced" : "not traced");
        start(nullptr, traced);
        ASSERT_TRUE(tq_init());
        TQ_KEY *key = tq_open_first_key();
        ASSERT_NE(key, nullptr);
        std::uint32_t serial = 0;
        for (int n = 0; n < 5; ++n) {
            ASSERT_TRUE(tq_get_serial(key, 0, 0, &serial)) << "read " << n;
            EXPECT_EQ(serial, 305419896U);
        }
        serial = 1;
        EXPECT_FALSE(tq_get_serial(key, 0, 0, &serial));
        EXPECT_FALSE(tq_get_serial(key, 0, 0, &serial)) << "a removed key stays removed";
        EXPECT_EQ(serial, 1U) << "a failed read leaves the serial alone";
        EXPECT_TRUE(tq_close_key(key));
        EXPECT_TRUE(tq_release());
    }
}

struct BadCall {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    std::function<int(TQ_KEY *key)> call;
    // cppcheck-suppress unusedStructMember ; read through CallerCheck's parameter tuple
    const char *trace; // the line the bad call leaves
};

// Shown by name where a failure names its case.
void PrintTo(const BadCall &bad, std::ostream *out)
{
    *out << bad.name;
}

std::uint32_t g_serial;
int g_not_a_key;

const BadCall kBadCalls[] = {
    {"ReadUnknownHandle",
     [](TQ_KEY *) {
         return tq_get_serial(reinterpret_cast<TQ_KEY *>(&g_not_a_key), 0, 0, &g_serial);
     },
     "tq_get_serial(UNKNOWN, 0, 0, &serial) -> 0 (unknown handle)\n"},
    {"ReadNullHandle", [](TQ_KEY *) { return tq_get_serial(nullptr, 0, 0, &g_serial); },
     "tq_get_serial(0x0, 0, 0, &serial) -> 0 (unknown handle)\n"},
    {"ReadNullSerial", [](TQ_KEY *key) { return tq_get_serial(key, 0, 0, nullptr); },
     "tq_get_serial(KEY, 0, 0, 0x0) -> 0 (null serial address)\n"},
    {"ReadOtherIndex", [](TQ_KEY *key) { return tq_get_serial(key, 1, 0, &g_serial); },
     "tq_get_serial(KEY, 1, 0, &serial) -> 0 (index not 0)\n"},
    {"ReadWithFlags", [](TQ_KEY *key) { return tq_get_serial(key, 0, -1, &g_serial); },
     "tq_get_serial(KEY, 0, -1, &serial) -> 0 (flags not 0)\n"},
    {"CloseUnknownHandle",
     [](TQ_KEY *) { return tq_close_key(reinterpret_cast<TQ_KEY *>(&g_not_a_key)); },
     "tq_close_key(UNKNOWN) -> 0 (unknown handle)\n"},
    {"CloseNullHandle", [](TQ_KEY *) { return tq_close_key(nullptr); },
     "tq_close_key(0x0) -> 0 (unknown handle)\n"},
    {"OpenTwice", [](TQ_KEY *) { return tq_open_first_key() != nullptr ? 1 : 0; },
     "tq_open_first_key() -> 0x0 (key already open)\n"},
};

class CallerCheck : public SoftKey,
                    public testing::WithParamInterface<std::tuple<BadCall, bool>> {};

// A bad call fails, leaves its reason in the trace and costs the key nothing:
// made in the middle of a run of reads, with reads left, the next good read
// still gets the run's serial number. With tracing off a read with reads left
// takes the library's fast path, so its checks are made there too.
TEST_P(CallerCheck, FailsAndLeavesTheKeyAsItWas)
{
    const auto &[bad, traced] = GetParam();
    start("reads=2x1,2", traced);
    ASSERT_TRUE(tq_init());
    TQ_KEY *key = tq_open_first_key();
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(tq_get_serial(key, 0, 0, &g_serial));
    EXPECT_EQ(g_serial, 1U);
    EXPECT_EQ(bad.call(key), 0);
    EXPECT_TRUE(tq_get_serial(key, 0, 0, &g_serial));
    EXPECT_EQ(g_serial, 1U);
    EXPECT_TRUE(tq_get_serial(key, 0, 0, &g_serial));
    EXPECT_EQ(g_serial, 2U);
    EXPECT_TRUE(tq_close_key(key));
    if (!traced)
        return;
    EXPECT_EQ(tqtest::normalize_trace(dir.read("trace"), {{&g_not_a_key, "UNKNOWN"}}),
              std::string("tq_init() -> 1\n"
                          "tq_open_first_key() -> KEY\n"
                          "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=1\n") +
                  bad.trace +
                  "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=1\n"
                  "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=2\n"
                  "tq_close_key(KEY) -> 1\n");
}

INSTANTIATE_TEST_SUITE_P(BadCalls, CallerCheck,
                         testing::Combine(testing::ValuesIn(kBadCalls), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<BadCall, bool>> &p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_Traced" : "_Untraced");
                         });

struct Closer {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    std::function<int(TQ_KEY *key)> close;
};

const Closer kClosers[] = {
    {"CloseKey", [](TQ_KEY *key) { return tq_close_key(key); }},
    {"Release", [](TQ_KEY *) { return tq_release(); }},
};

void PrintTo(const Closer &closer, std::ostream *out)
{
    *out << closer.name;
}

class ClosedHandle : public SoftKey, public testing::WithParamInterface<Closer> {};

// Closed with reads left in the current run and tracing off, the handle
// reaches the fast path of the read, which must still refuse it.
TEST_P(ClosedHandle, FailsInTheMiddleOfARun)
{
    start("reads=3x1", false);
    ASSERT_TRUE(tq_init());
    TQ_KEY *key = tq_open_first_key();
    ASSERT_NE(key, nullptr);
    std::uint32_t serial = 0;
    ASSERT_TRUE(tq_get_serial(key, 0, 0, &serial));
    ASSERT_TRUE(GetParam().close(key));
    serial = 7;
    EXPECT_FALSE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_EQ(serial, 7U) << "a failed read leaves the serial alone";
}

INSTANTIATE_TEST_SUITE_P(Closers, ClosedHandle, testing::ValuesIn(kClosers),
                         [](const testing::TestParamInfo<Closer> &p) {
                             return std::string(p.param.name);
                         });

TEST_F(SoftKey, HandleEndsAtCloseAndAtRelease)
{
    start(nullptr);
    ASSERT_TRUE(tq_init());
    TQ_KEY *key = tq_open_first_key();
    ASSERT_TRUE(tq_close_key(key));
    std::uint32_t serial = 0;
    EXPECT_FALSE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_FALSE(tq_close_key(key));

    key = tq_open_first_key();
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(tq_release());
    EXPECT_FALSE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_FALSE(tq_close_key(key));
    EXPECT_EQ(trace(), "tq_init() -> 1\n"
                       "tq_open_first_key() -> KEY\n"
                       "tq_close_key(KEY) -> 1\n"
                       "tq_get_serial(KEY, 0, 0, &serial) -> 0 (handle closed)\n"
                       "tq_close_key(KEY) -> 0 (handle closed)\n"
                       "tq_open_first_key() -> KEY\n"
                       "tq_release() -> 1\n"
                       "tq_get_serial(KEY, 0, 0, &serial) -> 0 (handle closed)\n"
                       "tq_close_key(KEY) -> 0 (handle closed)\n");
}

TEST_F(SoftKey, InitStartsAfreshWithTheKeyAtItsFirstRead)
{
    start("reads=1,2");
    ASSERT_TRUE(tq_init());
    TQ_KEY *key = tq_open_first_key();
    std::uint32_t serial = 0;
    ASSERT_TRUE(tq_get_serial(key, 0, 0, &serial));
    start("reads=9");
    ASSERT_TRUE(tq_init());
    EXPECT_FALSE(tq_get_serial(key, 0, 0, &serial)) << "the old handle ended";
    key = tq_open_first_key();
    ASSERT_TRUE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_EQ(serial, 9U);
    EXPECT_EQ(trace(), "tq_init() -> 1\n"
                       "tq_get_serial(KEY, 0, 0, &serial) -> 0 (handle closed)\n"
                       "tq_open_first_key() -> KEY\n"
                       "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=9\n")
        << "the trace starts again at each start";
}

TEST_F(SoftKey, OpenAndReleaseAreSafeAfterAFailedStart)
{
    start("fail=init reads=4");
    EXPECT_FALSE(tq_init());
    EXPECT_TRUE(tq_release()) << "release with no key open";
    TQ_KEY *key = tq_open_first_key();
    ASSERT_NE(key, nullptr);
    std::uint32_t serial = 0;
    EXPECT_TRUE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_EQ(serial, 4U);
    EXPECT_TRUE(tq_release());
}

TEST_F(SoftKey, LargeCountsAreRead)
{
    start("reads=18446744073709551615x3");
    unsetenv("TQCFG_TRACE");
    ASSERT_TRUE(tq_init());
    TQ_KEY *key = tq_open_first_key();
    std::uint32_t serial = 0;
    for (int n = 0; n < 1000; ++n)
        ASSERT_TRUE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_EQ(serial, 3U);
}

struct BadSetting {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    const char *script; // TQCFG_SCRIPT, or null for none
    const char *trace;  // TQCFG_TRACE, with DIR for the scratch folder
    const char *message;
    const char *replay = nullptr; // TQCFG_REPLAY, with DIR, or null for none
};

const BadSetting kBadSettings[] = {
    {"MalformedScript", "fail=release,sometimes", "DIR/trace",
     "tqcfg: TQCFG_SCRIPT: bad call 'sometimes' in 'fail=release,sometimes': expected init, "
     "open, close or release\n"},
    {"EmptyTracePath", "", "", "tqcfg: TQCFG_TRACE: empty: expected the path of a trace file\n"},
    {"TraceCannotOpen", "", "DIR/missing/trace",
     "tqcfg: TQCFG_TRACE: cannot open 'DIR/missing/trace': No such file or directory\n"},
    // Waiting for a reader would hold the program up for ever.
    {"TraceFifoWithoutReader", "", "DIR/fifo",
     "tqcfg: TQCFG_TRACE: cannot open 'DIR/fifo': it is a FIFO with no reader\n"},
    // Emptying one of the program's own streams would destroy its output,
    // which the test starts with a line on each.
    {"TraceIsStandardOutput", "", "/dev/stdout",
     "tqcfg: TQCFG_TRACE: cannot open '/dev/stdout': it is the program's standard output\n"},
    {"TraceIsStandardError", "", "/dev/stderr",
     "tqcfg: TQCFG_TRACE: cannot open '/dev/stderr': it is the program's standard error\n"},
    {"ReplayMissing", nullptr, "DIR/trace",
     "tqcfg: TQCFG_REPLAY: cannot read 'DIR/missing': No such file or directory\n", "DIR/missing"},
    {"ReplayIsAFolder", nullptr, "DIR/trace",
     "tqcfg: TQCFG_REPLAY: cannot read 'DIR': Is a directory\n", "DIR"},
    {"ReplayMalformed", nullptr, "DIR/trace",
     "tqcfg: TQCFG_REPLAY: 'DIR/record' line 2: bad result 'yes' of tq_open_first_key: "
     "expected an address such as 0x0\n",
     "DIR/record"},
    // Even an empty script: which of the two was meant cannot be told.
    {"ScriptAndReplay", "", "DIR/trace",
     "tqcfg: TQCFG_SCRIPT and TQCFG_REPLAY are both set: expected one of them\n", "DIR/record"},
};

class BadSettingTest : public SoftKey, public testing::WithParamInterface<BadSetting> {};

std::string with_dir(std::string text, const std::string &dir)
{
    for (std::size_t at; (at = text.find("DIR")) != std::string::npos;)
        text.replace(at, 3, dir);
    return text;
}

// The setting is reported once, and the library acts as if it could not
// start and found no key. What the program wrote before is kept.
TEST_P(BadSettingTest, IsReportedAndNoKeyIsFound)
{
    const BadSetting &bad = GetParam();
    ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
    std::ofstream(dir.path() + "/record") << "tq_init() -> 1\ntq_open_first_key() -> yes\n";
    if (bad.script != nullptr)
        setenv("TQCFG_SCRIPT", bad.script, 1);
    else
        unsetenv("TQCFG_SCRIPT");
    if (bad.replay != nullptr)
        setenv("TQCFG_REPLAY", with_dir(bad.replay, dir.path()).c_str(), 1);
    setenv("TQCFG_TRACE", with_dir(bad.trace, dir.path()).c_str(), 1);
    constexpr const char *kEarlier = "the program's earlier output\n";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::fputs(kEarlier, stdout);
    std::fflush(stdout);
    std::fputs(kEarlier, stderr);
    EXPECT_FALSE(tq_init());
    EXPECT_EQ(tq_open_first_key(), nullptr);
    EXPECT_TRUE(tq_release());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kEarlier + with_dir(bad.message, dir.path()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kEarlier);
}

INSTANTIATE_TEST_SUITE_P(Settings, BadSettingTest, testing::ValuesIn(kBadSettings),
                         [](const testing::TestParamInfo<BadSetting> &p) {
                             return std::string(p.param.name);
                         });

// The trace starts anew, with a line that says which library wrote it.
TEST_F(SoftKey, ExistingTraceIsTruncated)
{
    std::ofstream(trace_path()) << "an old run\nof many lines\n";
    start("fail=open");
    EXPECT_TRUE(tq_init());
    EXPECT_EQ(dir.read("trace"), "# tqcfg software key " TQCFG_VERSION ": a simulated key, no "
                                 "hardware\ntq_init() -> 1\n");
}

// A reader of a FIFO that goes away costs the trace, not the process: no
// SIGPIPE reaches it, and none is left pending.
TEST_F(SoftKey, TraceReaderThatLeavesStopsTheTraceAlone)
{
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    start("reads=6");
    setenv("TQCFG_TRACE", fifo.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(tq_init());
    close(reader);
    TQ_KEY *key = tq_open_first_key();
    std::uint32_t serial = 0;
    EXPECT_TRUE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_EQ(serial, 6U);
    EXPECT_TRUE(tq_close_key(key));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tqcfg: TQCFG_TRACE: cannot write '" + fifo + "': Broken pipe; tracing stops\n");
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// A record read from a FIFO that no one writes to reads as empty, rather
// than holding the program up: the key is there, and its first read fails.
TEST_F(SoftKey, ReplayFromAFifoWithoutWriterDoesNotWait)
{
    const std::string fifo = dir.path() + "/record";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    unsetenv("TQCFG_SCRIPT");
    setenv("TQCFG_REPLAY", fifo.c_str(), 1);
    unsetenv("TQCFG_TRACE");
    EXPECT_TRUE(tq_init());
    TQ_KEY *key = tq_open_first_key();
    ASSERT_NE(key, nullptr);
    std::uint32_t serial = 0;
    EXPECT_FALSE(tq_get_serial(key, 0, 0, &serial));
}

// After tq_release without a new tq_init the key opens again, and its
// script goes on where it stopped.
TEST_F(SoftKey, OpenAfterReleaseGoesOnWhereTheScriptStopped)
{
    start("reads=1,2");
    ASSERT_TRUE(tq_init());
    TQ_KEY *key = tq_open_first_key();
    std::uint32_t serial = 0;
    ASSERT_TRUE(tq_get_serial(key, 0, 0, &serial));
    ASSERT_TRUE(tq_release());
    key = tq_open_first_key();
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_EQ(serial, 2U);
    EXPECT_FALSE(tq_get_serial(key, 0, 0, &serial));
}

TEST_F(SoftKey, FullTraceDeviceIsReportedOnceAndCallsGoOn)
{
    start("reads=6");
    setenv("TQCFG_TRACE", "/dev/full", 1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(tq_init());
    TQ_KEY *key = tq_open_first_key();
    std::uint32_t serial = 0;
    EXPECT_TRUE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_EQ(serial, 6U);
    EXPECT_TRUE(tq_close_key(key));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tqcfg: TQCFG_TRACE: cannot write '/dev/full': No space left on device; tracing "
              "stops\n");
}

} // namespace

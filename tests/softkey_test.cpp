// The software key library called in-process: the default key, the checks
// it makes on its callers, its lifecycle and its trace file.
#include "capture.h"
#include "process.h"
#include "refusable_new.h"
#include "trace.h"

#include "tqcore/tqcore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The allocation that the count of g_allocations_left reaches 0 at fails,
// as when memory runs out; the library's allocations come here too.
std::atomic<long> g_allocations_left{-1};

bool refuse_counted(std::size_t /*size*/)
{
    return g_allocations_left.load() >= 0 && g_allocations_left.fetch_sub(1) == 0;
}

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
    {"ReadNegativeIndex", [](TQ_KEY *key) { return tq_get_serial(key, -1, 0, &g_serial); },
     "tq_get_serial(KEY, -1, 0, &serial) -> 0 (index not 0)\n"},
    {"ReadWithFlags", [](TQ_KEY *key) { return tq_get_serial(key, 0, -1, &g_serial); },
     "tq_get_serial(KEY, 0, -1, &serial) -> 0 (flags not 0)\n"},
    {"ReadWithFlagOne", [](TQ_KEY *key) { return tq_get_serial(key, 0, 1, &g_serial); },
     "tq_get_serial(KEY, 0, 1, &serial) -> 0 (flags not 0)\n"},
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

// The old script is left in the middle of a run, with runs after it, so
// that a restart that kept either the reads left or the next run shows.
TEST_F(SoftKey, InitStartsAfreshWithTheKeyAtItsFirstRead)
{
    start("reads=3x1,2");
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

// A close that fails ends the handle all the same: it reads no more, and
// the key opens again.
TEST_F(SoftKey, HandleEndsAtAScriptedFailedClose)
{
    start("reads=3x4 fail=close");
    ASSERT_TRUE(tq_init());
    TQ_KEY *key = tq_open_first_key();
    std::uint32_t serial = 0;
    ASSERT_TRUE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_FALSE(tq_close_key(key));
    EXPECT_FALSE(tq_get_serial(key, 0, 0, &serial));
    key = tq_open_first_key();
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_EQ(trace(), "tq_init() -> 1\n"
                       "tq_open_first_key() -> KEY\n"
                       "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=4\n"
                       "tq_close_key(KEY) -> 0 (scripted failure)\n"
                       "tq_get_serial(KEY, 0, 0, &serial) -> 0 (handle closed)\n"
                       "tq_open_first_key() -> KEY\n"
                       "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=4\n");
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
    const char *trace;  // TQCFG_TRACE, with DIR for the scratch folder, {key} for the library
    const char *message;
    const char *replay = nullptr; // TQCFG_REPLAY, with DIR, or null for none
};

const BadSetting kBadSettings[] = {
    {"MalformedScript", "fail=release,sometimes", "DIR/trace",
     "tqcfg: TQCFG_SCRIPT: bad call 'sometimes' in 'fail=release,sometimes': expected init, "
     "open, close or release\n"},
    {"EmptyTracePath", "", "", "tqcfg: TQCFG_TRACE: empty: expected the path of a trace file\n"},
    {"TraceCannotOpen", "", "DIR/missing/trace",
     "tqcfg: TQCFG_TRACE: cannot open 'DIR/missing/trace': {ENOENT}\n"},
    // Waiting for a reader would hold the program up for ever.
    {"TraceFifoWithoutReader", "", "DIR/fifo",
     "tqcfg: TQCFG_TRACE: cannot open 'DIR/fifo': it is a FIFO with no reader\n"},
    // A socket fails to open the same way, and is no FIFO.
    {"TraceIsASocket", "", "DIR/socket", "tqcfg: TQCFG_TRACE: cannot open 'DIR/socket': {ENXIO}\n"},
    // Emptying one of the program's own streams would destroy its output,
    // which the test starts with a line on each.
    {"TraceIsStandardOutput", "", "/dev/stdout",
     "tqcfg: TQCFG_TRACE: cannot open '/dev/stdout': it is the program's standard output\n"},
    {"TraceIsStandardError", "", "/dev/stderr",
     "tqcfg: TQCFG_TRACE: cannot open '/dev/stderr': it is the program's standard error\n"},
    // The library's own file, by another name than the one it was loaded by:
    // written over, it would take the running code with it.
    {"TraceIsTheLibrarysOwnFile", "", "{key}",
     "tqcfg: TQCFG_TRACE: cannot open '{key}': it is this library's own file\n"},
    {"ReplayMissing", nullptr, "DIR/trace",
     "tqcfg: TQCFG_REPLAY: cannot read 'DIR/missing': {ENOENT}\n", "DIR/missing"},
    // An empty path names no file, not the folder it would be read from.
    {"ReplayEmptyPath", nullptr, "DIR/trace", "tqcfg: TQCFG_REPLAY: cannot read '': {ENOENT}\n",
     ""},
    {"ReplayIsAFolder", nullptr, "DIR/trace", "tqcfg: TQCFG_REPLAY: cannot read 'DIR': {EISDIR}\n",
     "DIR"},
    {"ReplayMalformed", nullptr, "DIR/trace",
     "tqcfg: TQCFG_REPLAY: 'DIR/record' line 2: bad result 'yes' of tq_open_first_key: "
     "expected an address such as 0x0\n",
     "DIR/record"},
    // A record without line ends is refused at its cap, not read on for ever.
    {"ReplayWithoutLineEnds", nullptr, "DIR/trace",
     "tqcfg: TQCFG_REPLAY: '/dev/zero' line 1: longer than 1024 bytes: expected a traced call, "
     "which is far shorter\n",
     "/dev/zero"},
    // A real trace holds tq_init at least; a FIFO that no one writes to is
    // read as empty rather than waited on.
    {"ReplayEmpty", nullptr, "DIR/trace",
     "tqcfg: TQCFG_REPLAY: '/dev/null' holds no traced call: expected the record of a run, such "
     "as 'tq_init() -> 1'\n",
     "/dev/null"},
    {"ReplayFifoWithoutWriter", nullptr, "DIR/trace",
     "tqcfg: TQCFG_REPLAY: 'DIR/fifo' holds no traced call: expected the record of a run, such "
     "as 'tq_init() -> 1'\n",
     "DIR/fifo"},
    // Even an empty script: which of the two was meant cannot be told.
    {"ScriptAndReplay", "", "DIR/trace",
     "tqcfg: TQCFG_SCRIPT and TQCFG_REPLAY are both set: expected one of them\n", "DIR/record"},
};

class BadSettingTest : public SoftKey, public testing::WithParamInterface<BadSetting> {};

std::string with_dir(std::string text, const std::string &dir)
{
    for (std::size_t at; (at = text.find("DIR")) != std::string::npos;)
        text.replace(at, 3, dir);
    const std::string key = tqtest::setting("TQ_TEST_KEY_FILE");
    for (std::size_t at; (at = text.find("{key}")) != std::string::npos;)
        text.replace(at, 5, key);
    return text;
}

// The setting is reported once, and the library acts as if it could not
// start and found no key. What the program wrote before is kept.
TEST_P(BadSettingTest, IsReportedAndNoKeyIsFound)
{
    const BadSetting &bad = GetParam();
    ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
    const int socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket_fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir.path() + "/socket";
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(socket_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    std::ofstream(dir.path() + "/record") << "tq_init() -> 1\ntq_open_first_key() -> yes\n";
    if (bad.script != nullptr)
        setenv("TQCFG_SCRIPT", bad.script, 1);
    else
        unsetenv("TQCFG_SCRIPT");
    if (bad.replay != nullptr)
        setenv("TQCFG_REPLAY", with_dir(bad.replay, dir.path()).c_str(), 1);
    setenv("TQCFG_TRACE", with_dir(bad.trace, dir.path()).c_str(), 1);
    constexpr const char *kEarlier = "the program's earlier output\n";
    tqtest::capture_stdout();
    tqtest::capture_stderr();
    std::fputs(kEarlier, stdout);
    std::fflush(stdout);
    std::fputs(kEarlier, stderr);
    EXPECT_FALSE(tq_init());
    EXPECT_EQ(tq_open_first_key(), nullptr);
    EXPECT_TRUE(tq_release());
    EXPECT_EQ(tqtest::captured_stderr(),
              kEarlier + with_dir(tqtest::libc_says(bad.message), dir.path()));
    EXPECT_EQ(tqtest::captured_stdout(), kEarlier);
    close(socket_fd);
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
    tqtest::capture_stderr();
    EXPECT_TRUE(tq_init());
    close(reader);
    TQ_KEY *key = tq_open_first_key();
    std::uint32_t serial = 0;
    EXPECT_TRUE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_EQ(serial, 6U);
    EXPECT_TRUE(tq_close_key(key));
    EXPECT_EQ(tqtest::captured_stderr(), "tqcfg: TQCFG_TRACE: cannot write '" + fifo +
                                             "': " + std::strerror(EPIPE) + "; tracing stops\n");
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// A program started with its standard input closed: the record may be
// opened on descriptor 0, and is read all the same.
TEST_F(SoftKey, ReplayWithStandardInputClosed)
{
    std::ofstream(dir.path() + "/record") << "tq_init() -> 1\ntq_open_first_key() -> 0x0\n";
    start(nullptr, false);
    setenv("TQCFG_REPLAY", (dir.path() + "/record").c_str(), 1);
    // Captured first: the capture's own file would take descriptor 0.
    tqtest::capture_stderr();
    const int input = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    close(STDIN_FILENO);
    const int started = tq_init();
    dup2(input, STDIN_FILENO);
    close(input);
    const std::string err = tqtest::captured_stderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(started, 1);
    EXPECT_EQ(tq_open_first_key(), nullptr);
}

// A record from a pipe whose writer has not written yet is waited for, as
// from TQCFG_REPLAY=<(sleep 1; cat record).
TEST_F(SoftKey, ReplayWaitsForAWriterThatIsLate)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread writer([&ends] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string record = "tq_init() -> 1\ntq_get_serial(0xa, 0, 0, 0xb) -> 1 serial=8\n";
        EXPECT_EQ(write(ends[1], record.data(), record.size()),
                  static_cast<ssize_t>(record.size()));
        close(ends[1]);
    });
    start(nullptr, false);
    setenv("TQCFG_REPLAY", ("/dev/fd/" + std::to_string(ends[0])).c_str(), 1);
    tqtest::capture_stderr();
    const bool started = tq_init() != 0;
    writer.join();
    close(ends[0]);
    EXPECT_EQ(tqtest::captured_stderr(), "");
    ASSERT_TRUE(started);
    TQ_KEY *key = tq_open_first_key();
    std::uint32_t serial = 0;
    EXPECT_TRUE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_EQ(serial, 8U);
    EXPECT_FALSE(tq_get_serial(key, 0, 0, &serial));
}

// The descriptors this process holds. A test counts them after a start,
// which closes any trace that an earlier test left open.
std::size_t open_descriptors()
{
    std::size_t count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
}

// No failure to read a record leaves its descriptor behind, however often
// the library starts.
TEST_F(SoftKey, RefusedRecordsLeaveNoDescriptorOpen)
{
    std::ofstream(dir.path() + "/record") << "tq_init() -> 1\ntq_open_first_key() -> yes\n";
    start(nullptr, false);
    tq_init();
    const std::size_t before = open_descriptors();
    for (const std::string &record :
         {std::string("/dev/zero"), std::string("/dev/null"), dir.path(), dir.path() + "/missing",
          dir.path() + "/record"}) {
        SCOPED_TRACE(record);
        setenv("TQCFG_REPLAY", record.c_str(), 1);
        tqtest::capture_stderr();
        for (int n = 0; n < 3; ++n) {
            EXPECT_FALSE(tq_init());
            EXPECT_TRUE(tq_release());
        }
        // Each start refuses the record in one line of its own.
        const std::string err = tqtest::captured_stderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
        EXPECT_EQ(err.rfind("tqcfg: TQCFG_REPLAY: ", 0), 0U) << err;
        EXPECT_EQ(open_descriptors(), before);
    }
}

// A record over 2 GiB, as a long run leaves, replays whole, and a trace
// named over it is refused and leaves it as it was: on a 32-bit system
// too, whose file offsets would stop at 2 GiB. The record is sparse: a
// comment whose hole reads as zero bytes, then the run.
TEST_F(SoftKey, RecordOverTwoGibibytesReplaysAndIsNotWrittenOver)
{
    if (const std::string emulator = tqtest::setting("TQ_TEST_EMULATOR"); !emulator.empty())
        GTEST_SKIP() << "emulated by " << emulator
                     << ", the read takes most of a minute, and the host's offsets are 64-bit "
                        "whatever the target's: the builds that run natively read it";
    const std::string record = dir.path() + "/record";
    // Written through the C++ library's files, which take large files
    // whatever this build's own offsets are.
    std::ofstream(record) << "# a long run\n#";
    std::filesystem::resize_file(record, (std::uintmax_t{1} << 31) + 4096);
    std::ofstream(record, std::ios::app) << "\ntq_init() -> 1\ntq_open_first_key() -> 0x10\n"
                                            "tq_get_serial(0x10, 0, 0, 0x20) -> 1 serial=9\n";
    const auto size = std::filesystem::file_size(record);
    ASSERT_GT(size, (std::uintmax_t{1} << 31) + 4096);

    start(nullptr);
    setenv("TQCFG_REPLAY", record.c_str(), 1);
    tqtest::capture_stderr();
    ASSERT_TRUE(tq_init());
    TQ_KEY *key = tq_open_first_key();
    std::uint32_t serial = 0;
    EXPECT_TRUE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_EQ(serial, 9U);
    EXPECT_FALSE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_TRUE(tq_release());
    EXPECT_EQ(tqtest::captured_stderr(), "");

    setenv("TQCFG_TRACE", record.c_str(), 1);
    tqtest::capture_stderr();
    EXPECT_FALSE(tq_init());
    EXPECT_EQ(tqtest::captured_stderr(), "tqcfg: TQCFG_TRACE: cannot open '" + record +
                                             "': it is the file TQCFG_REPLAY names\n");
    EXPECT_EQ(std::filesystem::file_size(record), size);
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
    tqtest::capture_stderr();
    EXPECT_TRUE(tq_init());
    TQ_KEY *key = tq_open_first_key();
    std::uint32_t serial = 0;
    EXPECT_TRUE(tq_get_serial(key, 0, 0, &serial));
    EXPECT_EQ(serial, 6U);
    EXPECT_TRUE(tq_close_key(key));
    EXPECT_EQ(tqtest::captured_stderr(),
              tqtest::libc_says("tqcfg: TQCFG_TRACE: cannot write '/dev/full': {ENOSPC}; tracing "
                                "stops\n"));
}

// Memory that runs out at any allocation while a record is read is
// reported under the setting's name, and leaves no descriptor behind.
TEST_F(SoftKey, OutOfMemoryInAReplayIsReportedAndLeavesNothing)
{
    std::string record = "tq_init() -> 1\n";
    for (int n = 0; n < 100; ++n)
        record += "tq_get_serial(0xa, 0, 0, 0xb) -> 1 serial=" + std::to_string(n) + "\n";
    std::ofstream(dir.path() + "/record") << record;
    start(nullptr, false);
    setenv("TQCFG_REPLAY", (dir.path() + "/record").c_str(), 1);
    ASSERT_TRUE(tq_init());
    const std::size_t before = open_descriptors();
    // Each allocation in turn fails, until none is left to fail.
    int started = 0;
    for (long at = 0; at < 1000 && started == 0; ++at) {
        SCOPED_TRACE("allocation " + std::to_string(at) + " fails");
        tqtest::capture_stderr();
        g_allocations_left = at;
        tqtest::refuse_allocations(refuse_counted);
        started = tq_init();
        tqtest::refuse_allocations(nullptr);
        const std::string said = tqtest::captured_stderr();
        EXPECT_EQ(said, started ? "" : "tqcfg: TQCFG_REPLAY: out of memory while reading it\n");
        EXPECT_EQ(open_descriptors(), before);
    }
    EXPECT_TRUE(started);
}

// ---- A record whose last call did not return ------------------------------

struct Hung {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    // cppcheck-suppress unusedStructMember ; read through HungCall's parameter tuple
    const char *record;
    // cppcheck-suppress unusedStructMember ; read through HungCall's parameter tuple
    const char *trace; // the replay's own, ending in the call in flight
    // cppcheck-suppress unusedStructMember ; read through HungCall's parameter tuple
    const char *said; // the one line on standard error, with DIR
};

void PrintTo(const Hung &hung, std::ostream *out)
{
    *out << hung.name;
}

#define TQ_RECORDED_START "tq_init() -> 1\ntq_open_first_key() -> 0xa\n"
#define TQ_REPLAYED_START "tq_init() -> 1\ntq_open_first_key() -> KEY\n"
#define TQ_REMOVED "tq_get_serial(KEY, 0, 0, &serial) -> 0 (key removed)\n"
#define TQ_NOT_RETURNED " did not return when recorded, and does not return now\n"
#define TQ_SAID(line, call) "tqcfg: TQCFG_REPLAY: 'DIR/record' line " line ": " call TQ_NOT_RETURNED

// Replayed by a run that starts, opens, reads three times, closes and
// releases: each hangs in the call the record left in flight, after the
// calls before it replay as recorded.
const Hung kHung[] = {
    {"Init", "# spy\ntq_init()", "tq_init()", TQ_SAID("2", "tq_init")},
    {"Open", "tq_init() -> 1\ntq_open_first_key()\n", "tq_init() -> 1\ntq_open_first_key()",
     TQ_SAID("2", "tq_open_first_key")},
    {"ReadAfterAFailedOne",
     TQ_RECORDED_START "tq_get_serial(0xa, 0, 0, 0xb) -> 1 serial=5\n"
                       "tq_get_serial(0xa, 0, 0, 0xb) -> 0 (key removed)\n"
                       "tq_get_serial(0xa, 0, 0, 0xb)\r\n# killed\n",
     TQ_REPLAYED_START "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=5\n" TQ_REMOVED
                       "tq_get_serial(KEY, 0, 0, &serial)",
     TQ_SAID("5", "tq_get_serial")},
    {"Close", TQ_RECORDED_START "tq_close_key(0xa)",
     TQ_REPLAYED_START TQ_REMOVED TQ_REMOVED TQ_REMOVED "tq_close_key(KEY)",
     TQ_SAID("3", "tq_close_key")},
    {"Release", TQ_RECORDED_START "tq_close_key(0xa) -> 0\ntq_release()\n",
     TQ_REPLAYED_START TQ_REMOVED TQ_REMOVED TQ_REMOVED "tq_close_key(KEY) -> 0 (scripted "
                                                        "failure)\ntq_release()",
     TQ_SAID("4", "tq_release")},
};

// The state of process `pid` as /proc shows it: 'S' while it sleeps.
char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string skip;
    char state = '?';
    stat >> skip >> skip >> state;
    return state;
}

// What `fd` gives within `seconds`, up to the first line end or its end.
std::string first_line(int fd, int seconds)
{
    std::string got;
    pollfd wait{fd, POLLIN, 0};
    char c = 0;
    while (got.find('\n') == std::string::npos && poll(&wait, 1, seconds * 1000) == 1 &&
           read(fd, &c, 1) == 1)
        got += c;
    return got;
}

class HungCall : public SoftKey, public testing::WithParamInterface<std::tuple<Hung, bool>> {};

// The replay says once which call did not return, then sleeps in it for
// good, not spinning, until it is ended from outside.
TEST_P(HungCall, SaysSoOnceAndSleepsInTheCall)
{
    const auto &[hung, traced] = GetParam();
    std::ofstream(dir.path() + "/record") << hung.record;
    start(nullptr, traced);
    setenv("TQCFG_REPLAY", (dir.path() + "/record").c_str(), 1);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(err[1], STDERR_FILENO);
        tq_init();
        TQ_KEY *key = tq_open_first_key();
        for (int n = 0; n < 3; ++n)
            tq_get_serial(key, 0, 0, &g_serial);
        tq_close_key(key);
        tq_release();
        _exit(0);
    }
    close(err[1]);
    // The record is the child's: this process's own calls, such as the
    // release at the end of the test, must not replay it.
    unsetenv("TQCFG_REPLAY");
    EXPECT_EQ(first_line(err[0], 10), with_dir(hung.said, dir.path()));
    char state = process_state(child);
    for (int n = 0; n < 100 && state != 'S'; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state = process_state(child);
    }
    EXPECT_EQ(state, 'S') << "the hung call sleeps";
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the hung call does not return";
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(first_line(err[0], 1), "") << "one line, and no more";
    close(err[0]);
    if (traced) {
        EXPECT_EQ(trace(), hung.trace);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, HungCall,
                         testing::Combine(testing::ValuesIn(kHung), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Hung, bool>> &p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_Traced" : "_Untraced");
                         });

} // namespace

// The trace file where the system answers in ways a plain file never does: a
// lock that cannot be had, a write that writes nothing, memory that runs
// out, and a pipe whose reader is slow; and its fixed buffers, about their
// sizes.
#include "capture.h"
#include "process.h"
#include "refusable_new.h"

#include "common/call_text.h"
#include "common/trace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
// <sys/syscall.h> is the header that syscall(2) names for the SYS_ numbers,
// which include-what-you-use 0.18 takes for an internal one of <syscall.h>.
// IWYU pragma: no_include <syscall.h>

namespace {

// While above 0, counts down the writes to a descriptor other than the
// standard ones that write nothing and say no error, as some devices do.
int g_writes_of_nothing = 0;
// While set, no lock can be had, as on some network file systems.
bool g_no_locks = false;
// While above 0, counts the writes to a descriptor other than the standard
// ones down: the one that brings it to 0 writes g_last_write_part bytes of
// its part of a line (all of them when -1), and every write after it fails
// with g_write_error, as on a full disk or at a file size limit.
int g_writes_left = 0;
// While above 0, that many writes are interrupted (EINTR) before they write.
int g_interruptions = 0;
int g_write_error = 0;
ssize_t g_last_write_part = -1;
// No block of more than 256 bytes can be had, as when memory runs out:
// the trace's small buffer still serves.
bool refuse_large_blocks(std::size_t size)
{
    return size > 256;
}

} // namespace

// Stands in for the system's write in this test program, the trace file's
// code among it. (The system header's own parameter names are reserved.)
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    if (g_writes_of_nothing > 0 && fd > STDERR_FILENO) {
        --g_writes_of_nothing;
        return 0;
    }
    if (g_interruptions > 0 && fd > STDERR_FILENO) {
        --g_interruptions;
        errno = EINTR;
        return -1;
    }
    if (g_write_error != 0 && fd > STDERR_FILENO && g_writes_left-- <= 0) {
        errno = g_write_error;
        return -1;
    }
    if (g_write_error != 0 && fd > STDERR_FILENO && g_writes_left == 0 && g_last_write_part >= 0)
        size = std::min(size, static_cast<size_t>(g_last_write_part));
    return syscall(SYS_write, fd, data, size);
}

// The system's flock call has the name of the lock structure of fcntl.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
extern "C" int flock(int fd, int operation)
{
    if (g_no_locks) {
        errno = ENOLCK;
        return -1;
    }
    return static_cast<int>(syscall(SYS_flock, fd, operation));
}
#pragma GCC diagnostic pop

namespace {

// Without its lock the trace cannot tell another writer, so it is refused,
// and the file keeps what it held.
TEST(TraceFileOpen, WithoutALockIsRefusedAndTheFileKept)
{
    tqtest::ScratchDir dir;
    const std::string path = dir.path() + "/trace";
    std::ofstream(path) << "another run's trace\n";
    common::TraceFile trace;
    tqtest::capture_stderr();
    g_no_locks = true;
    EXPECT_FALSE(trace.open("test", path.c_str()));
    g_no_locks = false;
    EXPECT_EQ(tqtest::captured_stderr(),
              "test: cannot open '" + path + "': cannot lock it: No locks available\n");
    EXPECT_EQ(dir.read("trace"), "another run's trace\n");
}

// Opened, a trace holds nothing of what the file held, even before its
// first line.
TEST(TraceFileOpen, EmptiesTheFile)
{
    tqtest::ScratchDir dir;
    const std::string path = dir.path() + "/trace";
    std::ofstream(path) << "another run's trace\n";
    common::TraceFile trace;
    ASSERT_TRUE(trace.open("test", path.c_str()));
    EXPECT_EQ(dir.read("trace"), "");
}

// The descriptor open on the file at `path` in this process, or -1.
int descriptor_of(const std::string &path)
{
    struct stat file = {};
    if (stat(path.c_str(), &file) != 0)
        return -1;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st = {};
        if (fstat(fd, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino)
            return fd;
    }
    return -1;
}

// A trace made where one of the standard descriptors is closed (or none,
// -1) never takes its place, where the program's own output to it would
// land in the trace; it is not inherited by programs the process starts,
// and a new file may be read and written by all that the umask allows.
class TraceFileDescriptor : public testing::TestWithParam<int> {};

TEST_P(TraceFileDescriptor, IsAboveTheStandardOnesAndNotInherited)
{
    const int closed = GetParam();
    tqtest::ScratchDir dir;
    const std::string path = dir.path() + "/trace";
    // Put back before anything is asserted: a failure is printed on them.
    const int saved = closed < 0 ? -1 : fcntl(closed, F_DUPFD_CLOEXEC, 10);
    if (closed >= 0)
        close(closed);
    const mode_t umask_before = umask(0);
    common::TraceFile trace;
    const bool opened = trace.open("test", path.c_str());
    umask(umask_before);
    const int fd = descriptor_of(path);
    const int fd_flags = fcntl(fd, F_GETFD);
    const bool still_closed = closed < 0 || (fcntl(closed, F_GETFD) < 0 && errno == EBADF);
    if (closed >= 0) {
        dup2(saved, closed);
        close(saved);
    }
    struct stat st = {};
    ASSERT_TRUE(opened);
    EXPECT_TRUE(still_closed) << "the trace took descriptor " << closed;
    EXPECT_GT(fd, STDERR_FILENO);
    EXPECT_GE(fd_flags, 0);
    EXPECT_NE(fd_flags & FD_CLOEXEC, 0);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666U);
}

INSTANTIATE_TEST_SUITE_P(WhenClosed, TraceFileDescriptor, testing::Values(-1, 0, 1, 2),
                         [](const testing::TestParamInfo<int> &p) {
                             return p.param < 0 ? std::string("None")
                                                : "Descriptor" + std::to_string(p.param);
                         });

// A write of nothing is an error whatever errno held before it: never
// "Success", and never an interruption to retry (a device that keeps writing
// nothing would hold the program up for ever).
TEST(TraceFileWrite, ThatWritesNothingIsAnInputOutputError)
{
    for (const int stale : {0, EINTR}) {
        SCOPED_TRACE(std::strerror(stale));
        tqtest::ScratchDir dir;
        const std::string path = dir.path() + "/trace";
        common::TraceFile trace;
        ASSERT_TRUE(trace.open("test", path.c_str()));
        tqtest::capture_stderr();
        // More than one: a write made again would succeed at last.
        g_writes_of_nothing = 100;
        errno = stale;
        trace.line("tq_init() -> 1\n");
        g_writes_of_nothing = 0;
        EXPECT_EQ(tqtest::captured_stderr(),
                  "test: cannot write '" + path + "': " + std::strerror(EIO) + "; tracing stops\n");
        EXPECT_FALSE(trace.is_open());
        EXPECT_EQ(dir.read("trace"), "");
    }
}

// A trace whose writing fails keeps its whole lines alone: a call's first
// half without its result would read as a call that did not return.
struct FailedWrite {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    int writes;   // the writes that go through, the last perhaps in part
    int error;    // what every later write fails with
    ssize_t part; // how much of the last one, or -1 for all of it
    const char *kept;
};

constexpr const char *kParts[] = {
    "# comment\n",      "tq_init()",           " -> 1\n", "tq_get_serial(0x1, 0, 0, 0x2)",
    " -> 1 serial=7\n", "tq_release() -> 1\n", "\n",      "tq_init() -> 1\n",
};

const FailedWrite kFailedWrites[] = {
    {"First", 0, ENOSPC, -1, ""},
    {"FirstInPart", 1, ENOSPC, 4, ""},
    {"FirstInOneByte", 1, ENOSPC, 1, ""},
    {"AfterAWholeLine", 1, ENOSPC, -1, "# comment\n"},
    {"AfterAFirstHalf", 2, ENOSPC, -1, "# comment\n"},
    {"InASecondHalf", 3, EFBIG, 2, "# comment\n"},
    {"AfterTwoCalls", 3, EFBIG, -1, "# comment\ntq_init() -> 1\n"},
    {"AfterTheSecondFirstHalf", 4, ENOSPC, -1, "# comment\ntq_init() -> 1\n"},
    {"InAWholeLine", 6, EIO, 3,
     "# comment\ntq_init() -> 1\ntq_get_serial(0x1, 0, 0, 0x2) -> 1 serial=7\n"},
    // A line that is its end alone is whole too.
    {"AfterALoneLineEnd", 7, EIO, -1,
     "# comment\ntq_init() -> 1\ntq_get_serial(0x1, 0, 0, 0x2) -> 1 serial=7\ntq_release() -> "
     "1\n\n"},
};

class FailedWrites : public testing::TestWithParam<FailedWrite> {};

TEST_P(FailedWrites, LeaveWholeLinesAndOneMessage)
{
    const FailedWrite &c = GetParam();
    tqtest::ScratchDir dir;
    const std::string path = dir.path() + "/trace";
    common::TraceFile trace;
    ASSERT_TRUE(trace.open("test", path.c_str()));
    tqtest::capture_stderr();
    g_writes_left = c.writes;
    g_last_write_part = c.part;
    g_write_error = c.error;
    for (const char *line : kParts)
        trace.line("%s", line);
    g_write_error = 0;
    EXPECT_EQ(tqtest::captured_stderr(),
              "test: cannot write '" + path + "': " + std::strerror(c.error) + "; tracing stops\n");
    EXPECT_FALSE(trace.is_open());
    EXPECT_EQ(dir.read("trace"), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedWrites, testing::ValuesIn(kFailedWrites),
                         [](const testing::TestParamInfo<FailedWrite> &p) {
                             return std::string(p.param.name);
                         });

// A line too long for the small buffer, where memory for its own runs out:
// said once, and tracing stops with the whole lines kept.
TEST(TraceFileWrite, WithoutMemoryForALongLineStopsTheTrace)
{
    tqtest::ScratchDir dir;
    const std::string path = dir.path() + "/trace";
    common::TraceFile trace;
    ASSERT_TRUE(trace.open("test", path.c_str()));
    trace.line("tq_init() -> 1\n");
    const std::string line = std::string(300, 'x') + "\n";
    tqtest::capture_stderr();
    tqtest::refuse_allocations(refuse_large_blocks);
    trace.line("%s", line.c_str());
    tqtest::refuse_allocations(nullptr);
    EXPECT_EQ(tqtest::captured_stderr(),
              "test: cannot write '" + path + "': out of memory; tracing stops\n");
    EXPECT_FALSE(trace.is_open());
    EXPECT_EQ(dir.read("trace"), "tq_init() -> 1\n");
}

// A signal that interrupts a write costs nothing: the write is made again.
TEST(TraceFileWrite, InterruptedIsMadeAgain)
{
    tqtest::ScratchDir dir;
    const std::string path = dir.path() + "/trace";
    common::TraceFile trace;
    ASSERT_TRUE(trace.open("test", path.c_str()));
    tqtest::capture_stderr();
    g_interruptions = 2;
    trace.line("tq_init() -> 1\n");
    g_interruptions = 0;
    EXPECT_EQ(tqtest::captured_stderr(), "");
    EXPECT_EQ(dir.read("trace"), "tq_init() -> 1\n");
}

// A trace opened again starts its count of whole lines afresh: a failed
// write cuts it back to its own last line, never to a length of the file
// it was before.
TEST(TraceFileWrite, ThatFailsInATraceOpenedAgainCutsToItsOwnLines)
{
    tqtest::ScratchDir dir;
    const std::string path = dir.path() + "/trace";
    common::TraceFile trace;
    ASSERT_TRUE(trace.open("test", path.c_str()));
    trace.line("tq_get_serial(0x1, 0, 0, 0x2) -> 1 serial=7\n");
    ASSERT_TRUE(trace.open("test", path.c_str()));
    tqtest::capture_stderr();
    g_writes_left = 1;
    g_last_write_part = 3;
    g_write_error = ENOSPC;
    trace.line("tq_init() -> 1\n");
    g_write_error = 0;
    EXPECT_EQ(tqtest::captured_stderr(),
              "test: cannot write '" + path + "': " + std::strerror(ENOSPC) + "; tracing stops\n");
    EXPECT_EQ(dir.read("trace"), "");
}

// A reader of a pipe that has gone: the write fails with EPIPE, said once,
// and whatever the program does with SIGPIPE, none reaches it, and one it
// had pending before stays pending.
enum class PipeSignal { Default, Ignored, PendingBefore };

class PipeReaderGone : public testing::TestWithParam<PipeSignal> {};

TEST_P(PipeReaderGone, FailsTheTraceAloneAndLeavesTheSignalsAsTheyWere)
{
    const PipeSignal program = GetParam();
    tqtest::ScratchDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    common::TraceFile trace;
    ASSERT_TRUE(trace.open("test", fifo.c_str()));
    close(reader);
    sigset_t pipe_only;
    sigset_t old_mask;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    const auto old_action = signal(SIGPIPE, program == PipeSignal::Ignored ? SIG_IGN : SIG_DFL);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
    if (program == PipeSignal::PendingBefore)
        raise(SIGPIPE);
    else
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    tqtest::capture_stderr();
    trace.line("tq_init() -> 1\n");
    EXPECT_EQ(tqtest::captured_stderr(),
              "test: cannot write '" + fifo + "': " + std::strerror(EPIPE) + "; tracing stops\n");
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), program == PipeSignal::PendingBefore ? 1 : 0);
    // The program's own signal is taken off before its mask is restored.
    const timespec now{};
    if (program == PipeSignal::PendingBefore) {
        EXPECT_EQ(sigtimedwait(&pipe_only, nullptr, &now), SIGPIPE);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    signal(SIGPIPE, old_action);
}

const char *const kPipeSignalNames[] = {"Default", "Ignored", "PendingBefore"};

INSTANTIATE_TEST_SUITE_P(Cases, PipeReaderGone,
                         testing::Values(PipeSignal::Default, PipeSignal::Ignored,
                                         PipeSignal::PendingBefore),
                         [](const testing::TestParamInfo<PipeSignal> &p) {
                             return std::string(kPipeSignalNames[static_cast<int>(p.param)]);
                         });

// A file that reaches the process's size limit: the write past it fails
// with EFBIG, said once, the trace is cut back to its whole lines, and
// whatever the program does with SIGXFSZ, none reaches it (its default
// ends the process), and one it had pending before stays pending.
// Standard error goes to a pipe meanwhile, which no size limit holds.
class SizeLimitReached : public testing::TestWithParam<PipeSignal> {};

TEST_P(SizeLimitReached, FailsTheTraceAloneAndLeavesTheSignalsAsTheyWere)
{
    const PipeSignal program = GetParam();
    tqtest::ScratchDir dir;
    const std::string path = dir.path() + "/trace";
    common::TraceFile trace;
    ASSERT_TRUE(trace.open("test", path.c_str()));
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const int saved_err = dup(STDERR_FILENO);
    sigset_t size_only;
    sigset_t old_mask;
    sigemptyset(&size_only);
    sigaddset(&size_only, SIGXFSZ);
    const auto old_action = signal(SIGXFSZ, program == PipeSignal::Ignored ? SIG_IGN : SIG_DFL);
    pthread_sigmask(SIG_BLOCK, &size_only, &old_mask);
    if (program == PipeSignal::PendingBefore)
        raise(SIGXFSZ);
    else
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    limit.rlim_cur = 20;
    dup2(err[1], STDERR_FILENO);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    trace.line("tq_init() -> 1\n");
    trace.line("tq_get_serial(0x1, 0, 0, 0x2)");
    trace.line(" -> 1 serial=7\n");
    setrlimit(RLIMIT_FSIZE, &old_limit);
    dup2(saved_err, STDERR_FILENO);
    close(saved_err);
    close(err[1]);
    char said[256] = {};
    const ssize_t n = read(err[0], said, sizeof said - 1);
    close(err[0]);
    EXPECT_EQ(std::string(said, n > 0 ? static_cast<std::size_t>(n) : 0U),
              "test: cannot write '" + path + "': File too large; tracing stops\n");
    EXPECT_FALSE(trace.is_open());
    EXPECT_EQ(dir.read("trace"), "tq_init() -> 1\n");
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGXFSZ), program == PipeSignal::PendingBefore ? 1 : 0);
    const timespec now{};
    if (program == PipeSignal::PendingBefore) {
        EXPECT_EQ(sigtimedwait(&size_only, nullptr, &now), SIGXFSZ);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    signal(SIGXFSZ, old_action);
}

INSTANTIATE_TEST_SUITE_P(Cases, SizeLimitReached,
                         testing::Values(PipeSignal::Default, PipeSignal::Ignored,
                                         PipeSignal::PendingBefore),
                         [](const testing::TestParamInfo<PipeSignal> &p) {
                             return std::string(kPipeSignalNames[static_cast<int>(p.param)]);
                         });

// The writer fills the pipe before the reader reads a byte: it must wait
// for the reader, not give up.
TEST(TraceFileWrite, ToASlowPipeReaderLosesNoLine)
{
    tqtest::ScratchDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int capacity = fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    common::TraceFile trace;
    ASSERT_TRUE(trace.open("test", fifo.c_str()));
    constexpr int kLines = 1000;
    tqtest::capture_stderr();
    std::thread writer([&trace] {
        for (int n = 0; n < kLines; ++n)
            trace.line("tq_get_serial(0x1, 0, 0, 0x2) -> 1 serial=%d\n", n);
        trace.close();
    });

    // Waits, with a bound, until the pipe holds all it can.
    int held = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ioctl(reader, FIONREAD, &held) == 0 && held < capacity - 64 &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Not ASSERT: the writer must still be joined.
    EXPECT_EQ(fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK), 0);
    std::string got;
    char chunk[4096];
    for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;)
        got.append(chunk, static_cast<std::size_t>(n));
    writer.join();
    close(reader);

    EXPECT_EQ(tqtest::captured_stderr(), "");
    std::string expected;
    for (int n = 0; n < kLines; ++n)
        expected += "tq_get_serial(0x1, 0, 0, 0x2) -> 1 serial=" + std::to_string(n) + "\n";
    EXPECT_EQ(got, expected);
}

// A line is formatted into a buffer of 256 bytes when it fits, and into
// one of its own size when it does not: each written whole, with one write,
// down to a lone line end.
class TraceFileLineSize : public testing::TestWithParam<std::size_t> {};

TEST_P(TraceFileLineSize, IsWrittenWhole)
{
    tqtest::ScratchDir dir;
    const std::string path = dir.path() + "/trace";
    common::TraceFile trace;
    ASSERT_TRUE(trace.open("test", path.c_str()));
    const std::string line = std::string(GetParam() - 1, 'x') + "\n";
    tqtest::capture_stderr();
    trace.line("%s", line.c_str());
    trace.line("%s -> %d\n", "tq_release()", 1);
    trace.close();
    EXPECT_EQ(tqtest::captured_stderr(), "");
    EXPECT_EQ(dir.read("trace"), line + "tq_release() -> 1\n");
}

INSTANTIATE_TEST_SUITE_P(AboutTheBuffer, TraceFileLineSize, testing::Values(1, 255, 256, 257));

// The calls' spellings at the longest their arguments make them, in the
// fixed buffers that hold them.
TEST(SpeltCall, AtItsLongestIsWhole)
{
    // The highest address, which no object of this process has.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const void *top = reinterpret_cast<const void *>(UINTPTR_MAX);
    // Two digits a byte, however wide a pointer is on this platform.
    const std::string hex = "0x" + std::string(2 * sizeof top, 'f');
    EXPECT_EQ(common::Hex(top).text, hex);
    EXPECT_STREQ(common::Hex(nullptr).text, "0x0");
    EXPECT_EQ(common::GetSerialCall(top, INT_MIN, INT_MIN, top).text,
              "tq_get_serial(" + hex + ", -2147483648, -2147483648, " + hex + ")");
    EXPECT_EQ(common::CloseKeyCall(top).text, "tq_close_key(" + hex + ")");
}

} // namespace

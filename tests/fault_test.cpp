// Each system call that the trace writer, the record reader, the spy's
// loader and tq_test's output make, failed in turn: one call at a time, at
// each point where it is made (the Nth call of it, for N = 1, 2, ... until
// a run ends without reaching the Nth), with the errno values that matter
// for it. After each run:
//
//   - the program writes what it writes without the fault and exits as it
//     does, or, where the failure stopped the library at its start (a
//     record or trace of the software key's, the spy's key library), what
//     it writes with that setting refused;
//   - at most one line of the library's own is on standard error, and it
//     names the setting;
//   - the trace holds whole lines, the first lines of the trace without the
//     fault;
//   - no descriptor that the library opened is left open but the trace;
//   - the signal mask is as it was.
//
// The failures are made by libfiu's POSIX wrappers and by fault_shim.c,
// preloaded into the program (TQ_TEST_SHIM, TQ_TEST_FIU_PRELOAD), which
// also reports the descriptors and the mask once tq_release has returned.
//
// Settings, besides TQ_TEST_PROGRAM: TQ_TEST_SPY and TQ_TEST_FIELD_KEY, as
// for spy_test, and the two preloaded libraries.
#include "process.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tqtest::Invocation;
using tqtest::Outcome;
using tqtest::ScratchDir;
using tqtest::setting;

const std::string kProgram = setting("TQ_TEST_PROGRAM");
// The key library behind the spy: one of C, which its unloading unmaps (the
// software key holds objects of the C++ library that glibc never unloads).
const std::string kSpyKey = setting("TQ_TEST_FIELD_KEY");

// The roads a traced run takes, each with the calls it makes.
enum class Road {
    File,   // the software key traces to a file
    Pipe,   // ... to a pipe, whose writes block SIGPIPE
    Replay, // the software key replays a record, and traces to a file
    Spy,    // the spy loads a key library of C, and traces to a file
    Stdout, // the software key is given the program's standard output
};

const char *road_name(Road road)
{
    switch (road) {
    case Road::File:
        return "File";
    case Road::Pipe:
        return "Pipe";
    case Road::Replay:
        return "Replay";
    case Road::Spy:
        return "Spy";
    case Road::Stdout:
        return "Stdout";
    }
    return "";
}

// A run on one road, its trace kept where the road keeps it.
class OnRoad {
public:
    explicit OnRoad(Road road) : road_(road)
    {
        if (road == Road::Pipe) {
            // Inherited by the program, which opens it again by its name;
            // the reading end stays in this process alone.
            int ends[2];
            if (pipe2(ends, O_NONBLOCK) != 0)
                throw std::runtime_error("pipe2");
            reader_ = ends[0];
            writer_ = ends[1];
            fcntl(reader_, F_SETFD, FD_CLOEXEC);
        }
    }
    ~OnRoad()
    {
        if (reader_ >= 0) {
            close(reader_);
            close(writer_);
        }
    }
    OnRoad(const OnRoad &) = delete;
    OnRoad &operator=(const OnRoad &) = delete;

    // The program's settings on this road; `refused` gives those under
    // which the library stops at its start.
    [[nodiscard]] Invocation invocation(bool refused) const
    {
        Invocation run;
        run.env = {{"TQCFG_SCRIPT", refused ? "bad" : "reads=3"}};
        switch (road_) {
        case Road::File:
            run.env.emplace_back("TQCFG_TRACE", "trace");
            break;
        case Road::Pipe:
            run.env.emplace_back("TQCFG_TRACE", "/dev/fd/" + std::to_string(writer_));
            break;
        case Road::Replay:
            run.env = {{"TQCFG_REPLAY", refused ? "missing" : "record"}, {"TQCFG_TRACE", "trace"}};
            break;
        case Road::Stdout:
            run.env.emplace_back("TQCFG_TRACE", "stdout");
            break;
        case Road::Spy:
            run.env = {{"TQCFG_SCRIPT", "reads=3"},
                       {"LD_LIBRARY_PATH", fs::path(setting("TQ_TEST_SPY")).parent_path()},
                       {"TQSPY_LIBRARY", refused ? "missing" : kSpyKey},
                       {"TQSPY_TRACE", "trace"}};
            break;
        }
        return run;
    }

    // A trace file holds an earlier run's, longer than any of these runs
    // makes: a trace that is refused keeps it, and one that is not is
    // emptied. The record the replay reads is a run of three reads, after
    // a comment that takes the record across the reader's chunks of 64 KiB.
    void prepare(const ScratchDir &dir) const
    {
        if (road_ != Road::Pipe && road_ != Road::Stdout)
            std::ofstream(dir.path() + "/trace", std::ios::binary) << earlier();
        if (road_ == Road::Replay)
            std::ofstream(dir.path() + "/record", std::ios::binary)
                << "# " << std::string(70000, 'c') << "\n"
                << "tq_init() -> 1\ntq_open_first_key() -> 0x1\n"
                << "tq_get_serial(0x1, 0, 0, 0x2) -> 1 serial=7\n"
                   "tq_get_serial(0x1, 0, 0, 0x2) -> 1 serial=7\n"
                   "tq_get_serial(0x1, 0, 0, 0x2) -> 1 serial=7\n"
                   "tq_get_serial(0x1, 0, 0, 0x2) -> 0 (key removed)\n"
                   "tq_close_key(0x1) -> 1\ntq_release() -> 1\n";
    }

    // What the trace's file held before the run.
    [[nodiscard]] std::string earlier() const
    {
        std::string text;
        if (road_ != Road::Pipe && road_ != Road::Stdout)
            for (int n = 0; n < 100; ++n)
                text += "tq_get_serial(0x1, 0, 0, 0x2) -> 1 serial=" + std::to_string(n) + "\n";
        return text;
    }

    // The trace as written, read from where the road keeps it.
    [[nodiscard]] std::string trace(const ScratchDir &dir) const
    {
        if (road_ != Road::Pipe)
            return dir.read("trace");
        std::string got;
        char chunk[4096];
        for (ssize_t n; (n = read(reader_, chunk, sizeof chunk)) > 0;)
            got.append(chunk, static_cast<std::size_t>(n));
        return got;
    }

    // What a descriptor of the trace links to.
    [[nodiscard]] std::string trace_target(const ScratchDir &dir) const
    {
        if (road_ != Road::Pipe)
            return fs::canonical(dir.path()) / "trace";
        return fs::read_symlink("/proc/self/fd/" + std::to_string(writer_));
    }

private:
    Road road_;
    int reader_ = -1;
    int writer_ = -1;
};

// What one run gave, as the checks compare it.
struct Result {
    Outcome outcome;
    std::string trace;       // as written
    std::string report;      // the shim's
    std::string own_lines;   // the library's lines of standard error
    std::string other_lines; // the program's
};

std::string strip_durations(const std::string &trace)
{
    return std::regex_replace(trace, std::regex(" us=[0-9]+"), "");
}

bool is_library_line(const std::string &line)
{
    return line.rfind("tqcfg:", 0) == 0 || line.rfind("tqspy:", 0) == 0;
}

Result run_on(Road road, bool refused,
              const std::vector<std::pair<std::string, std::string>> &fault)
{
    const OnRoad on(road);
    const ScratchDir dir;
    on.prepare(dir);
    Invocation invocation = on.invocation(refused);
    invocation.env.emplace_back("LD_PRELOAD",
                                setting("TQ_TEST_SHIM") + ":" + setting("TQ_TEST_FIU_PRELOAD"));
    invocation.env.emplace_back("TQ_FAULT_REPORT", "report");
    invocation.env.insert(invocation.env.end(), fault.begin(), fault.end());
    Result result{tqtest::run_program(invocation, dir), on.trace(dir), dir.read("report"), {}, {}};
    std::istringstream err(result.outcome.err);
    for (std::string line; std::getline(err, line);)
        (is_library_line(line) ? result.own_lines : result.other_lines) += line + "\n";
    // Only what the trace says of the calls compares across runs.
    const std::string target = on.trace_target(dir);
    std::string report;
    std::istringstream lines(result.report);
    const std::string key = "object " + fs::canonical(kSpyKey).string();
    for (std::string line; std::getline(lines, line);)
        report += (line == "fd " + target ? "fd TRACE" : line == key ? "object KEY" : line) + "\n";
    result.report = report;
    return result;
}

// What the failure may show: a line of the library's own, which says the
// error (or `says`); or nothing, for a call that is made again or whose
// failure only makes a check of a setting's clash with another find none.
enum class Shows { Line, Nothing };

struct Fault {
    Road road;
    const char *point; // libfiu's name or the shim's (tqfault/...)
    int error;         // the errno it fails with
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    Shows shows = Shows::Line;
    const char *says = nullptr; // the line's reason, when not the error's
};

// Lines of the library's own that stop it at its start, as a refused
// setting does; any other (a write that failed) leaves the run as it was.
const std::regex kStopsTheLibrary(
    "^(tqcfg: TQCFG_TRACE: cannot open|tqcfg: TQCFG_REPLAY: |tqspy: TQSPY_LIBRARY: )");
const std::regex kRefusesTheTrace("^tq(cfg|spy): TQ(CFG|SPY)_TRACE: cannot open");
const std::regex kClosesTheTrace("^tq(cfg|spy): TQ(CFG|SPY)_TRACE: ");

void PrintTo(const Fault &fault, std::ostream *out)
{
    *out << road_name(fault.road) << ": " << fault.point << ", errno " << fault.error;
}

class EachCall : public testing::TestWithParam<Fault> {};

TEST_P(EachCall, FailsAloneAndLeavesTheRunWhole)
{
    const Fault &fault = GetParam();
    // A key library that the spy refuses after loading it is checked for
    // being unloaded, which shows only where dlclose unloads.
    static const bool unloads = tqtest::dlclose_unloads(kSpyKey);
    if (fault.road == Road::Spy && !unloads)
        GTEST_SKIP() << "this C library never unloads a library at dlclose: what the spy "
                        "leaves loaded cannot be told";
    const Result clean = run_on(fault.road, false, {});
    const Result refused = run_on(fault.road, true, {});
    const bool traced = fault.road != Road::Stdout;
    ASSERT_EQ(clean.own_lines.empty(), traced) << clean.outcome.err;
    // The spy's key library is loaded, and stays.
    const std::string loaded = fault.road == Road::Spy ? "object KEY\n" : "";
    ASSERT_EQ(clean.report, (traced ? "fd TRACE\n" : "") + loaded + "released\n");
    ASSERT_EQ(clean.outcome.status, 0);
    const std::string clean_trace = tqtest::normalize_trace(strip_durations(clean.trace));
    const std::string refused_trace = tqtest::normalize_trace(strip_durations(refused.trace));
    const std::string earlier = OnRoad(fault.road).earlier();

    for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(fault.point) + " fails at its call " + std::to_string(n));
        const Result got = run_on(fault.road, false,
                                  {{"TQ_FAULT_POINT", fault.point},
                                   {"TQ_FAULT_NTH", std::to_string(n)},
                                   {"TQ_FAULT_ERRNO", std::to_string(fault.error)}});
        if (got.report.rfind("fired\n", 0) != 0) {
            // Past the last call: the run is the clean one.
            EXPECT_EQ(got.outcome.out, clean.outcome.out);
            EXPECT_EQ(got.outcome.err, clean.outcome.err);
            EXPECT_GT(n, 1) << fault.point << " is never called on this road";
            break;
        }
        EXPECT_EQ(got.outcome.status, 0);
        const std::string &said = got.own_lines;
        if (fault.shows == Shows::Nothing) {
            EXPECT_EQ(got.outcome.out, clean.outcome.out);
            EXPECT_EQ(got.outcome.err, clean.outcome.err);
        }
        if (!traced) {
            EXPECT_TRUE(std::regex_search(said, kRefusesTheTrace)) << said;
        }
        // One line, naming the setting and saying why.
        EXPECT_TRUE(said.empty() || said.find('\n') + 1 == said.size()) << said;
        EXPECT_TRUE(said.empty() ||
                    std::regex_search(said, std::regex("^tq(cfg|spy): (TQCFG|TQSPY)_[A-Z]+: ")))
            << said;
        const std::string why = fault.says != nullptr ? fault.says : std::strerror(fault.error);
        if (!said.empty() && traced && (fault.error != 0 || fault.says != nullptr)) {
            EXPECT_NE(said.find(why), std::string::npos) << said;
        }
        // The program's own output, as with the fault's setting refused if
        // the line says so, or as without the fault.
        const bool stopped = std::regex_search(said, kStopsTheLibrary);
        const Result &like = stopped ? refused : clean;
        EXPECT_EQ(got.outcome.out, like.outcome.out);
        EXPECT_EQ(got.other_lines, like.other_lines);
        // A refused trace keeps what its file held; one that was open holds
        // whole lines, those of the run up to the failure, and, when the
        // failure was not its own, all of them.
        const bool refused_trace_file = std::regex_search(said, kRefusesTheTrace);
        const bool closed = std::regex_search(said, kClosesTheTrace);
        if (refused_trace_file) {
            EXPECT_EQ(got.trace, earlier);
        } else {
            EXPECT_TRUE(got.trace.empty() || got.trace.back() == '\n') << got.trace;
            std::string trace;
            try {
                trace = tqtest::normalize_trace(strip_durations(got.trace));
            } catch (const std::exception &bad) {
                ADD_FAILURE() << bad.what() << ":\n" << got.trace;
            }
            const std::string &like_trace = stopped ? refused_trace : clean_trace;
            EXPECT_EQ(closed ? like_trace.substr(0, trace.size()) : like_trace, trace);
        }
        // No descriptor left open but the trace's own, while it is open,
        // and no library left loaded but the spy's key library, once loaded.
        EXPECT_EQ(got.report, std::string("fired\n") + (traced && !closed ? "fd TRACE\n" : "") +
                                  (stopped ? "" : loaded) + "released\n");
        if (testing::Test::HasFailure() || n > 500)
            break;
    }
}

std::string fault_name(const testing::TestParamInfo<Fault> &info)
{
    return std::string(road_name(info.param.road)) + "_" + info.param.name;
}

// The calls of the trace writer as it opens a trace file.
std::vector<Fault> trace_open(Road road)
{
    return {
        {road, "posix/io/oc/open", EACCES, "OpenEACCES"},
        {road, "posix/io/oc/open", EMFILE, "OpenEMFILE"},
        {road, "posix/io/oc/open", EINTR, "OpenEINTR"},
        {road, "tqfault/fstat", EIO, "FstatEIO"},
        {road, "tqfault/fcntl", EBADF, "FcntlEBADF"},
        {road, "tqfault/flock", ENOLCK, "FlockENOLCK"},
        {road, "tqfault/flock", EWOULDBLOCK, "FlockEWOULDBLOCK", Shows::Line,
         "another library or process is writing a trace to it"},
        {road, "tqfault/flock", EINTR, "FlockEINTR"},
        {road, "posix/io/rw/ftruncate", EIO, "FtruncateEIO"},
        {road, "posix/io/rw/ftruncate", EPERM, "FtruncateEPERM"},
    };
}

// Its writes that go on, retried, or that fail with nothing of the
// failing write's line in the file.
std::vector<Fault> trace_retried(Road road)
{
    return {
        {road, "posix/io/rw/write", EINTR, "WriteEINTR", Shows::Nothing},
        {road, "tqfault/write/short", 0, "WriteShort", Shows::Nothing},
        {road, "tqfault/write/short-then-fail", EINTR, "WriteShortThenEINTR", Shows::Nothing},
    };
}

std::vector<Fault> trace_failed(Road road)
{
    return {
        {road, "posix/io/rw/write", EIO, "WriteEIO"},
        {road, "posix/io/rw/write", ENOSPC, "WriteENOSPC"},
        {road, "posix/io/rw/write", EFBIG, "WriteEFBIG"},
        {road, "posix/io/rw/write", EAGAIN, "WriteEAGAIN"},
    };
}

std::vector<Fault> operator+(std::vector<Fault> one, const std::vector<Fault> &other)
{
    one.insert(one.end(), other.begin(), other.end());
    return one;
}

// A file's writes block SIGXFSZ, as a pipe's block SIGPIPE.
INSTANTIATE_TEST_SUITE_P(File, EachCall,
                         testing::ValuesIn(trace_open(Road::File) + trace_retried(Road::File) +
                                           trace_failed(Road::File) +
                                           std::vector<Fault>{
                                               {Road::File, "tqfault/pthread_sigmask", EINVAL,
                                                "PthreadSigmaskEINVAL"},
                                               {Road::File, "tqfault/sigpending", EFAULT,
                                                "SigpendingEFAULT", Shows::Nothing},
                                           }),
                         fault_name);

INSTANTIATE_TEST_SUITE_P(
    Pipe, EachCall,
    testing::ValuesIn(std::vector<Fault>{
        {Road::Pipe, "tqfault/fstat", EIO, "FstatEIO"},
        {Road::Pipe, "tqfault/pthread_sigmask", EINVAL, "PthreadSigmaskEINVAL"},
        {Road::Pipe, "tqfault/sigpending", EFAULT, "SigpendingEFAULT", Shows::Nothing},
        {Road::Pipe, "posix/io/rw/write", EPIPE, "WriteEPIPE"},
        {Road::Pipe, "posix/io/rw/write", EAGAIN, "WriteEAGAIN"},
        {Road::Pipe, "posix/io/rw/write", EINTR, "WriteEINTR", Shows::Nothing},
        {Road::Pipe, "tqfault/write/short-then-fail", EINTR, "WriteShortThenEINTR", Shows::Nothing},
    }),
    fault_name);

// The program's standard output is refused as its trace, whichever call
// fails.
INSTANTIATE_TEST_SUITE_P(Stdout, EachCall,
                         testing::ValuesIn(std::vector<Fault>{
                             {Road::Stdout, "posix/io/oc/open", EACCES, "OpenEACCES"},
                             {Road::Stdout, "tqfault/fstat", EIO, "FstatEIO"},
                             {Road::Stdout, "tqfault/fcntl", EBADF, "FcntlEBADF"},
                         }),
                         fault_name);

INSTANTIATE_TEST_SUITE_P(
    Replay, EachCall,
    testing::ValuesIn(std::vector<Fault>{
                          {Road::Replay, "posix/io/oc/open", ENOENT, "OpenENOENT"},
                          {Road::Replay, "posix/stdio/oc/fdopen", ENOMEM, "FdopenENOMEM"},
                          {Road::Replay, "posix/stdio/rw/fread", EIO, "FreadEIO"},
                          {Road::Replay, "posix/stdio/rw/fread", EISDIR, "FreadEISDIR"},
                          {Road::Replay, "tqfault/stat", EACCES, "StatEACCES", Shows::Nothing},
                      } +
                      trace_open(Road::Replay) + trace_failed(Road::Replay)),
    fault_name);

INSTANTIATE_TEST_SUITE_P(
    Spy, EachCall,
    testing::ValuesIn(std::vector<Fault>{
                          {Road::Spy, "tqfault/realpath", ENOENT, "RealpathENOENT"},
                          {Road::Spy, "tqfault/realpath", ENOMEM, "RealpathENOMEM"},
                          {Road::Spy, "tqfault/dlopen", 0, "Dlopen", Shows::Line,
                           "the loader says"},
                          {Road::Spy, "tqfault/dlsym", 0, "Dlsym", Shows::Line, "it has no tq_"},
                          // Only the check that a call is not the spy's own asks it.
                          {Road::Spy, "tqfault/dladdr", 0, "Dladdr", Shows::Nothing},
                          {Road::Spy, "tqfault/stat", EACCES, "StatEACCES", Shows::Nothing},
                      } +
                      trace_open(Road::Spy) + trace_retried(Road::Spy)),
    fault_name);

// tq_test's own check of its standard output at the end of the run, with
// output that fits in one stdio buffer, so that only the last flush fails,
// and output of many buffers, where an earlier one fails and the last
// flush finds nothing to write.
struct Output {
    const char *name;
    std::uint64_t reads;
    tqtest::Stdout stdout_to;
    const char *shell; // runs tq_test, as "$0"
    std::size_t kept;  // the bytes that reach a file of limited size
    // The limit is lifted once tq_release returns (by the shim): an earlier
    // flush failed, the last one succeeds, and only the stream's error
    // flag still tells.
    bool lifted = false;
};

constexpr std::uint64_t kBelowBuffer = 3;    // 87 bytes
constexpr std::uint64_t kAboveBuffer = 3000; // 87 KiB, many buffers

void PrintTo(const Output &output, std::ostream *out)
{
    *out << output.name;
}

std::string output_name(const testing::TestParamInfo<Output> &info)
{
    return info.param.name;
}

class StandardOutput : public testing::TestWithParam<Output> {};

TEST_P(StandardOutput, FailureIsSaidOnceAndTheRunGoesOn)
{
    const Output &output = GetParam();
    const ScratchDir dir;
    Invocation run;
    // A file's limit holds for the trace too: only a device and a pipe
    // have it beside them.
    const bool traced = output.stdout_to != tqtest::Stdout::Captured;
    run.env = {{"TQCFG_SCRIPT", "reads=" + std::to_string(output.reads) + "x5"}};
    if (traced)
        run.env.emplace_back("TQCFG_TRACE", "trace");
    run.stdout_to = output.stdout_to;
    if (output.lifted)
        run.env.insert(run.env.end(),
                       {{"LD_PRELOAD", setting("TQ_TEST_SHIM")}, {"TQ_FAULT_LIFT_FSIZE", "1"}});
    run.program = "/bin/sh";
    run.args = {"-c", output.shell, kProgram};
    const Outcome got = tqtest::run_program(run, dir);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "tq_get_serial failed\nwrite to standard output failed\n");
    std::string whole;
    for (std::uint64_t n = 0; n < output.reads; ++n)
        whole += "Serial number: 5 (" + std::to_string(n) + ")\n";
    if (output.lifted) {
        EXPECT_EQ(got.out.substr(0, output.kept), whole.substr(0, output.kept));
        EXPECT_GT(got.out.size(), output.kept) << "the last flush wrote nothing";
        EXPECT_LT(got.out.size(), whole.size()) << "no flush failed";
    } else {
        EXPECT_EQ(got.out, whole.substr(0, output.kept));
    }
    // The library's calls went on as ever: a comment, tq_init,
    // tq_open_first_key, the reads, the failed read, tq_close_key and
    // tq_release.
    if (!traced)
        return;
    const std::string trace = dir.read("trace");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), output.reads + 6);
    EXPECT_EQ(trace.substr(trace.rfind('\n', trace.size() - 2) + 1), "tq_release() -> 1\n");
}

// A file's limit stops writes part-way through a buffer: the first bytes
// are written, the rest fail (EFBIG, with SIGXFSZ ignored).
constexpr const char *kLimit60 = "trap '' XFSZ; exec prlimit --fsize=60 \"$0\"";
constexpr const char *kLimit5000 = "trap '' XFSZ; exec prlimit --fsize=5000 \"$0\"";
constexpr const char *kLiftableLimit5000 =
    "trap '' XFSZ; exec prlimit --fsize=5000:unlimited \"$0\"";
// A reader that has gone raises SIGPIPE, which would end the program
// before its check: ignored, the write fails with EPIPE.
constexpr const char *kNoSigpipe = "trap '' PIPE; exec \"$0\"";
constexpr const char *kPlain = "exec \"$0\"";

INSTANTIATE_TEST_SUITE_P(
    Output, StandardOutput,
    testing::Values(
        Output{"FullDeviceBelowOneBuffer", kBelowBuffer, tqtest::Stdout::Full, kPlain, 0},
        Output{"FullDeviceAboveOneBuffer", kAboveBuffer, tqtest::Stdout::Full, kPlain, 0},
        Output{"PipeWithoutReaderBelowOneBuffer", kBelowBuffer, tqtest::Stdout::Widowed, kNoSigpipe,
               0},
        Output{"PipeWithoutReaderAboveOneBuffer", kAboveBuffer, tqtest::Stdout::Widowed, kNoSigpipe,
               0},
        Output{"FileLimitBelowOneBuffer", kBelowBuffer, tqtest::Stdout::Captured, kLimit60, 60},
        Output{"FileLimitLiftedBeforeTheLastFlush", kAboveBuffer, tqtest::Stdout::Captured,
               kLiftableLimit5000, 5000, true},
        Output{"FileLimitAboveOneBuffer", kAboveBuffer, tqtest::Stdout::Captured, kLimit5000,
               5000}),
    output_name);

// A write that fails once part of a line is in the file: a short write
// before a full disk, and, for the spy, which writes a call before it is
// made and its result after, any failure of the second write. The file is
// to be cut back to its last whole line; until the trace writer does so,
// these fail, and ctest expects them to (fault_test_cutback, WILL_FAIL).
INSTANTIATE_TEST_SUITE_P(CutBack, EachCall,
                         testing::ValuesIn(std::vector<Fault>{
                                               {Road::File, "tqfault/write/short-then-fail", ENOSPC,
                                                "WriteShortThenENOSPC"},
                                               {Road::Spy, "tqfault/write/short-then-fail", ENOSPC,
                                                "WriteShortThenENOSPC"},
                                           } +
                                           trace_failed(Road::Spy)),
                         fault_name);

} // namespace

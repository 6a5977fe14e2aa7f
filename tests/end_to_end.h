// The one check of an end-to-end run, shared by the tests that run the
// program: each invocation runs twice, with tracing off (no TQCFG_TRACE in
// the program's environment) and on, and both runs must write exactly the
// expected output and exit with status 0. The trace is compared when on.
//
// A round trip records a run's trace and replays it (TQCFG_REPLAY): the
// replayed run must write what the recorded one wrote and exit as it did.
// Where the test has the spy (TQ_TEST_SPY, with TQ_TEST_KEY the software
// key it forwards to), the run is also recorded through the spy, as it
// would be at a real key, and that record must replay the same way.
#pragma once

#include "process.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tqtest {

struct Expected {
    std::string out;
    std::string err;
    std::string trace; // normalized, as normalize_trace gives it
};

inline void expect_both_ways(const Invocation &invocation, const Expected &expected)
{
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "tracing on" : "tracing off");
        Invocation run = invocation;
        if (traced)
            run.env.emplace_back("TQCFG_TRACE", "trace");
        const ScratchDir dir;
        const Outcome outcome = run_program(run, dir);
        EXPECT_EQ(outcome.out, as_written(expected.out));
        EXPECT_EQ(outcome.err, as_written(expected.err));
        EXPECT_EQ(outcome.status, 0);
        if (traced) {
            EXPECT_EQ(normalize_trace(dir.read("trace")), expected.trace);
        }
    }
}

// A run as a trace recorded it, and what the run wrote.
struct Recording {
    Outcome outcome;
    std::string trace; // the file as written
};

// Runs `invocation` with the software key tracing it.
inline Recording record(Invocation invocation)
{
    invocation.env.emplace_back("TQCFG_TRACE", "trace");
    const ScratchDir dir;
    Outcome outcome = run_program(invocation, dir);
    return {std::move(outcome), dir.read("trace")};
}

// Runs `invocation` with the spy in the key library's place, forwarding to
// the software key `key` and tracing: the spy goes where the program looks
// first, on the loader path on Linux and beside a copy of the program on
// Windows.
inline Recording record_through_spy(Invocation invocation, const std::string &spy,
                                    const std::string &key)
{
    namespace fs = std::filesystem;
    const ScratchDir dir;
    const fs::path spied = fs::path(dir.path()) / "spied";
    fs::create_directory(spied);
    fs::copy_file(spy, spied / fs::path(spy).filename());
    if (fs::path(spy).extension() == ".dll") {
        const std::string program = std::getenv("TQ_TEST_PROGRAM");
        invocation.program = spied / fs::path(program).filename();
        fs::copy_file(program, invocation.program);
    } else {
        invocation.env.emplace_back("LD_LIBRARY_PATH", spied.string());
    }
    invocation.env.emplace_back("TQSPY_LIBRARY", key);
    invocation.env.emplace_back("TQSPY_TRACE", "trace");
    Outcome outcome = run_program(invocation, dir);
    return {std::move(outcome), dir.read("trace")};
}

// `err` without the lines the key library wrote itself, such as a malformed
// setting's: a replay has the setting's effect on the run, not its message.
inline std::string without_library_lines(const std::string &err)
{
    std::string out;
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
        if (err.compare(at, 6, "tqcfg:") != 0)
            out.append(err, at, end - at);
        at = end;
    }
    return out;
}

// Replays `recording` on `invocation` (which sets no script of its own),
// with tracing off and on: the run writes what the recorded run wrote, bar
// the key library's own lines, and exits as it did. A record of the software
// key's own with none of those lines also comes back as the same trace.
inline void expect_replays(const Recording &recording, const Invocation &invocation)
{
    const std::string err = without_library_lines(recording.outcome.err);
    const bool same_trace =
        err == recording.outcome.err && recording.trace.rfind("# tqcfg software key", 0) == 0;
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "replayed, tracing on" : "replayed, tracing off");
        Invocation run = invocation;
        run.env.emplace_back("TQCFG_REPLAY", "record");
        if (traced)
            run.env.emplace_back("TQCFG_TRACE", "trace");
        const ScratchDir dir;
        std::ofstream(dir.path() + "/record", std::ios::binary) << recording.trace;
        const Outcome outcome = run_program(run, dir);
        EXPECT_EQ(outcome.out, recording.outcome.out);
        EXPECT_EQ(outcome.err, err);
        EXPECT_EQ(outcome.status, recording.outcome.status);
        if (traced && same_trace) {
            EXPECT_EQ(normalize_trace(dir.read("trace")), normalize_trace(recording.trace));
        }
    }
}

// Records `invocation` on the software key, then replays the record with the
// same arguments and no script.
inline void expect_round_trip(const Invocation &invocation)
{
    const Recording recording = record(invocation);
    Invocation replay = invocation;
    replay.env.erase(
        std::remove_if(replay.env.begin(), replay.env.end(),
                       [](const auto &setting) { return setting.first == "TQCFG_SCRIPT"; }),
        replay.env.end());
    expect_replays(recording, replay);

    const char *spy = std::getenv("TQ_TEST_SPY");
    const char *key = std::getenv("TQ_TEST_KEY");
    if (spy == nullptr || key == nullptr)
        return;
    SCOPED_TRACE("recorded through the spy");
    const Recording spied = record_through_spy(invocation, spy, key);
    EXPECT_EQ(spied.outcome.out, recording.outcome.out);
    EXPECT_EQ(spied.outcome.err, recording.outcome.err);
    EXPECT_EQ(spied.outcome.status, recording.outcome.status);
    expect_replays(spied, replay);
}

} // namespace tqtest

// The one check of an end-to-end run, shared by the tests that run the
// program: each invocation runs twice, with tracing off (no TQCFG_TRACE in
// the program's environment) and on, and both runs must write exactly the
// expected output and exit with status 0. The trace is compared when on.
#pragma once

#include "process.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <string>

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

} // namespace tqtest

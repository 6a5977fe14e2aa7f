// The parent's side of one process of tqcheck: started with a board of its
// own, watched step by step within the bound, ended with whatever its
// library started.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tqcheck {

struct Setup {
    // The longest one step of the library (loading, a call, unloading) may
    // take before its case is ended as hung.
    double timeout = 0;
    // A progress line on standard error while a long run of reads goes on.
    bool progress = false;
};

// How a child ended: by itself (status), by a signal or exception (`how`
// names it), ended by the parent when a step did not end in time, not
// started at all (`how` says why), or not even prepared: tqcheck could not
// make what it needs, its board or its files (`how` says why), and can run
// no case.
enum class Ending { exited, crashed, hung, not_started, unprepared };

struct ChildRun {
    Ending ending = Ending::not_started;
    int status = 0;
    std::string how;
    // What the child said, line by line.
    std::vector<std::string> lines;
    // What its library wrote to standard output and error, in bytes.
    std::uint64_t wrote_out = 0;
    std::uint64_t wrote_err = 0;
    // What its library started and left running when it ended, which was
    // ended with it.
    Leftovers left;
    // The longest step of the library that the parent saw, in seconds, from
    // the first look that found it begun to the first that found it ended.
    double longest_step = 0;
};

// Runs a process of tqcheck with `args` (and its board) until it ends, or
// until one step of the library outlasts the timeout.
ChildRun run_child(const Setup &setup, const std::vector<std::string> &args);

// The longest tqcheck's own work in a child may take between two steps of
// the library, whatever the timeout: it never waits on the library there.
inline constexpr double kOwnBound = 60;

} // namespace tqcheck

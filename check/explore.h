// The explorer: random sequences of the five calls, each run in a process
// of its own and judged call by call by the model (model.h); the first
// that breaks a clause is run once more, then shrunk (shrink.h).
#pragma once

#include "model.h"
#include "spy/loader.h"
#include "watch.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tqcheck {

// The child's side: runs `sequence` on the library's `calls`, judging each
// call by the model and saying on the board what each gave; a call the
// results so far leave undefined is not made.
void run_sequence(const tqspy::KeyCalls &calls, const Sequence &sequence);

// What one run of a sequence showed, in the parent.
struct SequenceRun {
    // Its process did not start, or did not say what the calls gave:
    // `problem` says why.
    std::string problem;
    Clause clause = Clause::none;
    // The call that broke it, counted from 1; after the last call for a
    // crash or a hang in unloading.
    std::size_t broke_at = 0;
    // Each call run, with what it gave: "tq_init() -> 1"; and a crash or a
    // hang outside the calls, in loading or unloading the library.
    std::vector<std::string> lines;
    std::string outside;
    // What each call gave, for a sequence file: "1", "key 1", "NULL".
    std::vector<std::string> gave;
    // The calls made.
    unsigned long calls = 0;
};

// Runs `sequence` once, in a process of its own, on the library `library`.
SequenceRun run_once(const Setup &setup, double timeout, const std::string &library,
                     const Sequence &sequence);

// The explorer's result, which the reports take.
struct ExploreResult {
    enum class Verdict { held, broke, flaky, not_run };
    Verdict verdict = Verdict::held;
    // The sequences asked for, and those run before one broke.
    unsigned long sequences = 0;
    unsigned long run = 0;
    std::uint64_t seed = 0;
    // The calls made in those sequences, and how many ran a second.
    unsigned long calls = 0;
    double per_second = 0;
    // The clause broken, the shortest sequence that breaks it (or, flaky,
    // the one that broke it once) with what each call gave, and the runs
    // that shrinking took.
    Clause clause = Clause::none;
    Sequence sequence;
    std::vector<std::string> lines;
    std::string outside;
    std::vector<std::string> gave;
    unsigned long shrink_runs = 0;
    // Why no sequence ran, when one could not.
    std::string problem;
};

ExploreResult explore(const Setup &setup, double timeout, const std::string &library,
                      unsigned long sequences, std::uint64_t seed);

// A seed drawn from the system, for a run without --seed.
std::uint64_t drawn_seed();

} // namespace tqcheck

// Shrinking: a sequence that breaks a clause, made shorter step by step
// while the same clause still breaks.
#pragma once

#include "explore.h"
#include "model.h"

#include <functional>
#include <vector>

namespace tqcheck {

// Runs a sequence once, in a fresh process.
using Runner = std::function<SequenceRun(const Sequence &)>;

// The sequences one step smaller than `sequence`, the largest cuts first:
// each whole cycle gone, each run of repeated reads halved, each single
// call gone, and the second handle made the first. Calls that a cut
// leaves undefined go with it.
std::vector<Sequence> smaller(const Sequence &sequence);

// Shrinks `broken`, which broke `clause` in `run` (which ends as the run
// of the shortest), trying each candidate in turn through `runner`; `runs`
// counts the tries.
Sequence shrink(const Sequence &broken, Clause clause, const Runner &runner, SequenceRun &run,
                unsigned long &runs);

} // namespace tqcheck

// One case run in the process it was started for (the child), reporting to
// the parent line by line through say():
//   call K NAME     before the case's K-th call, NAME
//   beat            while a long run of reads goes on
//   verdict WORD    holds, breaks or not-seen
//   seen TEXT       what was seen
// and the figures' lines (figures.h) when the case holds the timed calls.
#pragma once

#include "cases.h"
#include "spy/loader.h"

namespace tqcheck {

// Runs `one_case` on the key library's `calls`; a step of --reads reads
// makes `reads` reads. With `progress`, a progress line goes to standard
// error while the reads take long.
void run_case(const tqspy::KeyCalls &calls, const Case &one_case, unsigned long reads,
              bool progress);

} // namespace tqcheck

// One case run in the process it was started for (the child), reporting to
// the parent on its board (board.h), each call of the library a step.
#pragma once

#include "cases.h"
#include "spy/loader.h"

namespace tqcheck {

// Runs `one_case` on the key library's `calls`; a step of --reads reads
// makes `reads` reads.
void run_case(const tqspy::KeyCalls &calls, const Case &one_case, unsigned long reads);

} // namespace tqcheck

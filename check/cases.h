// The cases tqcheck runs: each a short sequence of the key library's five
// calls, with what each call must give.
#pragma once

#include <cstddef>
#include <vector>

namespace tqcheck {

enum class Call { init, open, read, close, release };

// What a call must give: success (non-zero, or a handle), failure (0, or
// NULL), or anything, so long as it returns.
enum class Want { any, success, failure };

// What a call that does not give what it must means for the case: the
// clause breaks, or the case cannot go on and its clause is not seen (no
// key, or an init that succeeded where the case needs one that failed).
enum class Miss { breaks, not_seen };

// What the reads of a step are checked for, beyond `want`.
enum ReadCheck : unsigned {
    kNothing = 0,
    // Every successful read gives the serial the case's first one gave.
    kSameSerial = 1U,
    // A failed read leaves *serial as it was.
    kKeepsSerial = 2U,
    // At least one read fails; without one the clause is not seen.
    kSeesFailure = 4U,
};

struct Step {
    Call call;
    Want want = Want::any;
    Miss miss = Miss::breaks;
    // The handle the call opens, reads, or closes: the first or a second.
    int handle = 0;
    // A read's arguments, and how many reads back to back (0: --reads).
    int index = 0;
    int flags = 0;
    bool null_key = false;
    bool null_serial = false;
    unsigned long reads = 1;
    unsigned checks = kKeepsSerial;
    // The figures are taken from this step (one per call in the whole table).
    bool timed = false;
};

enum class Kind { contract, misuse };

struct Case {
    const char *name;
    Kind kind;
    // The clause the case shows, in a few words.
    const char *clause;
    std::vector<Step> steps;
};

// Every case, contract cases first.
const std::vector<Case> &cases();

const char *call_name(Call call);

} // namespace tqcheck

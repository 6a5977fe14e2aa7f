// The contract of tqcore/tqcore.h as a model. Fed each call of a sequence
// and what it gave, it says whether the contract defines that call there,
// what the call must give, and which clause a result breaks. The explorer
// judges every call by it, and the table's cases take what their calls
// must give from it.
#pragma once

#include "cases.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tqcheck {

// One call of a sequence, on the first handle (0) or the second (1); the
// handle of tq_init and tq_release is always 0.
struct Action {
    Call call = Call::init;
    int handle = 0;
};

using Sequence = std::vector<Action>;

// What a call gave: success (non-zero, or a handle), and for a read what
// *serial held after it and whether it changed.
struct Result {
    bool succeeded = false;
    std::uint32_t serial = 0;
    bool changed = false;
};

// The clauses a sequence can break, in the order of their words
// (clause_text).
enum class Clause {
    none,
    init_again,
    opens_after_close,
    opens_after_release,
    reads_after_release,
    same_serial,
    keeps_serial,
    returns,
    returns_in_time,
};

const char *clause_text(Clause clause);

// What the contract says of a call about to be made: not defined there
// (a misuse), defined with either result, or defined and it must succeed.
enum class Expect { undefined, either, success };

class Model {
public:
    // What the contract gives `action` now; for an undefined one, `why`
    // says why, as "key 2 is not open".
    [[nodiscard]] Expect expect(const Action &action, std::string *why = nullptr) const;

    // Takes what a defined `action` gave: the clause it breaks, with `why`
    // saying how, or Clause::none.
    Clause take(const Action &action, const Result &result, std::string &why);

private:
    enum class Phase { unstarted, started, failed };

    Clause take_open(int handle, bool succeeded, Expect expected, std::string &why);
    Clause take_read(int handle, const Result &result, std::string &why);
    [[nodiscard]] bool any_open() const { return open_[0] || open_[1]; }

    Phase phase_ = Phase::unstarted;
    // A tq_init of this process succeeded.
    bool init_succeeded_ = false;
    bool open_[2] = {false, false};
    // Opened while the other handle was open: it may hold another key, with
    // a serial of its own.
    bool other_key_[2] = {false, false};
    // An open of the key succeeded, in this process.
    bool key_seen_ = false;
    // A read of the key failed and none succeeded since: the key may have
    // been removed, and need not open again.
    bool maybe_removed_ = false;
    // The key's last handle was ended by tq_release, not tq_close_key.
    bool ended_by_release_ = false;
    // This tq_init cycle has not read the key yet, which gave its serial
    // before and was not seen removed since: its first read must give it.
    bool first_read_of_cycle_ = false;
    // The key's serial, from the first successful read of the process.
    bool have_serial_ = false;
    std::uint32_t serial_ = 0;
    // Each other key's serial, from its handle's first successful read.
    bool have_other_serial_[2] = {false, false};
    std::uint32_t other_serial_[2] = {0, 0};
};

// `sequence` without the calls that the contract would not define were
// every defined call before them to succeed: what the explorer and
// --sequence run is always such a sequence.
Sequence defined_part(const Sequence &sequence);

// The first call of `sequence` that the contract would not define were
// every call before it to succeed, counted from 0, with why; -1 for none.
long first_undefined(const Sequence &sequence, std::string &why);

// What a successful call gives when the model plans a sequence.
Result planned_result(const Action &action);

} // namespace tqcheck

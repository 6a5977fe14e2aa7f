/*
 * Tracks, call by call, the state that a sequence of library calls should have left, and judges
 * each result by it. For each call, expect comes first and changes nothing; take then works out
 * the same expectation from the state before the call, moves the state on and names a broken
 * clause. take does not refuse an undefined call, so callers must leave those out, as defined_part
 * and first_undefined do. Those two run no library: they feed a fresh Model with planned results.
 * One Model serves one sequence, since nothing resets it.
 */
#include "model.h"

#include "cases.h"

#include <cstddef>
#include <string>

namespace tqcheck {
namespace {

// Handles count from 0 and messages from 1: handle 1 reads as "key 2".
std::string key_name(int handle)
{
    return "key " + std::to_string(handle + 1);
}

} // namespace

const char *clause_text(Clause clause)
{
    switch (clause) {
    case Clause::none:
        return "none";
    case Clause::init_again:
        return "tq_init after tq_release starts afresh, as the tq_init before it did";
    case Clause::opens_after_close:
        return "a closed key opens again";
    case Clause::opens_after_release:
        return "after tq_release, a new tq_init starts afresh: the key opens again";
    case Clause::reads_after_release:
        return "after tq_release, a new tq_init starts afresh: the key gives its serial again";
    case Clause::same_serial:
        return "a key gives the same serial at each successful read, in every tq_init cycle";
    case Clause::keeps_serial:
        return "a failed read leaves *serial as it was";
    case Clause::returns:
        return "each call the contract defines returns";
    case Clause::returns_in_time:
        return "each call the contract defines returns within the bound";
    }
    return "?";
}

Expect Model::expect(const Action &action, std::string *why) const
{
    // why may be null, as when take asks only for the verdict. It is written for an undefined call
    // alone, so a caller's text is otherwise left as it was.
    const auto undefined = [why](const std::string &reason) {
        if (why != nullptr)
            *why = reason;
        return Expect::undefined;
    };
    const bool open = open_[action.handle];
    switch (action.call) {
    case Call::init:
        // A failed tq_init leaves the phase at failed, not unstarted, so it too needs a tq_release
        // before the next tq_init.
        if (phase_ != Phase::unstarted)
            return undefined("the library is started: a new tq_init follows tq_release");
        return init_succeeded_ ? Expect::success : Expect::either;
    case Call::open:
        if (phase_ == Phase::unstarted)
            return undefined("the library is not started");
        if (open)
            return undefined(key_name(action.handle) + " is open already");
        // After a failed tq_init, or while the other handle is open, an
        // open may give either; so may one of a key never seen, or one
        // that may have been removed.
        if (phase_ == Phase::failed || any_open() || !key_seen_ || maybe_removed_)
            return Expect::either;
        return Expect::success;
    case Call::read:
    case Call::close:
        // An open after a failed tq_init may give a handle, yet reading or closing it stays
        // undefined, because the phase is failed rather than started.
        if (phase_ != Phase::started)
            return undefined("no tq_init succeeded since the last tq_release");
        if (!open)
            return undefined(key_name(action.handle) + " is not open");
        if (action.call == Call::read && first_read_of_cycle_ && !other_key_[action.handle])
            return Expect::success;
        return Expect::either;
    case Call::release:
        if (phase_ == Phase::unstarted)
            return undefined("the library is not started");
        return Expect::either;
    }
    return undefined("?");
}

Clause Model::take(const Action &action, const Result &result, std::string &why)
{
    // This must come before the switch: once phase_ has moved on, expect would call the same
    // tq_init undefined and the check for init_again would not fire.
    const Expect expected = expect(action);
    switch (action.call) {
    case Call::init:
        phase_ = result.succeeded ? Phase::started : Phase::failed;
        first_read_of_cycle_ = have_serial_ && !maybe_removed_;
        if (expected == Expect::success && !result.succeeded) {
            why = "tq_init failed after an earlier one succeeded";
            return Clause::init_again;
        }
        init_succeeded_ = init_succeeded_ || result.succeeded;
        return Clause::none;
    case Call::open:
        return take_open(action.handle, result.succeeded, expected, why);
    case Call::read: {
        const bool must = expected == Expect::success;
        // The key's first read spends the obligation, whether it succeeds or fails; a read of
        // another key's handle leaves it standing. must was taken above, before the flag goes.
        if (!other_key_[action.handle])
            first_read_of_cycle_ = false;
        // A failed read that changed *serial breaks that clause first.
        if (must && !result.succeeded && !result.changed) {
            why = "the read failed, where the key gave its serial in the cycle before";
            return Clause::reads_after_release;
        }
        return take_read(action.handle, result, why);
    }
    case Call::close:
        open_[action.handle] = false;
        // While the other handle is still open, the flag keeps its value; it tells take_open which
        // clause a refused reopening breaks.
        if (!any_open())
            ended_by_release_ = false;
        return Clause::none;
    case Call::release:
        // Whether it held the key then or not, the next open of the key
        // comes after a new tq_init.
        phase_ = Phase::unstarted;
        ended_by_release_ = true;
        open_[0] = open_[1] = false;
        return Clause::none;
    }
    return Clause::none;
}

Clause Model::take_open(int handle, bool succeeded, Expect expected, std::string &why)
{
    if (!succeeded) {
        if (expected != Expect::success)
            return Clause::none;
        why = "no key opened, where the key it held before must";
        return ended_by_release_ ? Clause::opens_after_release : Clause::opens_after_close;
    }
    // any_open has to be asked before this handle is marked open, or the handle would count itself
    // and each key would pass for another one.
    other_key_[handle] = any_open();
    open_[handle] = true;
    // A handle opened anew may hold a different other key, so the serial kept for its last one
    // must not be held against it.
    have_other_serial_[handle] = false;
    // A handle given after a failed tq_init shows no key.
    if (phase_ == Phase::started && !other_key_[handle]) {
        key_seen_ = true;
        maybe_removed_ = false;
    }
    return Clause::none;
}

Clause Model::take_read(int handle, const Result &result, std::string &why)
{
    const bool other = other_key_[handle];
    if (!result.succeeded) {
        // From here the key may be gone: later opens may fail, and the next cycle's first read
        // owes nothing, until an open or read of the key succeeds.
        if (!other)
            maybe_removed_ = true;
        if (!result.changed)
            return Clause::none;
        why = "the read failed and changed *serial to " + std::to_string(result.serial);
        return Clause::keeps_serial;
    }
    // The references pick the record to compare with: serial_ lasts through closes and releases,
    // while another key's record is dropped when its handle is next opened.
    bool &have = other ? have_other_serial_[handle] : have_serial_;
    std::uint32_t &serial = other ? other_serial_[handle] : serial_;
    if (!other)
        maybe_removed_ = false;
    if (!have) {
        have = true;
        serial = result.serial;
        return Clause::none;
    }
    if (result.serial == serial)
        return Clause::none;
    // The first serial stays the reference. After reads of 7 and then 9, this says "gave 9, where
    // the key gave 7 before", and a later 7 passes again.
    why = "gave " + std::to_string(result.serial) + ", where the key gave " +
          std::to_string(serial) + " before";
    return Clause::same_serial;
}

// Each planned read gives the same serial, 1, so take finds no change of serial while a sequence
// is only being planned.
Result planned_result(const Action &action)
{
    Result result;
    result.succeeded = true;
    result.serial = action.call == Call::read ? 1U : 0U;
    return result;
}

Sequence defined_part(const Sequence &sequence)
{
    Model model;
    Sequence kept;
    std::string why;
    for (const Action &action : sequence) {
        // A skipped call is not fed to take, so it leaves no trace in the state. Of open, init,
        // open, open, read, all on handle 0, the first open comes before tq_init and the third
        // finds the key open: init, open, read remain.
        if (model.expect(action) == Expect::undefined)
            continue;
        model.take(action, planned_result(action), why);
        kept.push_back(action);
    }
    return kept;
}

long first_undefined(const Sequence &sequence, std::string &why)
{
    Model model;
    std::string broke;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        // For init and then a read of handle 0, this returns 1 with "key 1 is not open".
        if (model.expect(sequence[i], &why) == Expect::undefined)
            return static_cast<long>(i);
        model.take(sequence[i], planned_result(sequence[i]), broke);
    }
    return -1;
}

} // namespace tqcheck

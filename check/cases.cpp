#include "cases.h"

#include "model.h"

#include <string>
#include <utility>
#include <vector>

namespace tqcheck {
namespace {

// The words of the table: a call that must succeed for the case to go on
// (else it is not seen), and one that may give anything. What a call of a
// contract case must give, so that its clause breaks when it does not, the
// model says (contract_case).
Step given(Call call)
{
    return {call, Want::success, Miss::not_seen};
}

// A read that must succeed for the case to go on: a key with no serial to
// give shows no clause that compares serials.
Step given_read(unsigned checks)
{
    // The fields not named keep their defaults, so this is a single read with index 0 and flags 0
    // on handle 0.
    Step step{Call::read, Want::success, Miss::not_seen};
    step.checks = checks;
    return step;
}

Step any(Call call)
{
    return {call};
}

Step timed(Step step)
{
    // The step came by value, so the change touches this copy alone and builders can be nested, as
    // in timed(given(init)).
    step.timed = true;
    return step;
}

Step handle(int which, Step step)
{
    step.handle = which;
    return step;
}

// A read with its arguments and checks, `reads` times back to back (0 for
// the --reads count).
Step read(Want want, unsigned long reads, unsigned checks, int index = 0, int flags = 0)
{
    // Here miss stays at Miss::breaks, unlike in given_read: with Want::success a failed read
    // counts against the clause.
    Step step{Call::read, want};
    step.reads = reads;
    step.checks = checks;
    step.index = index;
    step.flags = flags;
    return step;
}

Step read_with(bool null_key, bool null_serial)
{
    // With a null serial there is no variable to compare before and after the read, so that check
    // is dropped.
    Step step = read(Want::any, 1, null_serial ? kNothing : kKeepsSerial);
    step.null_key = null_key;
    step.null_serial = null_serial;
    return step;
}

// A contract case, each of its calls made to give what the model of the
// contract says it must, were every call before it to give what the case
// needs (success, or the failure it waits for).
Case contract_case(const char *name, const char *clause, std::vector<Step> steps)
{
    Model model;
    std::string why;
    for (Step &step : steps) {
        const Action action{step.call, step.handle};
        if (model.expect(action) == Expect::success) {
            step.want = Want::success;
            step.miss = Miss::breaks;
        }
        Result result = planned_result(action);
        result.succeeded = step.want != Want::failure;
        model.take(action, result, why);
    }
    return {name, Kind::contract, clause, std::move(steps)};
}

// Short names for the table's rows. Reads have none, because the builder above already takes the
// name read.
constexpr Call init = Call::init;
constexpr Call open = Call::open;
constexpr Call close = Call::close;
constexpr Call release = Call::release;

} // namespace

const std::vector<Case> &cases()
{
    static const std::vector<Case> table = {
        contract_case(
            "init-again",
            "tq_init after tq_release starts afresh: the key opens again, with the same serial",
            {given(init), given(open), given_read(kSameSerial | kKeepsSerial), any(close),
             any(release), any(init), any(open), read(Want::any, 1, kSameSerial | kKeepsSerial),
             any(close), any(release)}),
        contract_case("release-no-key", "tq_release is safe with no key open",
                      {given(init), any(release)}),
        contract_case("release-open-key",
                      "tq_release ends a key still open: after a new tq_init it opens again",
                      {given(init), given(open), any(release), any(init), any(open), any(close),
                       any(release)}),
        contract_case("reads", "one handle reads N times back to back, with one serial",
                      {timed(given(init)), timed(given(open)),
                       timed(read(Want::any, 0, kSameSerial)), timed(any(close)),
                       timed(any(release))}),
        contract_case("failed-read", "a failed read leaves *serial as it was",
                      {given(init), given(open), read(Want::any, 0, kKeepsSerial | kSeesFailure),
                       any(close), any(release)}),
        contract_case("close-ends-handle",
                      "tq_close_key ends the handle, even when it fails: the key opens again",
                      {given(init), given(open), any(close), any(open), any(close), any(release)}),
        contract_case(
            "failed-init",
            "after a tq_init that failed by itself, tq_open_first_key and tq_release are safe",
            {{init, Want::failure, Miss::not_seen}, any(open), any(release)}),

        {"read-after-close",
         Kind::misuse,
         "a read on a closed handle",
         {given(init), given(open), any(close), read(Want::any, 1, kKeepsSerial)}},
        {"read-index-1",
         Kind::misuse,
         "a read with index 1",
         {given(init), given(open), read(Want::any, 1, kKeepsSerial, 1)}},
        {"read-flags-1",
         Kind::misuse,
         "a read with flags 1",
         {given(init), given(open), read(Want::any, 1, kKeepsSerial, 0, 1)}},
        {"read-null-serial",
         Kind::misuse,
         "a read into a null serial",
         {given(init), given(open), read_with(false, true)}},
        {"read-null-key",
         Kind::misuse,
         "a read of a null key",
         {given(init), given(open), read_with(true, false)}},
        {"close-twice",
         Kind::misuse,
         "a second tq_close_key of one handle",
         {given(init), given(open), any(close), any(close)}},
        {"open-twice",
         Kind::misuse,
         "a second tq_open_first_key while the key is open",
         {given(init), given(open), handle(1, any(open))}},
        {"release-twice",
         Kind::misuse,
         "a second tq_release",
         {given(init), any(release), any(release)}},
        {"open-before-init", Kind::misuse, "a tq_open_first_key before any tq_init", {any(open)}},
    };
    return table;
}

const char *call_name(Call call)
{
    switch (call) {
    case Call::init:
        return "tq_init";
    case Call::open:
        return "tq_open_first_key";
    case Call::read:
        return "tq_get_serial";
    case Call::close:
        return "tq_close_key";
    case Call::release:
        return "tq_release";
    }
    // Reached only by a value outside the enumeration. With no default label above, a compiler can
    // warn when a new Call has no name.
    return "?";
}

} // namespace tqcheck

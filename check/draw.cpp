#include "draw.h"

#include "cases.h"
#include "model.h"

#include <string>
#include <vector>

namespace tqcheck {
namespace {

// The draw's weights, none of them for a sequence of its own: an open
// while no handle is open, a second handle, a run of reads, a close and a
// release, which ends a cycle.
constexpr unsigned kOpenWeight = 4;
constexpr unsigned kSecondOpenWeight = 1;
constexpr unsigned kReadsWeight = 5;
constexpr unsigned kCloseWeight = 3;
constexpr unsigned kReleaseWeight = 2;

// One sequence in four is short, up to this long; the others are long.
constexpr unsigned kShortest = 10;
constexpr unsigned kLongFrom = 20;

// An open handle, or -1 for none; with both open, either.
int open_handle(const Model &plan, Random &random)
{
    const bool first = plan.expect({Call::read, 0}) != Expect::undefined;
    const bool second = plan.expect({Call::read, 1}) != Expect::undefined;
    if (first && second)
        return static_cast<int>(random.below(2));
    return first ? 0 : second ? 1 : -1;
}

// The next calls of a sequence that `plan` is in, drawn by their weights:
// one call, or a run of reads.
Sequence next_calls(const Model &plan, Random &random)
{
    if (plan.expect({Call::init, 0}) != Expect::undefined)
        return {{Call::init, 0}};
    const int open = open_handle(plan, random);
    const int free = plan.expect({Call::open, 0}) != Expect::undefined   ? 0
                     : plan.expect({Call::open, 1}) != Expect::undefined ? 1
                                                                         : -1;
    const unsigned opens = free < 0 ? 0 : open < 0 ? kOpenWeight : kSecondOpenWeight;
    const unsigned reads = open < 0 ? 0 : kReadsWeight;
    const unsigned closes = open < 0 ? 0 : kCloseWeight;
    unsigned pick = random.below(opens + reads + closes + kReleaseWeight);
    if (pick < opens)
        return {{Call::open, free}};
    pick -= opens;
    if (pick < reads) {
        // Mostly one or two reads, now and then up to eight.
        const unsigned count = 1 + (random.below(2) == 0 ? random.below(2) : random.below(8));
        return Sequence(count, Action{Call::read, open});
    }
    if (pick - reads < closes)
        return {{Call::close, open}};
    return {{Call::release, 0}};
}

} // namespace

std::uint64_t Random::next()
{
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31U);
}

Sequence draw_sequence(Random &random)
{
    const unsigned length = random.below(4) == 0
                                ? 1 + random.below(kShortest)
                                : kLongFrom + random.below(kLongestDrawn - kLongFrom + 1);
    Model plan;
    Sequence sequence;
    std::string why;
    while (sequence.size() < length)
        for (const Action &action : next_calls(plan, random)) {
            plan.take(action, planned_result(action), why);
            sequence.push_back(action);
        }
    sequence.resize(length);
    return sequence;
}

} // namespace tqcheck

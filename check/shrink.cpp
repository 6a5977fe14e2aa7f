#include "shrink.h"

#include "cases.h"
#include "explore.h"
#include "model.h"
#include "sequence_file.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tqcheck {
namespace {

// The most runs that shrinking one sequence takes: far more than a
// sequence of kLongestDrawn calls needs.
constexpr unsigned long kMostRuns = 2000;

Sequence without(const Sequence &sequence, std::size_t from, std::size_t to)
{
    Sequence cut(sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(from));
    cut.insert(cut.end(), sequence.begin() + static_cast<std::ptrdiff_t>(to), sequence.end());
    return defined_part(cut);
}

std::size_t second_handles(const Sequence &sequence)
{
    return static_cast<std::size_t>(std::count_if(
        sequence.begin(), sequence.end(), [](const Action &action) { return action.handle == 1; }));
}

// Shorter, or as long with fewer calls on the second handle.
bool simpler(const Sequence &candidate, const Sequence &sequence)
{
    if (candidate.empty())
        return false;
    if (candidate.size() != sequence.size())
        return candidate.size() < sequence.size();
    return second_handles(candidate) < second_handles(sequence);
}

bool same_read(const Action &a, const Action &b)
{
    return a.call == Call::read && b.call == Call::read && a.handle == b.handle;
}

} // namespace

std::vector<Sequence> smaller(const Sequence &sequence)
{
    std::vector<Sequence> out;
    const std::size_t size = sequence.size();
    // Each cycle, from its tq_init to its tq_release.
    for (std::size_t i = 0; i < size; ++i) {
        if (sequence[i].call != Call::init)
            continue;
        std::size_t end = i + 1;
        while (end < size && sequence[end].call != Call::release)
            ++end;
        out.push_back(without(sequence, i, std::min(end + 1, size)));
    }
    // Each run of repeated reads, halved.
    for (std::size_t i = 0; i < size;) {
        std::size_t end = i + 1;
        while (end < size && same_read(sequence[i], sequence[end]))
            ++end;
        if (end - i > 1)
            out.push_back(without(sequence, i + (end - i + 1) / 2, end));
        i = end;
    }
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(without(sequence, i, i + 1));
    Sequence first = sequence;
    for (Action &action : first)
        action.handle = 0;
    out.push_back(defined_part(first));
    out.erase(
        std::remove_if(out.begin(), out.end(),
                       [&](const Sequence &candidate) { return !simpler(candidate, sequence); }),
        out.end());
    return out;
}

Sequence shrink(const Sequence &broken, Clause clause, const Runner &runner, SequenceRun &run,
                unsigned long &runs)
{
    Sequence best = broken;
    best.resize(std::clamp<std::size_t>(run.broke_at, 1, best.size()));
    std::set<std::string> tried = {short_form(best)};
    for (bool shrunk = true; shrunk;) {
        shrunk = false;
        for (const Sequence &candidate : smaller(best)) {
            if (!tried.insert(short_form(candidate)).second)
                continue;
            if (runs >= kMostRuns)
                return best;
            ++runs;
            SequenceRun tried_run = runner(candidate);
            if (tried_run.clause != clause)
                continue;
            best = candidate;
            best.resize(std::clamp<std::size_t>(tried_run.broke_at, 1, best.size()));
            run = std::move(tried_run);
            shrunk = true;
            break;
        }
    }
    return best;
}

} // namespace tqcheck

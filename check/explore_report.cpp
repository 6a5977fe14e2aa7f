#include "explore_report.h"

#include "explore.h"
#include "model.h"
#include "report.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tqcheck {
namespace {

std::string count(unsigned long number, const char *one, const char *many)
{
    return std::to_string(number) + " " + (number == 1 ? one : many);
}

// What the run took: the calls it made and the sequences a second.
std::string figures(const ExploreResult &result)
{
    return count(result.calls, "call", "calls") + ", " +
           std::to_string(std::lround(result.per_second)) + " sequences/s";
}

std::string which(const ExploreResult &result)
{
    return "sequence " + std::to_string(result.run) + " of " + std::to_string(result.sequences) +
           " from seed " + std::to_string(result.seed);
}

std::string heading(const ExploreResult &result)
{
    const std::string calls =
        count(static_cast<unsigned long>(result.lines.size()), "call", "calls");
    if (result.verdict == ExploreResult::Verdict::flaky)
        return "flaky sequence (" + calls + ") that broke once: " + clause_text(result.clause);
    return "shortest sequence (" + calls + ") that breaks: " + clause_text(result.clause);
}

// The explorer's line, after its verdict.
std::string summary(const ExploreResult &result)
{
    switch (result.verdict) {
    case ExploreResult::Verdict::held:
        return count(result.sequences, "sequence", "sequences") + " from seed " +
               std::to_string(result.seed) + " held every clause: " + figures(result);
    case ExploreResult::Verdict::broke:
        return which(result) + " broke a clause: " + figures(result) + "; shrunk in " +
               count(result.shrink_runs, "run", "runs");
    case ExploreResult::Verdict::flaky:
        return which(result) + " broke a clause once, and held when run again: " + figures(result);
    case ExploreResult::Verdict::not_run:
        return result.problem;
    }
    return "";
}

const char *verdict_word(ExploreResult::Verdict verdict)
{
    switch (verdict) {
    case ExploreResult::Verdict::held:
        return "holds";
    case ExploreResult::Verdict::broke:
        return "breaks";
    case ExploreResult::Verdict::flaky:
        return "flaky";
    case ExploreResult::Verdict::not_run:
        return "not run";
    }
    return "";
}

} // namespace

void print_sequence(std::FILE *out, const std::string &heading,
                    const std::vector<std::string> &lines, const std::string &outside, bool tap)
{
    const char *lead = tap ? "# " : "";
    std::fprintf(out, "%s%s\n", lead, heading.c_str());
    for (std::size_t i = 0; i < lines.size(); ++i)
        std::fprintf(out, "%s%3zu. %s\n", lead, i + 1, lines[i].c_str());
    if (!outside.empty())
        std::fprintf(out, "%s     then %s\n", lead, outside.c_str());
    std::fprintf(out, "%s\n", tap ? "#" : "");
}

void print_explore(std::FILE *out, const ExploreResult &result, std::size_t number, bool tap)
{
    const bool held = result.verdict == ExploreResult::Verdict::held;
    if (tap)
        std::fprintf(out, "%s %zu - explore: %s: %s\n", held ? "ok" : "not ok", number,
                     verdict_word(result.verdict), summary(result).c_str());
    else
        std::fprintf(out, "\nexplore: %s: %s\n", verdict_word(result.verdict),
                     summary(result).c_str());
    if (result.verdict == ExploreResult::Verdict::broke ||
        result.verdict == ExploreResult::Verdict::flaky)
        print_sequence(out, heading(result), result.lines, result.outside, tap);
}

Section explore_section(const ExploreResult &result)
{
    Section section;
    section.name = "explore";
    section.held = !explore_fails_run(result);
    section.facts = {{"verdict", std::string(verdict_word(result.verdict))},
                     {"sequences", std::uint64_t{result.sequences}},
                     {"run", std::uint64_t{result.run}},
                     {"seed", std::to_string(result.seed)},
                     {"calls", std::uint64_t{result.calls}},
                     {"per second", result.per_second}};
    if (result.verdict == ExploreResult::Verdict::broke ||
        result.verdict == ExploreResult::Verdict::flaky) {
        section.lines.push_back(heading(result));
        for (std::size_t i = 0; i < result.lines.size(); ++i)
            section.lines.push_back(std::to_string(i + 1) + ". " + result.lines[i]);
        if (!result.outside.empty())
            section.lines.push_back("then " + result.outside);
    } else if (result.verdict == ExploreResult::Verdict::not_run) {
        section.lines.push_back(result.problem);
    }
    return section;
}

bool explore_fails_run(const ExploreResult &result)
{
    return result.verdict != ExploreResult::Verdict::held;
}

} // namespace tqcheck

// The explorer's result in the report: its line, and the sequence that
// broke a clause, as a table or as TAP.
#pragma once

#include "explore.h"
#include "report.h"

#include <cstdio>
#include <string>
#include <vector>

namespace tqcheck {

// The explorer's row; `number` is its TAP number, after the cases'.
void print_explore(std::FILE *out, const ExploreResult &result, std::size_t number, bool tap);

// The heading and numbered lines of a sequence and what each call gave:
// "shortest sequence (6 calls) that breaks: a closed key opens again"; then
// what happened outside the calls, if anything, on a line of its own.
void print_sequence(std::FILE *out, const std::string &heading,
                    const std::vector<std::string> &lines, const std::string &outside, bool tap);

// The explorer's result as the kept report and JUnit hold it: its verdict,
// figures and seed (as text, which a JSON number would round), and the
// sequence that broke a clause under its heading.
Section explore_section(const ExploreResult &result);

// Whether the explorer fails the run: a clause broke, or it could not run.
bool explore_fails_run(const ExploreResult &result);

} // namespace tqcheck

// What tqcheck shows: one row per case, as a table or as TAP, then the
// figures.
#pragma once

#include "cases.h"
#include "figures.h"
#include "watch.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

namespace tqcheck {

struct Row {
    const Case *of = nullptr;
    // holds, breaks, crashed, hung or not seen.
    std::string verdict;
    std::string seen;
    Figures figures;
    bool timed = false;
    // Its process did not start: the library was not checked.
    bool unstarted = false;
    // What a failed read that changed *serial was seen doing, if one did.
    std::string changed;
    // Its process hung or crashed while it loaded the library: no case
    // after it runs.
    bool in_loading = false;
    // How long its process took, start to end.
    double seconds = 0;
};

// The row of a case not run, since loading the library hung or crashed in
// the case `in`.
Row not_run(const Case &one_case, const Row &in);

// One fact of a section: a count, a figure or a word.
using FactValue = std::variant<std::uint64_t, double, std::string>;

struct Fact {
    std::string name;
    FactValue value;
};

// A result beside the cases' rows, such as the explorer's search for a
// sequence of calls that breaks the contract (the table and TAP show it in
// its own words, explore_report.h): the kept report holds it as a member of
// "sections", JUnit as one more testcase, and --compare as a regression
// where it held and now does not. A section that did not hold fails the run.
struct Section {
    std::string name;
    bool held = true;
    std::vector<Fact> facts;
    // Kept in full, such as the calls of a sequence.
    std::vector<std::string> lines;
};

// A fact's value as its row shows it.
std::string fact_text(const FactValue &value);

// A section's facts as one line: "name value, name value".
std::string facts_line(const Section &section);

// The row of a case from what its child said and how it ended.
Row make_row(const Case &one_case, const ChildRun &run, double timeout);

// A failed read that changed *serial in any case breaks the failed-read
// case's clause, which holds "whatever made it fail"; the row it happened in
// still shows what it saw.
void carry_changed_serials(std::vector<Row> &rows);

// The first line: what a run may do to the library and the key.
void print_warning(std::FILE *out, bool tap, std::size_t cases);

// The table's heading over the cases of `kind`.
void print_heading(std::FILE *out, Kind kind);

// One row, as it comes; `number` counts from 1.
void print_row(std::FILE *out, const Row &row, std::size_t number, bool tap);

// Whether the row fails the run: a contract case that does not hold, where
// it was seen, or a case whose process did not start.
bool fails_run(const Row &row);

} // namespace tqcheck

#include "report.h"

#include "cases.h"
#include "common/quoted.h"
#include "figures.h"
#include "platform.h"
#include "watch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <variant>

namespace tqcheck {
namespace {

// The step the child was in when it ended: the one its last "call",
// "load" or "unload" line names, such as "tq_get_serial (call 3)".
std::string last_step(const ChildRun &run)
{
    std::string step = "its start";
    for (const std::string &line : run.lines) {
        if (line == "load") {
            step = "loading";
        } else if (line == "unload") {
            step = "unloading";
        } else if (line.rfind("call ", 0) == 0) {
            std::istringstream words(line.substr(5));
            std::string number;
            words >> number >> step;
            step += " (call " + number + ")";
        }
    }
    return step;
}

std::string seconds(double value)
{
    std::ostringstream text;
    text << value << " s";
    return text.str();
}

std::string bytes(std::uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The processes named in a row, at most: a library that starts many is
// named by its first few, and the count of the others.
constexpr std::size_t kNamedLeftovers = 4;

std::string leftovers(const Leftovers &left)
{
    std::string text;
    const std::size_t count = left.processes.size();
    if (count > 0)
        text += "; left " + std::to_string(count) + (count == 1 ? " process" : " processes") +
                " running, which tqcheck ended: ";
    for (std::size_t i = 0; i < std::min(count, kNamedLeftovers); ++i)
        text += (i == 0 ? "" : ", ") + left.processes[i];
    if (count > kNamedLeftovers)
        text += ", and " + std::to_string(count - kNamedLeftovers) + " more";
    if (!left.problem.empty())
        text += "; " + left.problem;
    return text;
}

// What the case's process did besides its calls, said after what was seen.
std::string besides(const ChildRun &run)
{
    std::string text;
    if (run.wrote_out > 0)
        text += "; wrote " + bytes(run.wrote_out) + " to standard output";
    if (run.wrote_err > 0)
        text += "; wrote " + bytes(run.wrote_err) + " to standard error";
    return text + leftovers(run.left);
}

Row judged(const Case &one_case, const ChildRun &run, double timeout)
{
    Row row;
    row.of = &one_case;
    if (run.ending == Ending::not_started) {
        row.verdict = "not seen";
        row.seen = "its process did not start: " + run.how;
        row.unstarted = true;
        return row;
    }
    std::string seen;
    for (const std::string &line : run.lines) {
        if (line.rfind("verdict ", 0) == 0)
            row.verdict = line.substr(8) == "not-seen" ? "not seen" : line.substr(8);
        else if (line.rfind("seen ", 0) == 0)
            seen = line.substr(5);
        else if (line.rfind("changed ", 0) == 0 && row.changed.empty())
            row.changed = line.substr(8);
        else if (line.rfind("problem ", 0) == 0)
            row.seen = "loading failed: " + line.substr(8);
        else if (read_report_line(line, row.figures))
            row.timed = true;
    }
    if (!row.seen.empty()) {
        row.verdict = "not seen";
        row.unstarted = true;
        return row;
    }
    const std::string step = last_step(run);
    row.in_loading = step == "loading";
    // What was seen before it, when the process ended in unloading.
    const std::string calls = seen.empty() ? "" : "; before it: " + seen;
    if (run.ending == Ending::hung) {
        row.verdict = "hung";
        row.seen = step + " did not return within " + seconds(timeout) +
                   (step == "unloading" ? calls : "");
        return row;
    }
    if (run.ending == Ending::crashed) {
        row.verdict = "crashed";
        row.seen = run.how + " in " + step + (step == "unloading" ? calls : "");
        return row;
    }
    // A child says its verdict, then unloads the library by ending with
    // status 0.
    if (row.verdict.empty() || run.status != 0) {
        row.verdict = "crashed";
        row.seen = "the process ended with status " + std::to_string(run.status) + " in " + step +
                   (step == "unloading" ? calls : "");
        return row;
    }
    row.seen = seen;
    return row;
}

} // namespace

Row make_row(const Case &one_case, const ChildRun &run, double timeout)
{
    Row row = judged(one_case, run, timeout);
    row.seen += besides(run);
    return row;
}

Row not_run(const Case &one_case, const Row &in)
{
    Row row;
    row.of = &one_case;
    row.verdict = "not run";
    row.seen = "loading the library " + std::string(in.verdict == "hung" ? "hung" : "crashed") +
               " in " + in.of->name;
    row.unstarted = true;
    return row;
}

void carry_changed_serials(std::vector<Row> &rows)
{
    Row *failed_read = nullptr;
    const Row *changed = nullptr;
    for (Row &row : rows) {
        if (std::strcmp(row.of->name, "failed-read") == 0)
            failed_read = &row;
        else if (changed == nullptr && !row.changed.empty())
            changed = &row;
    }
    if (failed_read == nullptr || changed == nullptr ||
        (failed_read->verdict != "holds" && failed_read->verdict != "not seen"))
        return;
    failed_read->verdict = "breaks";
    failed_read->seen = "in " + std::string(changed->of->name) + ", " + changed->changed +
                        "; here: " + failed_read->seen;
}

void print_warning(std::FILE *out, bool tap, std::size_t cases)
{
    std::fprintf(out,
                 "%stqcheck calls the key library as a careless caller would: a misuse case "
                 "may crash or hang it, or leave a key locked\n",
                 tap ? "# " : "");
    if (tap)
        std::fprintf(out, "1..%zu\n", cases);
}

void print_heading(std::FILE *out, Kind kind)
{
    const bool misuse = kind == Kind::misuse;
    std::fprintf(out, "%-18s %-9s %s\n", misuse ? "misuse case" : "contract case", "verdict",
                 misuse ? "seen (a misuse case informs, and never fails the run)" : "seen");
}

std::string fact_text(const FactValue &value)
{
    if (const auto *count = std::get_if<std::uint64_t>(&value))
        return std::to_string(*count);
    if (const auto *figure = std::get_if<double>(&value)) {
        std::ostringstream text;
        text << *figure;
        return text.str();
    }
    return std::get<std::string>(value);
}

std::string facts_line(const Section &section)
{
    std::string line;
    for (const Fact &fact : section.facts)
        line += (line.empty() ? "" : ", ") + fact.name + " " + fact_text(fact.value);
    return line;
}

bool fails_run(const Row &row)
{
    return row.unstarted ||
           (row.of->kind == Kind::contract && row.verdict != "holds" && row.verdict != "not seen");
}

void print_row(std::FILE *out, const Row &row, std::size_t number, bool tap)
{
    const bool misuse = row.of->kind == Kind::misuse;
    if (tap) {
        const char *name = row.of->name;
        const char *kind = misuse ? "misuse " : "";
        if (row.verdict == "not seen")
            std::fprintf(out, "ok %zu - %s%s # SKIP not seen: %s\n", number, kind, name,
                         row.seen.c_str());
        else if (row.verdict == "holds")
            std::fprintf(out, "ok %zu - %s%s: holds: %s\n", number, kind, name, row.seen.c_str());
        else
            std::fprintf(out, "not ok %zu - %s%s: %s: %s%s\n", number, kind, name,
                         row.verdict.c_str(), row.seen.c_str(),
                         misuse ? " # TODO a misuse case informs, and never fails the run" : "");
        return;
    }
    std::fprintf(out, "%-18s %-9s %s\n", row.of->name, row.verdict.c_str(), row.seen.c_str());
}

} // namespace tqcheck

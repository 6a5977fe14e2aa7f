#include "report.h"

#include <cstdio>
#include <sstream>

namespace tqcheck {
namespace {

// The call the child was in when it ended: the one its last "call" line
// names, such as "tq_get_serial (call 3)".
std::string last_call(const ChildRun &run)
{
    std::string call = "its first call";
    for (const std::string &line : run.lines) {
        if (line.rfind("call ", 0) != 0)
            continue;
        std::istringstream words(line.substr(5));
        std::string number;
        words >> number >> call;
        call += " (call " + number + ")";
    }
    return call;
}

std::string seconds(double value)
{
    std::ostringstream text;
    text << value << " s";
    return text.str();
}

} // namespace

Row make_row(const Case &one_case, const ChildRun &run, double timeout)
{
    Row row;
    row.of = &one_case;
    if (run.ending == Ending::not_started) {
        row.verdict = "not seen";
        row.seen = "its process did not start: " + run.how;
        row.unstarted = true;
        return row;
    }
    if (run.ending == Ending::hung) {
        row.verdict = "hung";
        row.seen = last_call(run) + " did not return within " + seconds(timeout);
        return row;
    }
    if (run.ending == Ending::crashed) {
        row.verdict = "crashed";
        row.seen = run.how + " in " + last_call(run);
        return row;
    }
    for (const std::string &line : run.lines) {
        if (line.rfind("verdict ", 0) == 0)
            row.verdict = line.substr(8) == "not-seen" ? "not seen" : line.substr(8);
        else if (line.rfind("seen ", 0) == 0)
            row.seen = line.substr(5);
        else if (read_report_line(line, row.figures))
            row.timed = true;
    }
    // A child says its verdict last, and then ends with status 0 at once.
    if (row.verdict.empty()) {
        row.verdict = "crashed";
        row.seen =
            "the process ended with status " + std::to_string(run.status) + " in " + last_call(run);
    }
    return row;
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

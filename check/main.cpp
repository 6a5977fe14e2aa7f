// tqcheck: checks a key library against the contract of tqcore/tqcore.h,
// each case in a process of its own, and times its calls. The parent never
// loads the library: a first process of tqcheck loads it and names it, and
// each case runs in one more.
#include "board.h"
#include "cases.h"
#include "common/quoted.h"
#include "explore.h"
#include "explore_report.h"
#include "figures.h"
#include "files.h"
#include "junit.h"
#include "keep.h"
#include "model.h"
#include "options.h"
#include "platform.h"
#include "report.h"
#include "sequence_file.h"
#include "session.h"
#include "spy/loader.h"
#include "watch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tqcheck;

int usage_error(const std::string &problem)
{
    std::fprintf(stderr, "tqcheck: %s\n%s\n", problem.c_str(), kUsage);
    return 2;
}

// The child's side: loads the library as its first step, then runs its case
// (the first child names the library instead), and unloads it as a program
// that linked it does, by ending.
int be_child(const Options &options)
{
    Board *board = open_board(options.board);
    if (board == nullptr) {
        std::fprintf(stderr, "tqcheck: %s: not a board\n", kBoardOption);
        return 1;
    }
    use_board(board);
    tqspy::KeyCalls calls{};
    std::string loaded;
    std::string problem;
    say("load");
    const Clock::time_point start = Clock::now();
    step_starts();
    const bool ok = options.library.empty()
                        ? tqspy::load_installed_key_library(calls, loaded, problem)
                        : tqspy::load_key_library(options.library.c_str(), calls, loaded, problem);
    step_ends();
    const std::int64_t took = nanoseconds(Clock::now() - start);
    if (!ok) {
        say("problem " + problem);
        std::_Exit(0);
    }
    say("loaded " + std::to_string(took));
    say("library " + loaded);
    Sequence sequence;
    if (options.child_case >= 0)
        run_case(calls, cases()[static_cast<std::size_t>(options.child_case)], options.reads);
    else if (from_short_form(options.child_sequence, sequence))
        run_sequence(calls, sequence);
    say("unload");
    step_starts();
    std::exit(0);
}

// The shortest bound that a case can start and end in: thrice the longest
// step the first child took, which did no call, in whole milliseconds.
double shortest_bound(double longest_step)
{
    return std::ceil(longest_step * 3 * 1000) / 1000;
}

std::string seconds(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// What the first child found: the library's path and the longest its
// loading or unloading took, or the one line that says why there is none;
// `unprepared`, tqcheck itself could not make what a process needs.
struct Found {
    std::string library;
    double longest_step = 0;
    std::string problem;
    bool unprepared = false;
};

// The first child's loading may take longer than the bound, so that the
// bound can be refused as too short, up to this long.
constexpr double kFirstLoadingBound = 2;

Found find_library(const Options &options, Setup setup)
{
    std::vector<std::string> args = {"--reads", "1"};
    if (!options.library.empty())
        args.insert(args.end(), {"--library", options.library});
    setup.timeout = std::max(setup.timeout, kFirstLoadingBound);
    const ChildRun run = run_child(setup, args);
    Found found;
    if (run.ending == Ending::unprepared) {
        found.problem = run.how;
        found.unprepared = true;
        return found;
    }
    for (const std::string &line : run.lines) {
        if (line.rfind("problem ", 0) == 0)
            found.problem = line.substr(8);
        else if (line.rfind("library ", 0) == 0)
            found.library = line.substr(8);
        else if (line.rfind("loaded ", 0) == 0)
            found.longest_step = std::strtod(line.c_str() + 7, nullptr) / 1e9;
    }
    found.longest_step = std::max(found.longest_step, run.longest_step);
    if (!found.problem.empty() || !found.library.empty())
        return found;
    if (run.ending == Ending::not_started) {
        found.problem = "cannot load the key library: its process did not start: " + run.how;
        return found;
    }
    // Ended before it came to the library: tqcheck itself cannot run there.
    if (run.lines.empty()) {
        found.problem =
            "cannot load the key library: its process of tqcheck ended before "
            "loading it, " +
            (run.ending == Ending::crashed ? "by " + run.how
                                           : "with status " + std::to_string(run.status));
        // The status of a program that could not be run, as an emulated
        // tqcheck's own program is when started without its emulator.
        if (run.ending != Ending::crashed && run.status == 127 && options.emulator.empty())
            found.problem += ": where tqcheck runs under an emulator, name it with --emulator";
        return found;
    }
    // Its loading crashed or hung, as it would in every case: said once,
    // and no case runs. A sequence run alone says it in its own words.
    if (!options.library.empty() && !options.sequence.empty()) {
        found.library = options.library;
        return found;
    }
    const std::string how =
        run.ending == Ending::hung      ? "did not return within " + seconds(setup.timeout) + " s"
        : run.ending == Ending::crashed ? "ended by " + run.how
                                        : "ended with status " + std::to_string(run.status);
    found.problem = options.library.empty()
                        ? "cannot load libtqcfg: loading the one the system's loader picks " + how
                        : "cannot load " + common::quoted(options.library) + ": loading it " + how;
    return found;
}

// tqcheck itself cannot run a case (no memory for its board, no files for
// its output): one line, and status 2.
int cannot_run(const std::string &problem)
{
    std::fprintf(stderr, "tqcheck: %s\n", common::one_line(problem).c_str());
    return 2;
}

// What --compare needs before the run: the old run.
struct Keeping {
    bool comparing = false;
    Kept old;
};

// Writes `bytes` to the new file `path` of `option`, whole or not at all:
// under a temporary name, renamed into place at the end. Interrupted
// meanwhile, it ends with nothing made, as the signal would have ended it.
bool keep_file(const char *option, const std::string &path, const std::string &bytes)
{
    std::string temporary;
    std::string problem;
    const char *doing = "cannot write it";
    bool kept = write_temporary(path, bytes, temporary, problem);
    if (interrupted()) {
        if (kept)
            remove_file(temporary);
        end_as_interrupted();
    }
    if (kept) {
        doing = "cannot put it in place";
        kept = place_temporary(temporary, path, problem);
    }
    if (!kept)
        std::fprintf(stderr, "tqcheck: %s: %s: %s: %s\n", option, common::quoted(path).c_str(),
                     doing, problem.c_str());
    return kept;
}

// Keeps the sequence that broke a clause in the file that --explore-out
// names, which must not be there yet; a run that held keeps none.
bool keep_sequence(const Options &options, const ExploreResult &explored)
{
    if (options.explore_out.empty() || explored.sequence.empty())
        return true;
    const std::string text = sequence_file_text(
        explored.sequence, explored.gave,
        std::string(explored.verdict == ExploreResult::Verdict::flaky ? "broke once, flaky: "
                                                                      : "breaks: ") +
            clause_text(explored.clause));
    return keep_file("--explore-out", options.explore_out, text);
}

// Runs the sequence of the file --sequence names, once, and shows it.
int run_sequence_file(const Options &options, const Sequence &sequence, const std::string &library,
                      const Setup &setup)
{
    const SequenceRun run = run_once(setup, options.timeout, library, sequence);
    if (!run.problem.empty()) {
        std::fprintf(stderr, "tqcheck: --sequence: %s\n", common::one_line(run.problem).c_str());
        return 1;
    }
    const std::string calls =
        std::to_string(run.lines.size()) + (run.lines.size() == 1 ? " call" : " calls");
    const std::string verdict = run.clause == Clause::none
                                    ? std::string("holds")
                                    : std::string("breaks: ") + clause_text(run.clause);
    const std::string heading =
        "sequence " + common::quoted(options.sequence) + " (" + calls + ") " + verdict;
    // As TAP, one test: the sequence, its calls as comments.
    if (options.tap)
        std::printf("1..1\n%s 1 - %s\n", run.clause == Clause::none ? "ok" : "not ok",
                    heading.c_str());
    print_sequence(stdout, heading, run.lines, run.outside, options.tap);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "tqcheck: cannot write the report: %s\n", std::strerror(errno));
        return 1;
    }
    return run.clause == Clause::none ? 0 : 1;
}

int check(const Options &options, const std::string &library, const Setup &setup,
          const Keeping &keeping)
{
    const Clock::time_point began = Clock::now();
    const std::vector<Case> &table = cases();
    print_warning(stdout, options.tap, table.size() + (options.explore != 0 ? 1 : 0));
    std::vector<Row> rows;
    rows.reserve(table.size());
    std::size_t printed = 0;
    const auto print_ready = [&](bool all) {
        for (; printed < rows.size(); ++printed) {
            // The failed-read row waits for every case: a failed read in
            // any of them may break its clause.
            if (!all && std::strcmp(rows[printed].of->name, "failed-read") == 0)
                return;
            if (!options.tap && (printed == 0 || table[printed].kind != table[printed - 1].kind))
                print_heading(stdout, table[printed].kind);
            print_row(stdout, rows[printed], printed + 1, options.tap);
        }
        std::fflush(stdout);
    };
    // The case whose loading hung or crashed, once one did: the cases
    // after it are not run, which would only pay for the same again.
    std::size_t stopped = table.size();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::vector<std::string> args = {"--library",  library,
                                               "--reads",    std::to_string(options.reads),
                                               kChildOption, std::to_string(i)};
        if (stopped != table.size()) {
            rows.push_back(not_run(table[i], rows[stopped]));
        } else {
            const Clock::time_point started = Clock::now();
            const ChildRun run = run_child(setup, args);
            if (run.ending == Ending::unprepared)
                return cannot_run(run.how);
            rows.push_back(make_row(table[i], run, options.timeout));
            rows.back().seconds = std::chrono::duration<double>(Clock::now() - started).count();
            if (rows.back().in_loading)
                stopped = i;
        }
        if (i + 1 == table.size())
            carry_changed_serials(rows);
        print_ready(i + 1 == table.size());
    }
    bool failed = false;
    const Row *timed = nullptr;
    for (const Row &row : rows) {
        failed = failed || fails_run(row);
        if (row.timed)
            timed = &row;
    }
    if (timed != nullptr) {
        std::fprintf(stdout, options.tap ? "#\n" : "\n");
        print_figures(stdout, timed->figures, clock_name(), !options.tap && is_terminal(stdout),
                      options.tap);
    }
    std::vector<Section> sections;
    if (options.explore != 0) {
        std::fflush(stdout);
        const ExploreResult explored = explore(setup, options.timeout, library, options.explore,
                                               options.seeded ? options.seed : drawn_seed());
        print_explore(stdout, explored, table.size() + 1, options.tap);
        failed = failed || explore_fails_run(explored);
        sections.push_back(explore_section(explored));
        if (!keep_sequence(options, explored))
            return 1;
    }
    bool written = true;
    if (!options.json.empty() || keeping.comparing) {
        // The reads case once more, for the spread of its figures between
        // two runs.
        Row again;
        if (timed != nullptr) {
            const auto index = static_cast<std::size_t>(timed - rows.data());
            const ChildRun run =
                run_child(setup, {"--library", library, "--reads", std::to_string(options.reads),
                                  kChildOption, std::to_string(index)});
            if (run.ending == Ending::unprepared)
                return cannot_run(run.how);
            again = make_row(table[index], run, options.timeout);
        }
        const Kept kept = kept_run(library, options.reads, rows, sections,
                                   timed == nullptr ? nullptr : &timed->figures,
                                   again.timed ? &again.figures : nullptr);
        if (keeping.comparing &&
            compare(stdout, keeping.old, kept, common::quoted(options.compare), options.tap))
            failed = true;
        if (!options.json.empty())
            written = keep_file("--json", options.json, kept_json(kept));
    }
    if (!options.junit.empty()) {
        const double took = std::chrono::duration<double>(Clock::now() - began).count();
        written = keep_file("--junit", options.junit, junit_xml(rows, sections, library, took)) &&
                  written;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "tqcheck: cannot write the report: %s\n", std::strerror(errno));
        return 1;
    }
    return failed || !written ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> words = command_line(argc, argv);
    std::vector<char *> arguments;
    std::transform(words.begin(), words.end(), std::back_inserter(arguments),
                   // cppcheck-suppress constParameterReference ; argv's words are char *
                   [](std::string &word) { return word.data(); });
    arguments.push_back(nullptr);
    argc = static_cast<int>(words.size());
    argv = arguments.data();
    Options options;
    std::string problem;
    if (!parse_options(argc, argv, options, problem))
        return usage_error(problem);
    if (options.help) {
        std::printf("%s\n", kUsage);
        return 0;
    }
    if (options.child_case >= 0 || !options.board.empty() || !options.child_sequence.empty()) {
        Sequence sequence;
        if (!options.child_sequence.empty() && (options.board.empty() || options.child_case >= 0 ||
                                                !from_short_form(options.child_sequence, sequence)))
            return usage_error(std::string(kSequenceChildOption) + " needs " + kBoardOption +
                               " and a sequence, which only tqcheck gives");
        if (options.board.empty() ||
            static_cast<std::size_t>(options.child_case + 1) > cases().size())
            return usage_error(std::string(kChildOption) + " needs " + kBoardOption +
                               " and a case, which only tqcheck gives");
        return be_child(options);
    }
    if (std::getenv(kChildMark) != nullptr) {
        std::fprintf(stderr,
                     "tqcheck: %s is set: a process that tqcheck started starts no "
                     "cases of its own\n",
                     kChildMark);
        return 2;
    }
    Sequence sequence;
    if (!options.sequence.empty()) {
        std::string text;
        const std::string name = common::quoted(options.sequence);
        if (!read_whole_file(options.sequence, text)) {
            std::fprintf(stderr, "tqcheck: --sequence: %s: cannot read it: %s\n", name.c_str(),
                         std::strerror(errno));
            return 2;
        }
        if (!parse_sequence(text, sequence, problem)) {
            std::fprintf(stderr, "tqcheck: --sequence: %s: %s\n", name.c_str(),
                         common::one_line(problem).c_str());
            return 2;
        }
    }
    mark_children();
    if (!remember_own_program(argc > 0 ? argv[0] : nullptr, problem)) {
        std::fprintf(stderr, "tqcheck: %s\n", problem.c_str());
        return 1;
    }
    if (!options.emulator.empty() && !start_through(options.emulator, problem))
        return usage_error("--emulator: " + common::quoted(options.emulator) + ": " + problem);
    watch_interruptions();
    Setup setup;
    setup.timeout = options.timeout;
    setup.progress = is_terminal(stderr);
    const Found found = find_library(options, setup);
    if (found.unprepared)
        return cannot_run(found.problem);
    if (!found.problem.empty()) {
        std::fprintf(stderr, "tqcheck: %s%s\n", common::one_line(found.problem).c_str(),
                     options.library.empty() ? ": name the key library with --library FILE" : "");
        return 1;
    }
    if (options.timeout < shortest_bound(found.longest_step))
        return usage_error("--timeout: " + common::quoted(options.timeout_text) +
                           ": too short to load and unload the key library, which took " +
                           seconds(found.longest_step) + " s here: the shortest that works is " +
                           seconds(shortest_bound(found.longest_step)));
    if (!sequence.empty()) {
        if (options.library.empty())
            std::fprintf(stderr, "tqcheck: checking %s\n", common::one_line(found.library).c_str());
        return run_sequence_file(options, sequence, found.library, setup);
    }
    Keeping keeping;
    if (!options.compare.empty()) {
        const std::string name = common::quoted(options.compare);
        if (!read_kept(options.compare, keeping.old, problem)) {
            std::fprintf(stderr, "tqcheck: --compare: %s: %s\n", name.c_str(),
                         common::one_line(problem).c_str());
            return 2;
        }
        if (keeping.old.platform != platform_name())
            return usage_error("--compare: " + name + ": a report of " +
                               common::quoted(keeping.old.platform) + ", where this is " +
                               common::quoted(platform_name()));
        keeping.comparing = true;
    }
    // A name already taken refuses the run before it starts, so that no run
    // is lost to it.
    for (const auto &[option, path] :
         {std::pair{"--json", &options.json}, std::pair{"--junit", &options.junit},
          std::pair{"--explore-out", &options.explore_out}}) {
        if (!path->empty() && !can_make(*path, problem)) {
            std::fprintf(stderr, "tqcheck: %s: %s: cannot make it: %s\n", option,
                         common::quoted(*path).c_str(), problem.c_str());
            return 1;
        }
    }
    if (options.library.empty())
        std::fprintf(stderr, "tqcheck: checking %s\n", common::one_line(found.library).c_str());
    return check(options, found.library, setup, keeping);
}

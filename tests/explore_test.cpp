// tqcheck --explore end to end: the fixture's bugs that only longer
// sequences show, each found and shrunk to its shortest at several seeds;
// the clean fixture and the software key holding; a seed that repeats; a
// kept sequence run again; a flaky break; a hang; bad options and files.
//
// Settings, besides those of every end-to-end test (TQ_TEST_PROGRAM is
// tqcheck): TQ_TEST_EXPLORE_FIXTURE (explore_fixture_key.c's library) and
// TQ_TEST_KEY (the software key's file). It is not run under an emulator,
// where its sequences take many minutes.
#include "process.h"
#include "tqcheck_usage.h"

#include <cstddef>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tqtest::Invocation;
using tqtest::Outcome;
using tqtest::ScratchDir;
using tqtest::setting;
using tqtest::without_cr;

const std::string kFixture = setting("TQ_TEST_EXPLORE_FIXTURE");
const std::string kKey = setting("TQ_TEST_KEY");
const bool kWindows = fs::path(kKey).extension() == ".dll";
// Wine starts a process in tens of milliseconds: fewer sequences there.
const std::string kMany = kWindows ? "30" : "200";

using Env = std::vector<std::pair<std::string, std::string>>;

struct Ran {
    Outcome outcome;
    std::vector<std::string> lines;
};

Ran tqcheck(std::vector<std::string> args, Env env = {})
{
    ScratchDir dir;
    Invocation invocation;
    invocation.args = std::move(args);
    invocation.env = std::move(env);
    Ran run;
    run.outcome = tqtest::run_program(invocation, dir);
    run.outcome.out = without_cr(run.outcome.out);
    run.outcome.err = without_cr(run.outcome.err);
    std::istringstream out(run.outcome.out);
    for (std::string line; std::getline(out, line);)
        run.lines.push_back(line);
    return run;
}

std::string shown(const Ran &run)
{
    return run.outcome.out + "standard error:\n" + run.outcome.err;
}

Ran explore_bug(const std::string &bug, const std::string &seed, std::vector<std::string> more = {})
{
    std::vector<std::string> args = {"--library", kFixture, "--timeout", "2",
                                     "--explore", kMany,    "--seed",    seed};
    args.insert(args.end(), more.begin(), more.end());
    return tqcheck(args, {{"EXPLORE_FIXTURE_BUG", bug}});
}

// The lines from the one that starts with `heading` up to the blank line
// after it, numbered lines only; empty when there is none.
std::vector<std::string> listing(const Ran &run, const std::string &heading)
{
    std::vector<std::string> out;
    bool in = false;
    for (const std::string &line : run.lines) {
        if (!in && line.rfind(heading, 0) == 0) {
            in = true;
            continue;
        }
        if (in && (line.empty() || line == "#"))
            break;
        if (in)
            out.push_back(line);
    }
    return out;
}

std::string line_starting(const Ran &run, const std::string &start)
{
    const auto line = std::find_if(run.lines.begin(), run.lines.end(), [&](const std::string &one) {
        return one.rfind(start, 0) == 0;
    });
    return line == run.lines.end() ? "" : *line;
}

struct Bug {
    const char *name;
    const char *clause;
    std::size_t shortest;
    const char *last;
};

const Bug kBugs[] = {
    {"slot-leak", "a closed key opens again", 6, "  6. tq_open_first_key() -> NULL"},
    {"third-cycle", "a key gives the same serial at each successful read, in every tq_init cycle",
     9, "  9. tq_get_serial(key 1) -> 1 serial=4343"},
    {"reopen-read", "a failed read leaves *serial as it was", 8,
     "  8. tq_get_serial(key 1) -> 0, and *serial changed from 2779096485 to 0"},
    {"close-after-two", "each call the contract defines returns", 5,
     "  5. tq_close_key(key 1) -> crashed: SIGSEGV"},
};

// Each bug hides from the cases, and the explorer finds it at each seed,
// shrunk to its shortest.
TEST(ExploreTest, EachBugIsFoundAndShrunkToItsShortest)
{
    for (const Bug &bug : kBugs)
        for (const char *seed : {"1", "2", "3"}) {
            SCOPED_TRACE(std::string(bug.name) + " at seed " + seed);
            const Ran run = explore_bug(bug.name, seed);
            EXPECT_EQ(run.outcome.status, 1) << shown(run);
            for (const char *contract_case :
                 {"init-again", "release-open-key", "reads", "failed-read", "close-ends-handle"}) {
                const std::string row = line_starting(run, std::string(contract_case) + " ");
                EXPECT_TRUE(row.find(" holds ") == 18 || row.find(" not seen ") == 18)
                    << contract_case << "\n"
                    << shown(run);
            }
            const std::string heading = "shortest sequence (" + std::to_string(bug.shortest) +
                                        " calls) that breaks: " + bug.clause;
            EXPECT_NE(line_starting(run, heading), "") << shown(run);
            const std::vector<std::string> lines = listing(run, heading);
            ASSERT_EQ(lines.size(), bug.shortest) << shown(run);
            EXPECT_EQ(lines.front(), "  1. tq_init() -> 1");
            std::string last = bug.last;
            // Windows names the exception.
            if (kWindows && last.find("SIGSEGV") != std::string::npos)
                last.replace(last.find("SIGSEGV"), 7, "exception 0xc0000005 (access violation)");
            EXPECT_EQ(lines.back(), last) << shown(run);
            EXPECT_NE(line_starting(run, "explore: breaks: sequence ")
                          .find(" of " + kMany + " from seed " + seed + " broke a clause: "),
                      std::string::npos)
                << shown(run);
        }
}

// The clean fixture and the software key, scripted or not, hold.
TEST(ExploreTest, KeepersHoldAtEverySeed)
{
    const std::vector<std::pair<std::string, Env>> keepers = {
        {kFixture, {}},
        {kKey, {}},
        {kKey, {{"TQCFG_SCRIPT", "reads=2x7"}}},
        {kKey, {{"TQCFG_SCRIPT", "reads=none fail=close"}}},
        {kKey, {{"TQCFG_SCRIPT", "fail=init"}}},
    };
    for (const auto &[library, env] : keepers)
        for (const char *seed : {"1", "5", "9"}) {
            SCOPED_TRACE(library + " at seed " + seed);
            const Ran run =
                tqcheck({"--library", library, "--explore", kMany, "--seed", seed}, env);
            EXPECT_EQ(run.outcome.status, 0) << shown(run);
            EXPECT_EQ(line_starting(run, "explore: holds: ")
                          .rfind("explore: holds: " + kMany + " sequences from seed " +
                                     std::string(seed) + " held every clause: ",
                                 0),
                      0U)
                << shown(run);
        }
}

// The explorer's line but its rate, which moves from run to run.
std::string without_rate(const Ran &run)
{
    std::string text;
    for (const std::string &line : run.lines)
        if (line.rfind("explore: ", 0) != 0)
            text += line + "\n";
        else
            text += line.substr(0, line.rfind(", ", line.find(" sequences/s"))) + "\n";
    const std::size_t figures = text.find("\ntimes by ");
    return figures == std::string::npos ? text : text.substr(text.find("\nexplore: "));
}

// A seed gives the same sequences, on every platform: these figures and
// this shortest sequence are Linux's and Windows's alike.
TEST(ExploreTest, ASeedRepeats)
{
    const Ran first = explore_bug("slot-leak", "1");
    const Ran again = explore_bug("slot-leak", "1");
    EXPECT_EQ(without_rate(first), without_rate(again));
    EXPECT_NE(line_starting(first, "explore: breaks: sequence 5 of " + kMany +
                                       " from seed 1 broke a clause: 118 calls, "),
              "")
        << shown(first);
    // Without --seed, the seed is drawn and shown, and repeats the run.
    const Ran drawn = tqcheck({"--library", kFixture, "--explore", kMany},
                              {{"EXPLORE_FIXTURE_BUG", "third-cycle"}});
    const std::string line = line_starting(drawn, "explore: breaks: sequence ");
    const std::size_t at = line.find(" from seed ");
    ASSERT_NE(at, std::string::npos) << shown(drawn);
    const std::string seed = line.substr(at + 11, line.find(' ', at + 11) - at - 11);
    EXPECT_EQ(without_rate(explore_bug("third-cycle", seed)), without_rate(drawn));
}

// The shortest sequence kept with --explore-out runs again with
// --sequence: it breaks the same clause on the buggy library, and holds on
// the clean one.
TEST(ExploreTest, KeptSequenceRunsAgain)
{
    ScratchDir dir;
    const std::string kept = (fs::path(dir.path()) / "kept.seq").string();
    const Ran run = explore_bug("slot-leak", "2", {"--explore-out", kept});
    ASSERT_EQ(run.outcome.status, 1) << shown(run);
    std::ifstream file(kept);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(without_cr(text.str()), "# breaks: a closed key opens again\n"
                                      "# one call a line, run by tqcheck --sequence FILE\n"
                                      "tq_init()                     # -> 1\n"
                                      "key 1 = tq_open_first_key()   # -> key 1\n"
                                      "tq_close_key(key 1)           # -> 1\n"
                                      "key 1 = tq_open_first_key()   # -> key 1\n"
                                      "tq_close_key(key 1)           # -> 1\n"
                                      "key 1 = tq_open_first_key()   # -> NULL\n");
    const Ran again = tqcheck({"--library", kFixture, "--sequence", kept},
                              {{"EXPLORE_FIXTURE_BUG", "slot-leak"}});
    EXPECT_EQ(again.outcome.status, 1) << shown(again);
    const std::string heading =
        "sequence '" + kept + "' (6 calls) breaks: a closed key opens again";
    EXPECT_EQ(again.lines.at(0), heading) << shown(again);
    EXPECT_EQ(listing(again, heading),
              listing(run, "shortest sequence (6 calls) that breaks: a closed key opens again"));
    const Ran clean = tqcheck({"--library", kFixture, "--sequence", kept});
    EXPECT_EQ(clean.outcome.status, 0) << shown(clean);
    EXPECT_EQ(clean.lines.at(0), "sequence '" + kept + "' (6 calls) holds") << shown(clean);
    EXPECT_EQ(clean.lines.at(6), "  6. tq_open_first_key() -> key 1") << shown(clean);
    // A file there already is never written over; a run that held keeps
    // none.
    const Ran taken = explore_bug("slot-leak", "2", {"--explore-out", kept});
    EXPECT_EQ(taken.outcome.status, 1);
    EXPECT_EQ(
        taken.outcome.err.rfind("tqcheck: --explore-out: '" + kept + "': cannot make it: ", 0), 0U)
        << shown(taken);
    const std::string none = (fs::path(dir.path()) / "none.seq").string();
    EXPECT_EQ(explore_bug("", "2", {"--explore-out", none}).outcome.status, 0);
    EXPECT_FALSE(fs::exists(none));
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The explorer's result is kept in the report as a section, with its seed
// whole, and in JUnit as a testcase; --compare takes an explore that held
// and now breaks for a regression.
TEST(ExploreTest, KeptComparedAndInJunit)
{
    ScratchDir dir;
    const std::string kept = (fs::path(dir.path()) / "held.json").string();
    const std::string junit = (fs::path(dir.path()) / "run.xml").string();
    const Ran held = explore_bug("", "18446744073709551615", {"--json", kept});
    ASSERT_EQ(held.outcome.status, 0) << shown(held);
    const std::string json = file_text(kept);
    EXPECT_NE(json.find(R"("name": "explore")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("held": true)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("seed": "18446744073709551615")"), std::string::npos) << json;
    // As many sequences run as were asked for, and no more.
    EXPECT_NE(json.find("\"sequences\": " + kMany + ",\n        \"run\": " + kMany + ","),
              std::string::npos)
        << json;

    const Ran broke = explore_bug("slot-leak", "1", {"--compare", kept, "--junit", junit});
    EXPECT_EQ(broke.outcome.status, 1) << shown(broke);
    EXPECT_NE(std::find(broke.lines.begin(), broke.lines.end(), "  explore: breaks, was holds"),
              broke.lines.end())
        << shown(broke);
    const std::string xml = file_text(junit);
    const std::size_t at = xml.find(R"(<testcase classname="tqcheck" name="explore">)");
    ASSERT_NE(at, std::string::npos) << xml;
    EXPECT_EQ(xml.find(R"(<failure type="breaks")", at), xml.find("<failure", at)) << xml;
    EXPECT_NE(xml.find("shortest sequence (6 calls) that breaks: a closed key opens again\n1. "
                       "tq_init() -&gt; 1",
                       at),
              std::string::npos)
        << xml;

    // The same run again, compared with a report of a run that broke: no
    // regression in the explorer.
    const std::string broken = (fs::path(dir.path()) / "broke.json").string();
    ASSERT_EQ(explore_bug("slot-leak", "1", {"--json", broken}).outcome.status, 1);
    const Ran again = explore_bug("", "1", {"--compare", broken});
    EXPECT_NE(std::find(again.lines.begin(), again.lines.end(), "  explore: holds, was breaks"),
              again.lines.end())
        << shown(again);
    EXPECT_EQ(again.outcome.status, 0) << shown(again);

    // Compared with a report whose explorer held too: no change to name.
    const Ran same = explore_bug("", "1", {"--compare", kept});
    EXPECT_EQ(same.outcome.status, 0) << shown(same);
    EXPECT_EQ(
        std::find_if(same.lines.begin(), same.lines.end(),
                     [](const std::string &line) { return line.rfind("  explore:", 0) == 0; }),
        same.lines.end())
        << shown(same);
}

// A break that does not come again is flaky, shown with its sequence; a
// hang in a call breaks the contract, each within the bound.
TEST(ExploreTest, FlakyAndHung)
{
    ScratchDir dir;
    const std::string mark = (fs::path(dir.path()) / "mark").string();
    const std::string kept = (fs::path(dir.path()) / "flaky.seq").string();
    const Ran flaky =
        tqcheck({"--library", kFixture, "--explore", "20", "--seed", "4", "--explore-out", kept},
                {{"EXPLORE_FIXTURE_BUG", "once"}, {"EXPLORE_FIXTURE_MARK", mark}});
    EXPECT_EQ(flaky.outcome.status, 1) << shown(flaky);
    EXPECT_NE(line_starting(flaky, "explore: flaky: sequence ")
                  .find(" broke a clause once, and "
                        "held when run again: "),
              std::string::npos)
        << shown(flaky);
    const std::string heading = line_starting(flaky, "flaky sequence (");
    EXPECT_EQ(heading.substr(heading.find(" calls) ") + 1),
              "calls) that broke once: a key gives the same serial at each successful read, in "
              "every tq_init cycle")
        << shown(flaky);
    const std::vector<std::string> lines = listing(flaky, heading);
    ASSERT_FALSE(lines.empty()) << shown(flaky);
    EXPECT_EQ(lines.back().substr(lines.back().find(". ")),
              ". tq_get_serial(key 1) -> 1 serial=4343");
    // The kept sequence is the one shown, up to the call that broke (past
    // the tenth here): no call more or less.
    std::ifstream kept_file(kept);
    std::vector<std::string> calls;
    for (std::string line; std::getline(kept_file, line);)
        if (line.rfind('#', 0) != 0)
            calls.push_back(without_cr(line));
    EXPECT_EQ(calls.size(), lines.size()) << shown(flaky);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().rfind("tq_get_serial(key 1) ", 0), 0U) << calls.back();

    const std::string file = (fs::path(dir.path()) / "five.seq").string();
    std::ofstream(file) << "tq_init()\nkey 1 = tq_open_first_key()\n"
                        << "tq_get_serial(key 1)\ntq_get_serial(key 1)\ntq_get_serial(key 1)\n"
                        << "tq_get_serial(key 1)\ntq_get_serial(key 1)\ntq_release()\n";
    const Ran hung = tqcheck({"--library", kFixture, "--timeout", "0.5", "--sequence", file},
                             {{"EXPLORE_FIXTURE_BUG", "fifth-read-hang"}});
    EXPECT_EQ(hung.outcome.status, 1) << shown(hung);
    EXPECT_EQ(hung.lines.at(0), "sequence '" + file +
                                    "' (7 calls) breaks: each call the contract defines returns "
                                    "within the bound")
        << shown(hung);
    EXPECT_EQ(hung.lines.at(7), "  7. tq_get_serial(key 1) -> did not return within 0.5 s");
}

// What a sequence's process did outside what its calls gave: ended in a
// call, by itself, before its verdict; crashed in unloading, after its
// last call, or in loading, before its first.
TEST(ExploreTest, EndsOutsideTheResults)
{
    ScratchDir dir;
    const std::string file = (fs::path(dir.path()) / "read.seq").string();
    std::ofstream(file) << "tq_init()\nkey 1 = tq_open_first_key()\ntq_get_serial(key 1)\n"
                        << "tq_release()\n";
    const Ran exits = tqcheck({"--library", kFixture, "--sequence", file},
                              {{"EXPLORE_FIXTURE_BUG", "read-exits"}});
    EXPECT_EQ(exits.outcome.status, 1) << shown(exits);
    EXPECT_EQ(
        exits.lines,
        (std::vector<std::string>{
            "sequence '" + file + "' (3 calls) breaks: each call the contract defines returns",
            "  1. tq_init() -> 1", "  2. tq_open_first_key() -> key 1",
            "  3. tq_get_serial(key 1) -> crashed: ended before its verdict", ""}));
    // Windows runs a DLL's destructors in DLL_PROCESS_DETACH, where a fault
    // ends the process by another way.
    if (kWindows)
        return;
    const Ran unloads = tqcheck({"--library", kFixture, "--sequence", file},
                                {{"EXPLORE_FIXTURE_BUG", "unload-crash"}});
    EXPECT_EQ(unloads.outcome.status, 1) << shown(unloads);
    EXPECT_EQ(
        unloads.lines,
        (std::vector<std::string>{
            "sequence '" + file + "' (4 calls) breaks: each call the contract defines returns",
            "  1. tq_init() -> 1", "  2. tq_open_first_key() -> key 1",
            "  3. tq_get_serial(key 1) -> 1 serial=4242", "  4. tq_release() -> 1",
            "     then unloading the library crashed: SIGSEGV", ""}));
    const Ran loads = tqcheck({"--library", kFixture, "--sequence", file},
                              {{"EXPLORE_FIXTURE_BUG", "load-crash"}});
    EXPECT_EQ(loads.outcome.status, 1) << shown(loads);
    EXPECT_EQ(loads.lines, (std::vector<std::string>{
                               "sequence '" + file +
                                   "' (0 calls) breaks: each call the contract defines returns",
                               "     then loading the library crashed: SIGSEGV", ""}));
}

// A call that what came before leaves undefined is not made: here a read
// and a close of a key that did not open.
TEST(ExploreTest, UndefinedCallsAreNotMade)
{
    ScratchDir dir;
    const std::string file = (fs::path(dir.path()) / "no-key.seq").string();
    std::ofstream(file) << "tq_init()\nkey 1 = tq_open_first_key()\ntq_get_serial(key 1)\n"
                        << "tq_close_key(key 1)\ntq_release()\n";
    const Ran run =
        tqcheck({"--library", kKey, "--sequence", file}, {{"TQCFG_SCRIPT", "fail=open"}});
    EXPECT_EQ(run.outcome.status, 0) << shown(run);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "sequence '" + file + "' (5 calls) holds", "  1. tq_init() -> 1",
                             "  2. tq_open_first_key() -> NULL",
                             "  3. tq_get_serial(key 1) -> not called: key 1 is not open",
                             "  4. tq_close_key(key 1) -> not called: key 1 is not open",
                             "  5. tq_release() -> 1", ""}));
}

// The explorer's row in TAP follows the cases', its sequence as comments.
TEST(ExploreTest, Tap)
{
    const Ran run = explore_bug("slot-leak", "1", {"--tap"});
    EXPECT_EQ(run.outcome.status, 1) << shown(run);
    EXPECT_EQ(run.lines.at(1), "1..17") << shown(run);
    EXPECT_EQ(
        line_starting(run, "not ok 17 - explore: breaks: sequence 5 of ").find(" broke a clause: "),
        std::string("not ok 17 - explore: breaks: sequence 5 of " + kMany + " from seed 1").size())
        << shown(run);
    EXPECT_EQ(
        listing(run, "# shortest sequence (6 calls) that breaks: a closed key opens again").back(),
        "#   6. tq_open_first_key() -> NULL")
        << shown(run);
    // A sequence file alone is one test.
    ScratchDir dir;
    const std::string file = (fs::path(dir.path()) / "leak.seq").string();
    std::ofstream(file) << "tq_init()\nkey 1 = tq_open_first_key()\ntq_close_key(key 1)\n"
                        << "key 1 = tq_open_first_key()\ntq_close_key(key 1)\n"
                        << "key 1 = tq_open_first_key()\n";
    const Ran one = tqcheck({"--library", kFixture, "--sequence", file, "--tap"},
                            {{"EXPLORE_FIXTURE_BUG", "slot-leak"}});
    EXPECT_EQ(one.outcome.status, 1) << shown(one);
    const std::string heading =
        "sequence '" + file + "' (6 calls) breaks: a closed key opens again";
    ASSERT_EQ(one.lines.size(), 10U) << shown(one);
    EXPECT_EQ(one.lines.at(0), "1..1");
    EXPECT_EQ(one.lines.at(1), "not ok 1 - " + heading);
    EXPECT_EQ(one.lines.at(3), "#   1. tq_init() -> 1");
    EXPECT_EQ(one.lines.at(9), "#");
    const Ran held = tqcheck({"--library", kFixture, "--explore", "5", "--seed", "1", "--tap"});
    EXPECT_EQ(held.outcome.status, 0) << shown(held);
    const std::string line = line_starting(held, "ok 17 - explore: holds: 5 sequences from seed 1 "
                                                 "held every clause: ");
    ASSERT_NE(line, "") << shown(held);
    // A run shorter than a second has its rate too.
    const std::size_t rate = line.rfind(", ") + 2;
    EXPECT_GT(std::stoul(line.substr(rate)), 0U) << line;
}

const std::string kUsage = tqtest::kTqcheckUsage;

TEST(ExploreTest, UsageErrors)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
        {{"--explore", "0"}, "--explore: '0': expected a number of sequences from 1 to 1000000"},
        {{"--explore", "1000001"},
         "--explore: '1000001': expected a number of sequences from 1 to 1000000"},
        {{"--explore", "x"}, "--explore: 'x': expected a number of sequences from 1 to 1000000"},
        {{"--explore"}, "--explore needs a value"},
        {{"--explore", "5", "--seed", "-1"},
         "--seed: '-1': expected a number from 0 to 18446744073709551615"},
        {{"--explore", "5", "--seed", "18446744073709551616"},
         "--seed: '18446744073709551616': expected a number from 0 to 18446744073709551615"},
        {{"--seed", "1"}, "--seed needs --explore N"},
        {{"--explore-out", "f"}, "--explore-out needs --explore N"},
        {{"--explore", "5", "--explore-out", ""}, "--explore-out: empty: expected a file"},
        {{"--sequence", "f", "--explore", "5"},
         "--sequence runs one sequence alone: it takes no --explore"},
        {{"--sequence", "f", "--json", "j"},
         "--sequence runs one sequence alone: it takes no --json, --junit or --compare"},
        {{"--sequence", "f", "--junit", "j"},
         "--sequence runs one sequence alone: it takes no --json, --junit or --compare"},
        // A process of tqcheck's own, started without what tqcheck gives it.
        {{"--sequence-child", "ior"},
         "--sequence-child needs --case-board and a sequence, which only tqcheck gives"},
        {{"--sequence-child", "iX", "--case-board", "3"},
         "--sequence-child needs --case-board and a sequence, which only tqcheck gives"},
        {{"--sequence-child", "ior", "--case-board", "3", "--case-child", "0"},
         "--sequence-child needs --case-board and a sequence, which only tqcheck gives"},
        {{"--case-child", "0"},
         "--case-child needs --case-board and a case, which only tqcheck gives"},
    };
    for (const auto &[args, problem] : table) {
        const Ran run = tqcheck(args);
        EXPECT_EQ(run.outcome.status, 2) << args.at(0);
        EXPECT_EQ(run.outcome.err,
                  std::string("tqcheck: ").append(problem).append("\n").append(kUsage))
            << args.at(0);
        EXPECT_EQ(run.outcome.out, "");
    }
    // The least and the largest seed are seeds.
    for (const char *seed : {"0", "18446744073709551615"})
        EXPECT_EQ(tqcheck({"--library", kFixture, "--explore", "1", "--seed", seed}).outcome.status,
                  0)
            << seed;
}

// A sequence file that cannot be run: one line naming the line and the
// problem, status 2, before any library is loaded.
TEST(ExploreTest, BadSequenceFiles)
{
    ScratchDir dir;
    const std::string file = (fs::path(dir.path()) / "bad.seq").string();
    std::ofstream(file) << "tq_init()\n# the key\ntq_get_serial(key 1)\n";
    const Ran bad = tqcheck({"--library", "no such library", "--sequence", file});
    EXPECT_EQ(bad.outcome.status, 2);
    EXPECT_EQ(bad.outcome.err,
              "tqcheck: --sequence: '" + file +
                  "': line 3: tq_get_serial(key 1): not a call the contract defines there: key 1 "
                  "is not open\n");
    const std::string missing = (fs::path(dir.path()) / "missing.seq").string();
    const Ran unread = tqcheck({"--library", kFixture, "--sequence", missing});
    EXPECT_EQ(unread.outcome.status, 2);
    EXPECT_EQ(
        unread.outcome.err.rfind("tqcheck: --sequence: '" + missing + "': cannot read it: ", 0), 0U)
        << unread.outcome.err;
}

} // namespace

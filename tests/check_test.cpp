// tqcheck end to end: against a fixture key library that breaks one clause
// of the contract at a time, against the software key, and on the roads a
// user takes (the library the loader picks, TAP, a path with blanks, a full
// output, bad options).
//
// Settings, besides those of every end-to-end test (TQ_TEST_PROGRAM is
// tqcheck): TQ_TEST_CHECK_FIXTURE (check_fixture_key.c's library) and
// TQ_TEST_KEY (the software key's file), TQ_TEST_PLATFORM (the platform
// that the build's kept reports name) and, where tqcheck runs emulated,
// TQ_TEST_CHECK_EMULATOR (the emulator it starts its own processes through).
#include "process.h"
#include "tqcheck_usage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tqtest::Invocation;
using tqtest::Outcome;
using tqtest::ScratchDir;
using tqtest::setting;
using tqtest::without_cr;

const std::string kFixture = setting("TQ_TEST_CHECK_FIXTURE");
const std::string kKey = setting("TQ_TEST_KEY");
const bool kWindows = fs::path(kKey).extension() == ".dll";
const std::string kPlatform = setting("TQ_TEST_PLATFORM");
const std::string kEmulator = setting("TQ_TEST_CHECK_EMULATOR");

// tqcheck's arguments `args`, told the emulator where it runs under one.
std::vector<std::string> tqcheck_args(std::vector<std::string> args)
{
    if (!kEmulator.empty())
        args.insert(args.begin(), {"--emulator", kEmulator});
    return args;
}

// The words that start tqcheck with `args` from a program of the host's
// (a shell, setarch): under the launcher, as the process runner starts it.
std::vector<std::string> tqcheck_command(const std::vector<std::string> &args)
{
    std::vector<std::string> words = tqtest::launcher();
    words.push_back(setting("TQ_TEST_PROGRAM"));
    const std::vector<std::string> told = tqcheck_args(args);
    words.insert(words.end(), told.begin(), told.end());
    return words;
}

const std::string kUsage = tqtest::kTqcheckUsage;

const std::vector<std::string> kContractCases = {
    "init-again",  "release-no-key",    "release-open-key", "reads",
    "failed-read", "close-ends-handle", "failed-init",
};

struct Row {
    std::string verdict;
    std::string seen;
};

struct Report {
    Outcome outcome;
    std::vector<std::string> lines;
    std::map<std::string, Row> rows;
};

constexpr const char *kNotStarted = "its process did not start";

// Reads tqcheck's table from what it wrote: a row is a case's name, its
// verdict and what was seen.
Report read_report(const Outcome &outcome)
{
    Report report;
    report.outcome = outcome;
    std::istringstream out(without_cr(report.outcome.out));
    for (std::string line; std::getline(out, line);) {
        report.lines.push_back(line);
        const std::size_t name_end = line.find(' ');
        const std::size_t verdict = line.find_first_not_of(' ', name_end);
        if (name_end == std::string::npos || verdict != 19)
            continue;
        Row row;
        row.verdict = line.substr(verdict, line.find(' ', verdict) - verdict);
        for (const std::string two_words : {"not seen", "not run"})
            if (line.compare(verdict, two_words.size(), two_words) == 0)
                row.verdict = two_words;
        row.seen = line.size() > 29 ? line.substr(29) : "";
        report.rows[line.substr(0, name_end)] = row;
    }
    return report;
}

// Runs tqcheck with `args` and reads its table.
Report check(std::vector<std::string> args,
             std::vector<std::pair<std::string, std::string>> env = {})
{
    ScratchDir dir;
    Invocation invocation;
    invocation.args = tqcheck_args(std::move(args));
    invocation.env = std::move(env);
    Outcome outcome = tqtest::run_program(invocation, dir);
    // Wine, on a loaded machine, now and then fails to start a process
    // (error 1359): such a run is made once more, and said so.
    if (kWindows && outcome.out.find(kNotStarted) != std::string::npos) {
        std::fprintf(stderr, "check_test: Wine did not start a case's process; once more\n");
        outcome = tqtest::run_program(invocation, dir);
    }
    return read_report(outcome);
}

std::string shown(const Report &report)
{
    return report.outcome.out + "standard error:\n" + report.outcome.err;
}

// The fixture, breaking `clause`; --timeout keeps a hang short.
Report check_fixture(const std::string &clause, std::vector<std::string> more = {})
{
    std::vector<std::string> args = {"--library", kFixture, "--timeout", "2"};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<std::pair<std::string, std::string>> env;
    if (!clause.empty())
        env.emplace_back("CHECK_FIXTURE_BREAK", clause);
    return check(args, env);
}

// Each clause the fixture breaks, and the one contract case that must show
// it, with its verdict; every other contract case holds or is not seen.
struct Broken {
    const char *clause;
    const char *contract_case;
    const char *verdict;
    const char *seen;
};

const Broken kBroken[] = {
    {"again", "init-again", "breaks", "tq_get_serial (call 8) gave 4244 in read 1 after 4243"},
    {"again-read-fails", "init-again", "breaks", "tq_get_serial (call 8) gave 0"},
    {"release-unopened", "release-no-key", "crashed", " in tq_release (call 2)"},
    {"release-open", "release-open-key", "breaks", "tq_open_first_key (call 5) gave NULL"},
    // A drifting serial: how many the reads gave, and the first two.
    {"serial", "reads", "breaks",
     "gave 4244 in read 2 after 4243; calls: init 1, open key, read x1000: 3 gave 3 serials, first "
     "4243 then 4244, 997 failed"},
    {"canary", "failed-read", "breaks",
     "failed in read 4 and changed *serial from 2779096485 to 0"},
    {"close", "close-ends-handle", "breaks", "tq_open_first_key (call 4) gave NULL"},
    {"failed-init", "failed-init", "crashed", " in tq_open_first_key (call 2)"},
};

TEST(CheckTest, EachBrokenClauseBreaksItsCaseAlone)
{
    for (const Broken &broken : kBroken) {
        SCOPED_TRACE(broken.clause);
        const Report report = check_fixture(broken.clause);
        EXPECT_EQ(report.outcome.status, 1) << shown(report);
        for (const std::string &name : kContractCases) {
            const Row &row = report.rows.at(name);
            if (name == broken.contract_case) {
                EXPECT_EQ(row.verdict, broken.verdict) << shown(report);
                EXPECT_NE(row.seen.find(broken.seen), std::string::npos) << shown(report);
                // Its own reason, never one carried from another case: the
                // canary's misuse reads change *serial too.
                EXPECT_EQ(row.seen.find("; here: "), std::string::npos) << shown(report);
            } else {
                EXPECT_TRUE(row.verdict == "holds" || row.verdict == "not seen") << name << "\n"
                                                                                 << shown(report);
            }
        }
    }
}

TEST(CheckTest, FixtureThatKeepsTheContractBreaksNone)
{
    const Report report = check_fixture("");
    EXPECT_EQ(report.outcome.status, 0) << shown(report);
    for (const std::string &name : kContractCases)
        EXPECT_EQ(report.rows.at(name).verdict, name == "failed-init" ? "not seen" : "holds")
            << name << "\n"
            << shown(report);
    EXPECT_EQ(
        report.rows.at("failed-init").seen.rfind("tq_init (call 1) gave 1, where it must fail", 0),
        0U);
    // The misuse cases: the fixture refuses each mistake, or takes it.
    for (const char *name :
         {"read-after-close", "read-index-1", "read-flags-1", "read-null-serial", "read-null-key",
          "close-twice", "open-twice", "release-twice", "open-before-init"})
        EXPECT_EQ(report.rows.at(name).verdict, "holds") << name << "\n" << shown(report);
    EXPECT_EQ(report.rows.at("open-twice").seen, "init 1, open key, open NULL");
    EXPECT_EQ(report.rows.at("read-null-key").seen, "init 1, open key, read 0");
    EXPECT_NE(std::find(report.lines.begin(), report.lines.end(),
                        "misuse case        verdict   seen (a misuse case informs, and never "
                        "fails the run)"),
              report.lines.end())
        << shown(report);
    // Away from a terminal: no histogram, no progress line.
    EXPECT_EQ(report.outcome.err, "");
    EXPECT_EQ(report.outcome.out.find(" ns #"), std::string::npos) << shown(report);
    EXPECT_EQ(
        report.lines.at(0).rfind("tqcheck calls the key library as a careless caller would", 0),
        0U);
}

// A crash and a hang each cost the rows of the cases they happen in, and
// the run goes on to the end within its bounds.
TEST(CheckTest, CrashAndHangShowInTheirOwnRows)
{
    const Report crash = check_fixture("read-crash");
    EXPECT_EQ(crash.outcome.status, 1) << shown(crash);
    const std::string crashed = kWindows ? "exception 0xc0000005 (access violation)" : "SIGSEGV";
    // qemu-user says on the process's standard error that the signal ended
    // it, which the row counts.
    const std::string crash_seen = crash.rows.at("init-again").seen;
    const std::string in_read = crashed + " in tq_get_serial (call 3)";
    EXPECT_TRUE(crash_seen == in_read ||
                (!kEmulator.empty() && crash_seen.rfind(in_read + "; wrote ", 0) == 0))
        << shown(crash);
    EXPECT_EQ(crash.rows.at("reads").verdict, "crashed") << shown(crash);
    EXPECT_EQ(crash.rows.at("read-null-key").verdict, "crashed") << shown(crash);
    EXPECT_EQ(crash.rows.at("release-open-key").verdict, "holds") << shown(crash);
    // A read that ends the process by itself, or by a signal with no name.
    // A read that hangs late in a long run of them, each well within the
    // bound, which the whole run outlasts.
    const Report late = check_fixture("late-read-hang", {"--timeout", "0.5", "--reads", "1500"});
    EXPECT_EQ(late.rows.at("reads").seen, "tq_get_serial (call 3) did not return within 0.5 s")
        << shown(late);
    const Report exits_0 = check_fixture("read-exit-0");
    EXPECT_EQ(exits_0.rows.at("reads").seen,
              "the process ended with status 0 in tq_get_serial (call 3)")
        << shown(exits_0);
    const Report exits = check_fixture("read-exit");
    EXPECT_EQ(exits.rows.at("init-again").verdict, "crashed") << shown(exits);
    EXPECT_EQ(exits.rows.at("init-again").seen,
              "the process ended with status 3 in tq_get_serial (call 3)")
        << shown(exits);
    if (!kWindows) {
        const Report signalled = check_fixture("read-signal");
        EXPECT_EQ(signalled.rows.at("init-again").seen.rfind("signal 3", 0), 0U)
            << shown(signalled);
        EXPECT_NE(signalled.rows.at("init-again").seen.find(" in tq_get_serial (call 3)"),
                  std::string::npos);
    }

    const auto start = std::chrono::steady_clock::now();
    const Report hang = check_fixture("open-hang", {"--timeout", "0.5"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(hang.outcome.status, 1) << shown(hang);
    EXPECT_EQ(hang.rows.at("init-again").seen,
              "tq_open_first_key (call 7) did not return within 0.5 s")
        << shown(hang);
    EXPECT_EQ(hang.rows.at("close-ends-handle").verdict, "hung") << shown(hang);
    EXPECT_EQ(hang.rows.at("reads").verdict, "holds") << shown(hang);
    EXPECT_EQ(hang.rows.at("open-before-init").verdict, "holds") << shown(hang);
    // Four cases open twice and hang: each costs its bound, the rest little.
    EXPECT_LT(took, std::chrono::seconds(kWindows ? 60 : 20)) << shown(hang);
}

// The software key with a script of many reads keeps every clause; one
// whose tq_init fails shows the failed-init case, and no other.
TEST(CheckTest, SoftwareKeyKeepsTheContract)
{
    const Report many =
        check({"--library", kKey, "--reads", "1000"}, {{"TQCFG_SCRIPT", "reads=500x7"}});
    EXPECT_EQ(many.outcome.status, 0) << shown(many);
    for (const std::string &name : kContractCases)
        EXPECT_EQ(many.rows.at(name).verdict, name == "failed-init" ? "not seen" : "holds")
            << name << "\n"
            << shown(many);
    EXPECT_EQ(many.rows.at("reads").seen,
              "init 1, open key, read x1000: 500 gave 7, 500 failed, close 1, release 1");

    const Report failing = check({"--library", kKey}, {{"TQCFG_SCRIPT", "fail=init"}});
    EXPECT_EQ(failing.outcome.status, 0) << shown(failing);
    for (const std::string &name : kContractCases)
        EXPECT_EQ(failing.rows.at(name).verdict, name == "failed-init" ? "holds" : "not seen")
            << name << "\n"
            << shown(failing);
    // Its figures: the one call the reads case made.
    EXPECT_NE(failing.outcome.out.find("\n  tq_init "), std::string::npos) << shown(failing);
    EXPECT_EQ(failing.outcome.out.find("tq_get_serial over"), std::string::npos) << shown(failing);

    // A key with no serial to give, and one whose reads outlast --reads:
    // the clauses that compare serials, or need a failed read, are not seen.
    const Report no_serial = check({"--library", kKey}, {{"TQCFG_SCRIPT", "reads=none"}});
    EXPECT_EQ(no_serial.outcome.status, 0) << shown(no_serial);
    EXPECT_EQ(no_serial.rows.at("init-again").verdict, "not seen") << shown(no_serial);
    EXPECT_EQ(no_serial.rows.at("reads").seen.rfind("tq_get_serial (call 3) failed every read", 0),
              0U)
        << shown(no_serial);
    EXPECT_EQ(no_serial.rows.at("failed-read").verdict, "holds") << shown(no_serial);
    const Report no_failure =
        check({"--library", kKey, "--reads", "100"}, {{"TQCFG_SCRIPT", "reads=500x7"}});
    EXPECT_EQ(no_failure.rows.at("failed-read")
                  .seen.rfind("tq_get_serial (call 3) succeeded in every read", 0),
              0U)
        << shown(no_failure);
    EXPECT_EQ(no_failure.rows.at("reads").verdict, "holds") << shown(no_failure);
}

// A drifting serial: the reads row says how many different serials the
// reads gave, and the first two, however often each came.
TEST(CheckTest, DriftingSerialsAreCounted)
{
    const std::pair<const char *, const char *> table[] = {
        {"reads=1x7,1x8", "read x1000: 2 gave 2 serials, first 7 then 8, 998 failed"},
        {"reads=2x7,3x9,5,2x9", "read x1000: 8 gave 3 serials, first 7 then 9, 992 failed"},
    };
    for (const auto &[script, seen] : table) {
        const Report report = check({"--library", kKey}, {{"TQCFG_SCRIPT", script}});
        EXPECT_EQ(report.rows.at("reads").verdict, "breaks") << shown(report);
        EXPECT_NE(report.rows.at("reads").seen.find(seen), std::string::npos) << shown(report);
    }
}

// The figures: the clock, each call's time, and the reads' spread, timed in
// batches when a read is shorter than the clock can time, and alone when not.
TEST(CheckTest, Figures)
{
    const Report fast =
        check({"--library", kKey, "--reads", "20000"}, {{"TQCFG_SCRIPT", "reads=30000x7"}});
    const std::string out = without_cr(fast.outcome.out);
    const std::string clock = kWindows ? "QueryPerformanceCounter" : "CLOCK_MONOTONIC";
    EXPECT_NE(out.find("\ntimes by " + clock + ", resolution ns="), std::string::npos) << out;
    for (const char *call : {"tq_init", "tq_open_first_key", "tq_close_key", "tq_release"})
        EXPECT_NE(out.find(std::string("\n  ") + call + " "), std::string::npos) << out;
    EXPECT_NE(out.find("\n  tq_get_serial over 20000 reads, in batches of "), std::string::npos)
        << out;
    // A hundred samples at least, whatever the clock.
    const Report few =
        check({"--library", kKey, "--reads", "1000"}, {{"TQCFG_SCRIPT", "reads=3000x7"}});
    const std::string few_out = without_cr(few.outcome.out);
    const std::size_t batches = few_out.find("in batches of ");
    ASSERT_NE(batches, std::string::npos) << few_out;
    EXPECT_LE(std::stoul(few_out.substr(batches + 14)), 9UL) << few_out;

    const Report slow = check_fixture("slow-read", {"--reads", "300"});
    const std::string slow_out = without_cr(slow.outcome.out);
    const std::size_t spread =
        slow_out.find("tq_get_serial over 300 reads, each timed alone:\n    least ns=");
    ASSERT_NE(spread, std::string::npos) << slow_out;
    // Each read sleeps 1 ms: the least, median, 99th percentile and most
    // are 1 ms or more, in that order.
    std::istringstream figures(slow_out.substr(slow_out.find("least ns=", spread)));
    std::vector<long long> values;
    for (std::string word; figures >> word;)
        if (word.rfind("ns=", 0) == 0)
            values.push_back(std::stoll(word.substr(3)));
    ASSERT_EQ(values.size(), 4U) << slow_out;
    EXPECT_GE(values[0], 1000000) << slow_out;
    EXPECT_TRUE(values[0] <= values[1] && values[1] <= values[2] && values[2] <= values[3])
        << slow_out;
    // Within a tolerance that a loaded machine keeps: a sleep of 1 ms ends
    // after a little more.
    EXPECT_LT(values[1], 20000000) << slow_out;

    // Reads that each work 2 us, timed in batches when the clock is fine
    // enough: a sample is a batch's time over its reads, near 2 us, never
    // the batch's whole time.
    const Report spin = check_fixture("read-2us", {"--reads", "20000"});
    const std::string spin_out = without_cr(spin.outcome.out);
    const std::size_t median_at = spin_out.find(", median ns=");
    ASSERT_NE(median_at, std::string::npos) << spin_out;
    const long long median = std::stoll(spin_out.substr(median_at + 12));
    EXPECT_GE(median, 2000) << spin_out;
    EXPECT_LT(median, 10000) << spin_out;
    const std::size_t in_batches = spin_out.find("in batches of ");
    if (in_batches != std::string::npos) {
        EXPECT_LT(median, 2000LL * std::stoll(spin_out.substr(in_batches + 14))) << spin_out;
    }
}

// The run kept as JSON, and a later run compared with it: a version that
// breaks a clause, one slower per read by a known factor, and the same
// library again, which lists no change.
TEST(CheckTest, KeptAndCompared)
{
    ScratchDir dir;
    const std::string old = (fs::path(dir.path()) / "old.json").string();
    const Report kept = check_fixture("read-2us", {"--reads", "5000", "--json", old});
    ASSERT_EQ(kept.outcome.status, 0) << shown(kept);
    std::ifstream file(old);
    const std::string json{std::istreambuf_iterator<char>(file), {}};
    const std::string failed_read = R"("name": "failed-read",)"
                                    "\n      "
                                    R"("kind": "contract",)"
                                    "\n      "
                                    R"("verdict": "holds",)";
    const std::string median = "\"name\": \"tq_get_serial median\",\n      \"ns\": ";
    for (const std::string &member :
         {std::string(R"("format": "tqcheck")"), std::string(R"("version": 1)"),
          std::string(R"("platform": )"), std::string(R"("sha256": ")"), failed_read, median})
        EXPECT_NE(json.find(member), std::string::npos) << member << "\n" << json;
    // The spread of each figure is measured, from a second run of the reads
    // case: two runs never time all eight alike.
    bool spread_measured = false;
    for (std::size_t at = json.find(R"("spread_ns": )"); at != std::string::npos;
         at = json.find(R"("spread_ns": )", at + 1))
        spread_measured = spread_measured || json.compare(at + 13, 2, "0\n") != 0;
    EXPECT_TRUE(spread_measured) << json;
    // The library's file: its size and its SHA-256, 64 hexadecimal digits.
    EXPECT_NE(json.find(R"("size": )" + std::to_string(fs::file_size(kFixture)) + ",\n"),
              std::string::npos)
        << json;
    const std::size_t digest = json.find(R"("sha256": ")") + 11;
    EXPECT_EQ(json.find_first_not_of("0123456789abcdef", digest), digest + 64) << json;
    // A run in which no read was timed keeps no figures.
    const std::string untimed = (fs::path(dir.path()) / "untimed.json").string();
    const Report failing = check_fixture("failed-init", {"--json", untimed});
    EXPECT_EQ(failing.outcome.status, 1) << shown(failing);
    std::ifstream untimed_file(untimed);
    const std::string untimed_json{std::istreambuf_iterator<char>(untimed_file), {}};
    EXPECT_NE(untimed_json.find("\"reads_figures\": [],\n"), std::string::npos) << untimed_json;
    // A file that is there is never written over.
    const Report again = check_fixture("read-2us", {"--json", old});
    EXPECT_EQ(again.outcome.status, 1) << shown(again);
    EXPECT_EQ(without_cr(again.outcome.err).rfind("tqcheck: --json: '", 0), 0U) << shown(again);

    // The same library again: no verdict and no median moved. Its 99th
    // percentile is left out here, which a machine loaded many times over
    // its processors moves with its preemptions.
    const Report same = check_fixture("read-2us", {"--reads", "5000", "--compare", old});
    EXPECT_EQ(same.outcome.status, 0) << shown(same);
    const std::string same_out = without_cr(same.outcome.out);
    const std::size_t compared = same_out.find("\ncompared with '" + old + "':\n");
    ASSERT_NE(compared, std::string::npos) << shown(same);
    const std::string listed = same_out.substr(compared);
    EXPECT_EQ(listed.find(", was "), listed.find(", was ns=")) << listed;
    EXPECT_EQ(listed.find("median"), std::string::npos) << listed;

    const Report broken = check_fixture("canary", {"--reads", "5000", "--compare", old});
    EXPECT_EQ(broken.outcome.status, 1) << shown(broken);
    EXPECT_NE(without_cr(broken.outcome.out).find("\n  failed-read: breaks, was holds\n"),
              std::string::npos)
        << shown(broken);

    // 18 us more work per read: the median moves by about that much. Its
    // ratio to the old one is not asked: a sanitizer's build, or two busy
    // processors, make the 2 us reads several times longer, and the ratio
    // falls with it.
    const Report slower = check_fixture("read-20us", {"--reads", "2000", "--compare", old});
    EXPECT_EQ(slower.outcome.status, 0) << shown(slower);
    const std::string out = without_cr(slower.outcome.out);
    const std::string line = "\n  tq_get_serial median: ns=";
    const std::size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << out;
    const double now = std::stod(out.substr(at + line.size()));
    const double then = std::stod(out.substr(out.find("was ns=", at) + 7));
    EXPECT_GT(now - then, 9000) << out;
    EXPECT_LT(now - then, 90000) << out;
    EXPECT_NE(out.find(", beyond the run-to-run spread of ns=", at), std::string::npos) << out;

    // Another file of the library: its size and digest, old against new.
    const Report other_library = check({"--library", kKey, "--timeout", "2", "--compare", old});
    const std::string digest_of_old = json.substr(digest, 64);
    EXPECT_NE(without_cr(other_library.outcome.out)
                  .find("\n  library: " + std::to_string(fs::file_size(kKey)) + " bytes, SHA-256 "),
              std::string::npos)
        << shown(other_library);
    EXPECT_NE(without_cr(other_library.outcome.out)
                  .find(", was " + std::to_string(fs::file_size(kFixture)) + " bytes, SHA-256 " +
                        digest_of_old + "\n"),
              std::string::npos)
        << shown(other_library);
    EXPECT_EQ(listed.find("  library: "), std::string::npos) << listed;

    // Reports it cannot compare with: another version, one that is no JSON
    // (each member's kind is check_figures_test's), one that is not there,
    // and a folder.
    const std::string bad = (fs::path(dir.path()) / "bad.json").string();
    const std::string lead = "tqcheck: --compare: '" + bad + "': ";
    const std::pair<std::string, std::string> refused[] = {
        {R"({"format": "tqcheck", "version": 2})", "version 2, where this tqcheck reads version 1"},
        {R"({"format": "tqcheck", "version": )",
         "byte 34: unexpected end of input; expected '[', '{', or a literal"},
        {R"({"format": "tqcheck", "version": 0x1})", "byte 35: invalid literal; expected '}'"},
        {"[1, 2", "byte 6: unexpected end of input; expected ']'"},
    };
    for (const auto &[text, problem] : refused) {
        std::ofstream(bad, std::ios::trunc) << text;
        const Report report = check_fixture("", {"--compare", bad});
        EXPECT_EQ(report.outcome.status, 2) << text;
        EXPECT_EQ(without_cr(report.outcome.err), std::string(lead).append(problem).append("\n"));
    }
    const std::string missing = (fs::path(dir.path()) / "missing.json").string();
    std::vector<std::pair<std::string, std::string>> unread = {
        {missing, "No such file or directory"},
        {dir.path(), kWindows ? "Permission denied" : "Is a directory"},
    };
    // A file that never ends, or one byte longer than a kept report may be,
    // is read as far as no kept report goes.
    const std::string longer = (fs::path(dir.path()) / "longer.json").string();
    std::ofstream(longer, std::ios::binary) << std::string((std::size_t{16} << 20) + 1, ' ');
    unread.emplace_back(longer, "longer than 16 MiB, which no kept report is");
    if (!kWindows)
        unread.emplace_back("/dev/zero", "longer than 16 MiB, which no kept report is");
    for (const auto &[path, reason] : unread) {
        const Report none = check_fixture("", {"--compare", path});
        EXPECT_EQ(none.outcome.status, 2) << shown(none);
        EXPECT_EQ(without_cr(none.outcome.err), std::string("tqcheck: --compare: '")
                                                    .append(path)
                                                    .append("': cannot read it: ")
                                                    .append(reason)
                                                    .append("\n"));
    }
    std::string other = json;
    const std::size_t platform = other.find(R"("platform": ")") + 13;
    other.replace(platform, other.find('"', platform) - platform, "elsewhere");
    std::ofstream(bad, std::ios::trunc) << other;
    const Report elsewhere = check_fixture("", {"--compare", bad});
    EXPECT_EQ(elsewhere.outcome.status, 2) << shown(elsewhere);
    EXPECT_EQ(without_cr(elsewhere.outcome.err)
                  .rfind("tqcheck: --compare: '" + bad +
                             "': a report of 'elsewhere', where this "
                             "is '",
                         0),
              0U)
        << shown(elsewhere);
}

// A kept report names the build's target, whichever machine the kernel
// names: under a personality of 32 bits (setarch linux32) an x86_64 kernel
// says i686, and each build there still takes its own report.
TEST(CheckTest, KeptReportNamesTheBuildsTarget)
{
    ScratchDir dir;
    const std::string kept = (fs::path(dir.path()) / "kept.json").string();
    const std::string kept_32 = (fs::path(dir.path()) / "kept_32.json").string();
    const Report report = check_fixture("", {"--reads", "10", "--json", kept});
    ASSERT_EQ(report.outcome.status, 0) << shown(report);
    const std::string platform = R"("platform": ")" + kPlatform + '"';
    std::ifstream file(kept);
    const std::string json{std::istreambuf_iterator<char>(file), {}};
    EXPECT_NE(json.find(platform), std::string::npos) << json;
    if (kWindows)
        return;
    Invocation linux32;
    linux32.program = "setarch";
    linux32.on_host = true;
    linux32.args = tqcheck_command(
        {"--library", kFixture, "--reads", "10", "--compare", kept, "--json", kept_32});
    linux32.args.insert(linux32.args.begin(), "linux32");
    const Outcome compared = tqtest::run_program(linux32, dir);
    EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
    EXPECT_EQ(compared.err, "");
    std::ifstream file_32(kept_32);
    const std::string json_32{std::istreambuf_iterator<char>(file_32), {}};
    EXPECT_NE(json_32.find(platform), std::string::npos) << json_32;
}

// The library the system's loader picks, without --library: named on
// standard error; with none to pick, one line says so.
TEST(CheckTest, WithoutLibraryChecksTheOneTheLoaderPicks)
{
    const std::string folder = fs::path(kKey).parent_path().string();
    const Report picked =
        check({"--reads", "10"}, {{kWindows ? "WINEPATH" : "LD_LIBRARY_PATH", folder},
                                  {"TQCFG_SCRIPT", "reads=500x7"}});
    EXPECT_EQ(picked.outcome.status, 0) << shown(picked);
    const std::string err = without_cr(picked.outcome.err);
    EXPECT_EQ(err.rfind("tqcheck: checking ", 0), 0U) << err;
    const std::string name = fs::path(kKey).filename().string() + "\n";
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(err.compare(err.size() - name.size(), name.size(), name), 0) << err;
    EXPECT_EQ(picked.rows.at("reads").verdict, "holds") << shown(picked);

    const Report none = check({});
    EXPECT_EQ(none.outcome.status, 1) << shown(none);
    EXPECT_EQ(none.outcome.out, "");
    const std::string said = without_cr(none.outcome.err);
    EXPECT_EQ(said.rfind("tqcheck: cannot load libtqcfg", 0), 0U) << said;
    EXPECT_NE(said.find(": the loader says '"), std::string::npos) << said;
    EXPECT_NE(said.find(": name the key library with --library FILE\n"), std::string::npos) << said;
    if (kWindows)
        return;
    // Found by a relative folder on the loader's path, it is named by its
    // folder's full path.
    ScratchDir dir;
    Invocation invocation;
    invocation.args = tqcheck_args({"--reads", "10"});
    invocation.env = {{"LD_LIBRARY_PATH", fs::relative(folder, dir.path()).string()}};
    const Outcome relative = tqtest::run_program(invocation, dir);
    EXPECT_EQ(relative.err, "tqcheck: checking " + fs::canonical(folder).string() + "/" +
                                fs::path(kKey).filename().string() + "\n");
}

// A library by a path with blanks, or outside the ANSI code page (Wine's is
// 1252 in the locale C.UTF-8, which has no "ж"), by its full path and from
// its own folder; its kept report names and digests it; a file that is no
// library.
TEST(CheckTest, LibraryByItsPath)
{
    ScratchDir dir;
    const std::string name = "the fixture" + fs::path(kFixture).extension().string();
    // Each folder, and its name as the kept report writes it: a byte that is
    // not UTF-8 (Latin-1's é), which no Windows path holds, as U+FFFD.
    std::vector<std::pair<std::string, std::string>> folders = {{"key library", "key library"},
                                                                {"uni_ж", "uni_ж"}};
    if (!kWindows)
        folders.emplace_back("cl\xe9", "cl\xef\xbf\xbd");
    for (const auto &[folder_name, written] : folders) {
        SCOPED_TRACE(folder_name);
        const fs::path folder = fs::path(dir.path()) / folder_name;
        fs::create_directories(folder);
        fs::copy_file(kFixture, folder / name);
        const fs::path json = folder / "kept.json";
        const Report found = check({"--library", (folder / name).string(), "--json", json.string()},
                                   {{"LANG", "C.UTF-8"}});
        EXPECT_EQ(found.outcome.status, 0) << shown(found);
        EXPECT_EQ(found.rows.at("reads").verdict, "holds") << shown(found);
        EXPECT_EQ(found.outcome.err, "");
        std::ifstream kept(json);
        const std::string text{std::istreambuf_iterator<char>(kept), {}};
        const std::string member = std::string(written)
                                       .append(kWindows ? "\\\\" : "/")
                                       .append(name)
                                       .append("\",\n    \"size\": ")
                                       .append(std::to_string(fs::file_size(kFixture)))
                                       .append(",\n    \"sha256\": \"");
        EXPECT_NE(text.find(member), std::string::npos) << text;
        EXPECT_EQ(text.find("\"sha256\": \"\""), std::string::npos) << text;
    }
    // Named relative to the folder it starts in, outside the code page too.
    Invocation from_folder;
    from_folder.program = "/bin/sh";
    from_folder.on_host = true;
    from_folder.args = tqcheck_command({"--library", name, "--reads", "10"});
    from_folder.args.insert(from_folder.args.begin(), {"-c", "cd uni_ж && exec \"$@\"", "sh"});
    from_folder.env = {{"LANG", "C.UTF-8"}};
    const Outcome relative = tqtest::run_program(from_folder, dir);
    EXPECT_EQ(relative.status, 0) << relative.out << relative.err;
    EXPECT_NE(without_cr(relative.out).find("\nreads              holds "), std::string::npos)
        << relative.out << relative.err;

    const fs::path folder = fs::path(dir.path()) / "key library";
    const fs::path text = folder / "not a library";
    std::ofstream(text) << "text\n";
    const Report refused = check({"--library", text.string()});
    EXPECT_EQ(refused.outcome.status, 1) << shown(refused);
    EXPECT_EQ(refused.outcome.out, "");
    EXPECT_EQ(without_cr(refused.outcome.err).rfind("tqcheck: cannot load '", 0), 0U)
        << shown(refused);
}

TEST(CheckTest, ReportThatCannotBeWritten)
{
    ScratchDir dir;
    Invocation invocation;
    invocation.args = tqcheck_args({"--library", kFixture});
    invocation.stdout_to = tqtest::Stdout::Full;
    const Outcome outcome = tqtest::run_program(invocation, dir);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(without_cr(outcome.err).rfind("tqcheck: cannot write the report: ", 0), 0U)
        << outcome.err;
    if (kWindows)
        return;
    // A closed standard stream: the files of a case's process never take
    // its number, which the case's own standard streams would take over.
    struct Closed {
        const char *closing;
        int status;
        const char *err;
    };
    const Closed closed[] = {
        {"exec 0<&-", 0, ""},
        {"exec 1>&-", 1, "tqcheck: cannot write the report: "},
        {"exec 0<&- 1>&-", 1, "tqcheck: cannot write the report: "},
    };
    const std::string json = (fs::path(dir.path()) / "kept.json").string();
    for (const Closed &row : closed) {
        fs::remove(json);
        Invocation shell;
        shell.program = "/bin/sh";
        shell.on_host = true;
        shell.args = tqcheck_command({"--library", kFixture, "--json", json});
        shell.args.insert(shell.args.begin(),
                          {"-c", std::string(row.closing) + R"( && exec "$@")", "sh"});
        const Outcome ran = tqtest::run_program(shell, dir);
        EXPECT_EQ(ran.status, row.status) << row.closing << "\n" << ran.err;
        EXPECT_EQ(ran.err.substr(0, std::strlen(row.err)), row.err) << row.closing;
        EXPECT_TRUE(fs::exists(json)) << row.closing;
    }
}

// The files left in `folder` but for `kept`: a run leaves no temporary.
std::vector<std::string> files_but(const fs::path &folder, const std::string &kept)
{
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().filename() != kept)
            left.push_back(entry.path().filename().string());
    return left;
}

// --json and --junit appear whole at the end of a run, or not at all, and
// never in place of a file: one that is there refuses the run before it
// starts, one made while it ran is left as it is, and a write that fails
// (a full disk, through libfiu's wrappers) or makes no progress leaves
// nothing. A filesystem that cannot rename without replacing gives the file
// a second name instead, and one that has neither leaves nothing either.
TEST(CheckTest, KeptFilesWholeOrNotAtAll)
{
    enum class Through { plain, fault, file_shim };
    struct Keeping {
        const char *what;
        const char *option;
        const char *already; // what the file holds before the run, or null
        const char *behaviour;
        Through through;
        const char *fault; // a libfiu failure point, or a setting of the shim (NAME or NAME=VALUE)
        const char *err;   // after "tqcheck: OPTION: 'FILE': ", or null for none
        const char *left;  // how the file starts after the run, or null for no file
    };
    const char *json = "{\n  \"format\": \"tqcheck\",";
    const char *xml = "<?xml version=\"1.0\"";
    const Keeping rows[] = {
        {"--json there", "--json", "mine\n", "", Through::plain, "", "cannot make it: File exists",
         "mine\n"},
        {"--junit there", "--junit", "mine\n", "", Through::plain, "",
         "cannot make it: File exists", "mine\n"},
        {"made meanwhile", "--json", nullptr, "init-makes-file", Through::plain, "",
         "cannot put it in place: File exists", "made by the library\n"},
        {"a full disk at the write", "--junit", nullptr, "", Through::fault, "posix/io/rw/write",
         "cannot write it: No space left on device", nullptr},
        {"a full disk at the sync", "--json", nullptr, "", Through::fault, "posix/io/sync/fsync",
         "cannot write it: No space left on device", nullptr},
        {"no rename that never replaces", "--json", nullptr, "", Through::file_shim, "", nullptr,
         json},
        {"no such rename at all", "--json", nullptr, "", Through::file_shim,
         "CHECK_SHIM_RENAME_FAILS=ENOSYS", nullptr, json},
        {"a rename refused", "--junit", nullptr, "", Through::file_shim,
         "CHECK_SHIM_RENAME_FAILS=EACCES", "cannot put it in place: Permission denied", nullptr},
        {"made meanwhile, without that rename", "--junit", nullptr, "init-makes-file",
         Through::file_shim, "", "cannot put it in place: File exists", "made by the library\n"},
        {"nor a second name", "--junit", nullptr, "", Through::file_shim, "CHECK_SHIM_NO_LINK",
         "cannot put it in place: Operation not permitted", nullptr},
        {"writes that make no progress", "--json", nullptr, "", Through::file_shim,
         "CHECK_SHIM_WRITE_NOTHING", "cannot write it: its writes made no progress", nullptr},
        {"short writes", "--junit", nullptr, "", Through::file_shim, "CHECK_SHIM_WRITE_HALF",
         nullptr, xml},
        {"a whole report", "--junit", nullptr, "", Through::plain, "", nullptr, xml},
    };
    const auto given = [](const char *name) {
        return std::getenv(name) != nullptr ? setting(name) : std::string();
    };
    const std::string fiu_run = given("TQ_TEST_FIU_RUN");
    const std::string file_shim = given("TQ_TEST_FILE_SHIM");
    for (const Keeping &row : rows) {
        SCOPED_TRACE(row.what);
        // libfiu and the shim stand in for the host's own C library alone.
        if ((row.through == Through::fault && fiu_run.empty()) ||
            (row.through == Through::file_shim && file_shim.empty()))
            continue;
        ScratchDir dir;
        const fs::path folder = fs::path(dir.path()) / "reports";
        fs::create_directories(folder);
        const std::string file = (folder / "r.out").string();
        if (row.already != nullptr)
            std::ofstream(file, std::ios::binary) << row.already;
        Invocation invocation;
        invocation.args = tqcheck_args({"--library", kFixture, "--reads", "10", row.option, file});
        invocation.env = {{"CHECK_FIXTURE_BREAK", row.behaviour}, {"CHECK_FIXTURE_FILE", file}};
        if (row.through == Through::fault) {
            invocation.program = fiu_run;
            invocation.on_host = true;
            invocation.args.insert(invocation.args.begin(),
                                   {"-x", "-c",
                                    "enable name=" + std::string(row.fault) + ",failinfo=28",
                                    setting("TQ_TEST_PROGRAM")});
        } else if (row.through == Through::file_shim) {
            invocation.env.emplace_back("LD_PRELOAD", file_shim);
            // A setting alone is set to 1, NAME=VALUE to its value.
            const std::string setting_of_shim = row.fault;
            const std::size_t equals = setting_of_shim.find('=');
            if (!setting_of_shim.empty())
                invocation.env.emplace_back(
                    setting_of_shim.substr(0, equals),
                    equals == std::string::npos ? "1" : setting_of_shim.substr(equals + 1));
        }
        const Outcome outcome = tqtest::run_program(invocation, dir);
        EXPECT_EQ(outcome.status, row.err == nullptr ? 0 : 1) << outcome.err;
        EXPECT_EQ(without_cr(outcome.err), row.err == nullptr
                                               ? ""
                                               : "tqcheck: " + std::string(row.option) + ": '" +
                                                     file + "': " + row.err + "\n");
        // Refused before the run, nothing of it is shown.
        EXPECT_EQ(outcome.out.empty(), row.already != nullptr) << outcome.out;
        std::ifstream left(file, std::ios::binary);
        EXPECT_EQ(left.is_open(), row.left != nullptr);
        const std::string text{std::istreambuf_iterator<char>(left), {}};
        if (row.left != nullptr) {
            EXPECT_EQ(text.substr(0, std::strlen(row.left)), row.left);
        }
        // A report is whole, and made as any new file, for the umask to limit.
        if (row.left == json || row.left == xml) {
            const std::string end = row.left == json ? "\n}\n" : "</testsuites>\n";
            EXPECT_EQ(text.substr(text.size() - std::min(text.size(), end.size())), end);
            const mode_t mask = umask(0);
            umask(mask);
            if (!kWindows) {
                EXPECT_EQ(fs::status(file).permissions(), fs::perms(0666 & ~mask));
            }
        }
        EXPECT_EQ(files_but(folder, "r.out"), std::vector<std::string>{});
    }
    // A folder that is not there refuses the run before it starts.
    const std::string nowhere = "/nonexistent-folder/r.json";
    const Report report = check_fixture("", {"--json", nowhere});
    EXPECT_EQ(report.outcome.status, 1) << shown(report);
    EXPECT_EQ(without_cr(report.outcome.err),
              "tqcheck: --json: '" + nowhere + "': cannot make it: No such file or directory\n");
}

// The run as JUnit XML, read by python3's xml.etree: one testsuite with the
// counts of its rows, one testcase per row, a failure for a contract case
// that does not hold, a skip for a case not seen, and a misuse case passed
// whatever it did, each with the row's words. The library's folder holds
// markup and, on Linux, a byte that is not UTF-8, which XML cannot hold.
TEST(CheckTest, JUnit)
{
    const char *python = "/usr/bin/python3";
    if (!fs::exists(python))
        GTEST_SKIP() << "python3 is not installed (tools/deps --all installs it)";
    ScratchDir dir;
    // Windows names hold no <, > or ".
    const std::string folder_name = kWindows ? "a & 'ж'" : "<&> \"cl\xe9\"";
    const fs::path folder = fs::path(dir.path()) / folder_name;
    fs::create_directories(folder);
    const std::string library = (folder / fs::path(kFixture).filename()).string();
    fs::copy_file(kFixture, library);
    const std::string file = (fs::path(dir.path()) / "junit.xml").string();
    // Wine takes the arguments in the locale's character set.
    const Report run = check({"--library", library, "--timeout", "2", "--junit", file},
                             {{"CHECK_FIXTURE_BREAK", "release-unopened"}, {"LANG", "C.UTF-8"}});
    EXPECT_EQ(run.outcome.status, 1) << shown(run);
    ASSERT_EQ(run.rows.size(), 16U) << shown(run);

    Invocation read;
    read.program = python;
    read.on_host = true;
    read.args = {"-c", R"(import sys, xml.etree.ElementTree as tree
root = tree.parse(sys.argv[1]).getroot()
suites = root.findall("testsuite")
print(root.tag, len(suites))
suite = suites[0]
print(*(suite.get(count) for count in ("tests", "failures", "errors", "skipped")))
print(*(p.get("value") for p in suite.iter("property")))
for case in suite.findall("testcase"):
    marks = [mark for mark in case if mark.tag in ("failure", "skipped", "error")]
    words = marks[0].get("message") if marks else case.findtext("system-out")
    print(case.get("classname"), case.get("name"), marks[0].tag if marks else "passed", words, sep="\t")
)",
                 file};
    const Outcome parsed = tqtest::run_program(read, dir);
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    std::istringstream lines(parsed.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "testsuites 1");
    // What each row of the table must be.
    std::size_t failures = 0;
    std::size_t skipped = 0;
    std::string cases;
    std::size_t misuse_crashed = 0;
    for (const std::string &name : run.lines) {
        const std::size_t end = name.find(' ');
        const auto row = run.rows.find(name.substr(0, end));
        if (end == std::string::npos || row == run.rows.end() ||
            name.rfind(row->first + " ", 0) != 0)
            continue;
        const bool contract = std::find(kContractCases.begin(), kContractCases.end(), row->first) !=
                              kContractCases.end();
        const Row &seen = row->second;
        const char *outcome = seen.verdict == "not seen"            ? "skipped"
                              : contract && seen.verdict != "holds" ? "failure"
                                                                    : "passed";
        failures += std::string(outcome) == "failure" ? 1 : 0;
        skipped += std::string(outcome) == "skipped" ? 1 : 0;
        misuse_crashed += !contract && seen.verdict == "crashed" ? 1 : 0;
        std::string words = seen.verdict + ": " + seen.seen;
        if (!contract && seen.verdict != "holds" && seen.verdict != "not seen")
            words += " (a misuse case informs, and never fails the run)";
        cases += std::string("tqcheck.") + (contract ? "contract" : "misuse") + "\t" + row->first +
                 "\t" + outcome + "\t" + words + "\n";
    }
    EXPECT_GT(failures, 0U);
    EXPECT_GT(skipped, 0U);
    EXPECT_GT(misuse_crashed, 0U);
    std::getline(lines, line);
    EXPECT_EQ(line, "16 " + std::to_string(failures) + " 0 " + std::to_string(skipped));
    std::getline(lines, line);
    const std::string shown_folder =
        kWindows ? folder_name : "<&> \"cl\xef\xbf\xbd\""; // the byte as U+FFFD
    EXPECT_NE(line.find(shown_folder), std::string::npos) << line;
    const std::string rest{std::istreambuf_iterator<char>(lines), {}};
    EXPECT_EQ(rest, cases);
}

TEST(CheckTest, Tap)
{
    const Report tap = check_fixture("close", {"--tap"});
    EXPECT_EQ(tap.outcome.status, 1) << shown(tap);
    ASSERT_GE(tap.lines.size(), 18U) << shown(tap);
    EXPECT_EQ(tap.lines[0].rfind("# tqcheck calls the key library as a careless caller would", 0),
              0U);
    EXPECT_EQ(tap.lines[1], "1..16");
    EXPECT_EQ(tap.lines[2].rfind("ok 1 - init-again: holds: ", 0), 0U) << shown(tap);
    EXPECT_EQ(tap.lines[7].rfind("not ok 6 - close-ends-handle: breaks: ", 0), 0U) << shown(tap);
    EXPECT_EQ(tap.lines[8].rfind("ok 7 - failed-init # SKIP not seen: ", 0), 0U) << shown(tap);
    EXPECT_EQ(tap.lines[14].rfind("ok 13 - misuse close-twice: holds: ", 0), 0U) << shown(tap);
    for (std::size_t i = 18; i < tap.lines.size(); ++i)
        EXPECT_EQ(tap.lines[i].rfind('#', 0), 0U) << tap.lines[i];
    // A misuse case that does not hold is a TODO, which never fails the run.
    const Report crash = check_fixture("release-unopened", {"--tap"});
    EXPECT_NE(crash.outcome.out.find("not ok 15 - misuse release-twice: crashed: "),
              std::string::npos);
    EXPECT_NE(crash.outcome.out.find(" # TODO a misuse case informs, and never fails the run"),
              std::string::npos);
}

// Each usage error: one line naming it, then the usage line, and status 2.
TEST(CheckTest, UsageErrors)
{
    const std::pair<std::vector<std::string>, std::string> errors[] = {
        {{"--reads", "0"}, "--reads: '0': expected a number from 1 to 10000000"},
        {{"--reads", "10000001"}, "--reads: '10000001': expected a number from 1 to 10000000"},
        {{"--reads", "-1"}, "--reads: '-1': expected a number from 1 to 10000000"},
        {{"--reads", "5x"}, "--reads: '5x': expected a number from 1 to 10000000"},
        {{"--reads", "99999999999999999999"},
         "--reads: '99999999999999999999': expected a number from 1 to 10000000"},
        {{"--reads", "+5"}, "--reads: '+5': expected a number from 1 to 10000000"},
        {{"--timeout", "0.0009"}, "--timeout: '0.0009': expected seconds from 0.001 to 86400"},
        {{"--timeout", "1e-320"}, "--timeout: '1e-320': expected seconds from 0.001 to 86400"},
        {{"--timeout", "0"}, "--timeout: '0': expected seconds from 0.001 to 86400"},
        {{"--timeout", "86401"}, "--timeout: '86401': expected seconds from 0.001 to 86400"},
        {{"--timeout", "nan"}, "--timeout: 'nan': expected seconds from 0.001 to 86400"},
        {{"--timeout", "1e999"}, "--timeout: '1e999': expected seconds from 0.001 to 86400"},
        {{"--timeout", "2s"}, "--timeout: '2s': expected seconds from 0.001 to 86400"},
        {{"--library"}, "--library needs a value"},
        {{"--library", ""}, "--library: empty: expected the path of a key library"},
        {{"--json", ""}, "--json: empty: expected a file"},
        {{"--junit", ""}, "--junit: empty: expected a file"},
        {{"--json", "r", "--junit", "r"}, "--junit: 'r': the file of --json too"},
        {{"--compare"}, "--compare needs a value"},
        {{"--emulator"}, "--emulator needs a value"},
        {{"--emulator", ""}, "--emulator: empty: expected the emulator's program"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"--case-child", "x"}, "--case-child: 'x': not a case"},
        {{"--case-child", "99", "--library", "k"},
         "--case-child needs --case-board and a case, which only tqcheck gives"},
        {{"--case-child", "1", "--library", "k"},
         "--case-child needs --case-board and a case, which only tqcheck gives"},
    };
    for (const auto &[args, problem] : errors) {
        const Report report = check(args);
        EXPECT_EQ(report.outcome.status, 2) << problem;
        EXPECT_EQ(report.outcome.out, "") << problem;
        EXPECT_EQ(without_cr(report.outcome.err),
                  std::string("tqcheck: ").append(problem).append("\n").append(kUsage));
    }
    // The edges that are accepted: the least and the most of each.
    for (const auto &edge : std::vector<std::vector<std::string>>{{"--reads", "1"},
                                                                  {"--reads", "10000000"},
                                                                  {"--timeout", "0.001"},
                                                                  {"--timeout", "86400"}}) {
        std::vector<std::string> args = edge;
        args.emplace_back("--help");
        EXPECT_EQ(check(args).outcome.status, 0) << edge[0] << " " << edge[1];
    }
    const Report help = check({"--help"});
    EXPECT_EQ(help.outcome.status, 0);
    EXPECT_EQ(without_cr(help.outcome.out), kUsage);
}

// At a terminal: a histogram of the reads' times, and a progress line on
// standard error while a long run of reads goes on.
// What tqcheck writes on the fixture breaking `clause`, with `reads`, at a
// terminal of its own for both its outputs; empty when it did not exit 0.
// Which of its outputs is at the terminal: both, or one, the other going to
// the file `elsewhere`.
enum class AtTerminal { both, output_only, error_only };

// In a forked child: becomes tqcheck with ARGS, under the launcher (an
// emulator) as the process runner starts it.
[[noreturn]] void become_tqcheck(const std::vector<std::string> &args)
{
    std::vector<std::string> words = tqcheck_command(args);
    std::vector<char *> argv(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), argv.begin(),
                   // cppcheck-suppress [stlcstrReturn,constParameterReference] ; gives a char *
                   [](std::string &word) { return word.data(); });
    execvp(argv.front(), argv.data());
    _exit(127);
}

std::string at_terminal(const char *clause, const char *reads, int status_wanted = 0,
                        const char *timeout = "10", AtTerminal which = AtTerminal::both,
                        const std::string &elsewhere = "/dev/null")
{
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        return "";
    if (pid == 0) {
        setenv("CHECK_FIXTURE_BREAK", clause, 1);
        if (which == AtTerminal::output_only && freopen(elsewhere.c_str(), "w", stderr) == nullptr)
            _exit(126);
        if (which == AtTerminal::error_only && freopen(elsewhere.c_str(), "w", stdout) == nullptr)
            _exit(126);
        become_tqcheck({"--library", kFixture, "--reads", reads, "--timeout", timeout});
    }
    std::string seen;
    char buffer[4096];
    for (ssize_t got = 0; (got = read(terminal, buffer, sizeof buffer)) > 0;)
        seen.append(buffer, static_cast<std::size_t>(got));
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == status_wanted ? seen : "";
}

TEST(CheckTest, AtATerminal)
{
    if (kWindows)
        GTEST_SKIP() << "the terminal is Linux's here";
    // A run of reads shorter than a second: a histogram, and no progress line.
    const std::string quick = at_terminal("slow-read", "300");
    EXPECT_NE(quick.find(" ns #"), std::string::npos) << quick;
    EXPECT_EQ(quick.find("tqcheck: read "), std::string::npos) << quick;

    // The histogram is part of the report: it follows standard output to a
    // terminal, whatever standard error is; the progress line follows
    // standard error.
    const std::string output_only =
        at_terminal("slow-read", "1500", 0, "10", AtTerminal::output_only);
    EXPECT_NE(output_only.find(" ns #"), std::string::npos) << output_only;
    EXPECT_EQ(output_only.find("tqcheck: read "), std::string::npos) << output_only;
    ScratchDir dir;
    const std::string report = (fs::path(dir.path()) / "report").string();
    const std::string error_only =
        at_terminal("slow-read", "1500", 0, "10", AtTerminal::error_only, report);
    EXPECT_NE(error_only.find("\rtqcheck: read "), std::string::npos) << error_only;
    std::ifstream written(report);
    const std::string report_text{std::istreambuf_iterator<char>(written), {}};
    EXPECT_NE(report_text.find("tq_get_serial over 1500 reads"), std::string::npos) << report_text;
    EXPECT_EQ(report_text.find(" ns #"), std::string::npos) << report_text;

    const std::string seen = at_terminal("slow-read", "1500");
    EXPECT_NE(seen.find("\rtqcheck: read "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" of 1500"), std::string::npos) << seen;
    EXPECT_NE(seen.find(" ns ####"), std::string::npos) << seen;
    // The histogram's bars from the first bucket that holds a read: each
    // read takes 1 ms and a little more, from 2^20 ns.
    EXPECT_NE(seen.find("   1048576 ns #"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("         0 ns"), std::string::npos) << seen;
    // Reads at once, and every fiftieth after 10 ms: the buckets between hold
    // none, and show no bar.
    const std::string gaps = at_terminal("rare-slow-read", "300");
    EXPECT_NE(gaps.find(" ns " + std::string(50, ' ') + " 0\r\n"), std::string::npos) << gaps;
    // At most ten progress lines a second, the last wiped off.
    std::size_t lines = 0;
    for (std::size_t at = seen.find("\rtqcheck: read "); at != std::string::npos;
         at = seen.find("\rtqcheck: read ", at + 1))
        ++lines;
    EXPECT_LT(lines, 50U) << seen;
    EXPECT_NE(seen.find("\r" + std::string(50, ' ') + "\r"), std::string::npos) << seen;

    // Before the reads begin, no progress line, however long it takes: the
    // first process hangs in loading for its 2 s.
    const std::string loading = at_terminal("load-hang", "10", 1, "0.1");
    EXPECT_NE(loading.find("loading it did not return within 2 s"), std::string::npos) << loading;
    EXPECT_EQ(loading.find("tqcheck: read "), std::string::npos) << loading;

    // A case that hangs among its reads: the progress line is wiped off
    // before its row.
    const std::string hang = at_terminal("late-read-hang", "1500", 1, "0.5");
    EXPECT_NE(hang.find("\r" + std::string(50, ' ') + "\rreads              hung"),
              std::string::npos)
        << hang;

    // Away from a terminal, the same long run shows no progress, and each of
    // its reads is well within the bound, which a run of them may outlast.
    const Report away = check_fixture("slow-read", {"--reads", "1500", "--timeout", "1"});
    EXPECT_EQ(away.outcome.status, 0) << shown(away);
    EXPECT_EQ(away.outcome.err, "");
    EXPECT_EQ(away.rows.at("reads").verdict, "holds") << shown(away);
}

// With no descriptor left for a case's files, tqcheck can run no case: one
// line, and status 2.
TEST(CheckTest, CaseThatCannotStart)
{
    if (kWindows)
        GTEST_SKIP() << "the descriptor limit is Linux's";
    if (!tqtest::launcher().empty())
        GTEST_SKIP() << "the emulator needs descriptors of its own beside the four left";
    ScratchDir dir;
    Invocation invocation;
    invocation.program = "/bin/sh";
    invocation.args = {
        "-c",
        R"(exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n 4 && exec "$0" --library "$1")",
        setting("TQ_TEST_PROGRAM"), kFixture};
    const Outcome outcome = tqtest::run_program(invocation, dir);
    EXPECT_EQ(outcome.status, 2) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "tqcheck: cannot make the files of a case's output: " +
                               std::string(std::strerror(EMFILE)) + "\n");
}

// Where the host runs tqcheck's program only through an emulator, tqcheck
// starts each of its processes through the one it is named: here a
// stand-in that logs each start, then runs it as it came, or under the
// test's own emulator.
TEST(CheckTest, Emulator)
{
    ScratchDir dir;
    const fs::path stand_in = fs::path(dir.path()) / "emulator";
    const fs::path log = fs::path(dir.path()) / "started";
    const fs::path failing = fs::path(dir.path()) / "failing";
    std::ofstream(stand_in) << "#!/bin/sh\necho \"$@\" >> '" << log.string() << "'\nexec "
                            << kEmulator << " \"$@\"\n";
    std::ofstream(failing) << "#!/bin/sh\nexit 127\n";
    const fs::path text = fs::path(dir.path()) / "text";
    std::ofstream(text) << "text\n";
    for (const fs::path &file : {stand_in, failing})
        fs::permissions(file, fs::perms::owner_all);
    if (kWindows) {
        const Report refused = check({"--emulator", stand_in.string(), "--library", kFixture});
        EXPECT_EQ(refused.outcome.status, 2) << shown(refused);
        EXPECT_EQ(without_cr(refused.outcome.err).rfind("tqcheck: --emulator: '", 0), 0U)
            << shown(refused);
        return;
    }
    const std::vector<std::string> library = {"--library", kFixture, "--reads", "10"};
    const auto with = [&](const std::string &emulator) {
        std::vector<std::string> args = {"--emulator", emulator};
        args.insert(args.end(), library.begin(), library.end());
        return check(args);
    };
    const Report logged = with(stand_in.string());
    EXPECT_EQ(logged.outcome.status, 0) << shown(logged);
    EXPECT_EQ(logged.rows.at("reads").verdict, "holds") << shown(logged);
    // The first process and one for each of the 16 cases, each of tqcheck.
    std::ifstream log_file(log);
    std::size_t starts = 0;
    for (std::string line; std::getline(log_file, line); ++starts)
        EXPECT_NE(line.find("/tqcheck --"), std::string::npos) << line;
    EXPECT_EQ(starts, 17U);
    // By its name, found on PATH, or without one where a shell looks then.
    const std::string name = kEmulator.empty() ? "env" : kEmulator;
    const Report named = with(name);
    EXPECT_EQ(named.outcome.status, 0) << shown(named);
    Invocation no_path;
    no_path.program = "/usr/bin/env";
    no_path.on_host = true;
    no_path.args = tqcheck_command({"--emulator", name, "--library", kFixture, "--reads", "10"});
    no_path.args.insert(no_path.args.begin(), {"-u", "PATH"});
    const Outcome without_path = tqtest::run_program(no_path, dir);
    EXPECT_EQ(without_path.status, 0) << without_path.err;
    // The stand-in by its name, in the first, a middle or an empty last
    // entry of PATH (the current folder, here the scratch one). Under an
    // emulator, which the stand-in starts by its name, that PATH loses it.
    const std::string &folder = dir.path();
    for (const std::string &path :
         {folder, "/nonexistent:" + folder + ":/nonexistent", std::string("/nonexistent:")}) {
        if (!kEmulator.empty())
            break;
        Invocation on_path;
        on_path.program = "/usr/bin/env";
        on_path.on_host = true;
        on_path.args = {"PATH=" + path, setting("TQ_TEST_PROGRAM"), "--emulator", "emulator"};
        on_path.args.insert(on_path.args.end(), library.begin(), library.end());
        const Outcome found = tqtest::run_program(on_path, dir);
        EXPECT_EQ(found.status, 0) << path << "\n" << found.err;
    }

    const std::string lead = "tqcheck: --emulator: '";
    const std::pair<std::string, std::string> refused[] = {
        {"no-such-emulator", "no-such-emulator': no such program on PATH"},
        {text.string(), text.string() + "': not a program that it can run"},
        {dir.path(), dir.path() + "': not a program that it can run"},
    };
    for (const auto &[emulator, problem] : refused) {
        const Report report = with(emulator);
        EXPECT_EQ(report.outcome.status, 2) << emulator;
        EXPECT_EQ(report.outcome.out, "") << emulator;
        EXPECT_EQ(without_cr(report.outcome.err),
                  std::string(lead).append(problem).append("\n").append(kUsage));
    }
    // A process that could not be run: without an emulator, where one is
    // needed, the line says how to name it.
    const Report not_run = with(failing.string());
    EXPECT_EQ(not_run.outcome.status, 1) << shown(not_run);
    const std::string ended = "tqcheck: cannot load the key library: its process of tqcheck "
                              "ended before loading it, with status 127";
    EXPECT_EQ(without_cr(not_run.outcome.err), ended + "\n");
    if (kEmulator.empty())
        return;
    Invocation unnamed;
    unnamed.args = library;
    const Outcome without = tqtest::run_program(unnamed, dir);
    EXPECT_EQ(without.status, 1) << without.err;
    EXPECT_EQ(without.err, ended + ": where tqcheck runs under an emulator, name it with "
                                   "--emulator\n");
}

// A misuse case shows what the library made of the mistake.
TEST(CheckTest, MisuseShowsWhatTheLibraryDid)
{
    // A misuse case that does not hold never fails the run.
    const Report crash = check_fixture("flags-crash");
    EXPECT_EQ(crash.outcome.status, 0) << shown(crash);
    EXPECT_EQ(crash.rows.at("read-flags-1").verdict, "crashed") << shown(crash);
    const Report forgiving = check_fixture("null-serial");
    EXPECT_EQ(forgiving.outcome.status, 0) << shown(forgiving);
    EXPECT_EQ(forgiving.rows.at("read-null-serial").seen, "init 1, open key, read 1")
        << shown(forgiving);
    const Report clobbering = check_fixture("canary");
    EXPECT_EQ(clobbering.rows.at("read-flags-1").verdict, "breaks") << shown(clobbering);
}

// The hidden options that make a process of tqcheck a case's child: only
// with a board that tqcheck hands it, which a person cannot give.
TEST(CheckTest, CaseChild)
{
    const Report no_board = check({"--case-child", "1", "--library", kFixture});
    EXPECT_EQ(no_board.outcome.status, 2) << shown(no_board);
    EXPECT_EQ(no_board.outcome.out, "");
    const Report not_a_board = check({"--case-board", "99", "--library", kFixture});
    EXPECT_EQ(not_a_board.outcome.status, 1) << shown(not_a_board);
    EXPECT_EQ(not_a_board.outcome.out, "");
    EXPECT_EQ(without_cr(not_a_board.outcome.err), "tqcheck: --case-board: not a board\n");
    // A process that tqcheck started, without its hidden options, starts
    // no process of its own: it would start the same again without end.
    const Report marked = check({"--library", kFixture}, {{"TQCHECK_CASE_CHILD", "1"}});
    EXPECT_EQ(marked.outcome.status, 2) << shown(marked);
    EXPECT_EQ(marked.outcome.out, "");
    EXPECT_EQ(without_cr(marked.outcome.err),
              "tqcheck: TQCHECK_CASE_CHILD is set: a process that tqcheck started starts no "
              "cases of its own\n");
}

// A vendor's library that is hostile around its calls: each row is one way
// that made the verdicts wrong, the run unbounded, or processes stay behind,
// with the verdict it must get now. `also_windows`: the row runs under Wine.
struct Hostile {
    const char *behaviour;
    std::vector<std::string> more;
    const char *contract_case;
    const char *verdict;
    std::string seen;
    int status;
    bool also_windows;
};

// The daemon that the fixture's init-daemon starts, by its program's name.
const std::string kDaemon = kWindows ? "cmd.exe" : "sleep";

const Hostile kHostile[] = {
    // Slow reads within the bound are no hang: the bound is one read's.
    {"read-200ms",
     {"--timeout", "1", "--reads", "20"},
     "reads",
     "holds",
     "read x20: 3 gave 4242, 17 failed",
     0,
     true},
    // Nor are reads timed in batches: 128 reads of 20 ms among short ones
    // make a batch of seconds, each read well within the bound.
    {"batch-slow",
     {"--timeout", "0.5", "--reads", "100000"},
     "reads",
     "holds",
     "read x100000: 3 gave 4242, 99997 failed",
     0,
     true},
    // A thread started at load runs in the case's process, which loaded it.
    {"load-thread", {}, "init-again", "holds", "init 1, open key, read 1 (4242)", 0, true},
    // Unloading is a step of its own, within the bound.
    {"unload-hang",
     {"--timeout", "0.5"},
     "reads",
     "hung",
     "unloading did not return within 0.5 s; before it: init 1, open key, read x1000",
     1,
     true},
    {"unload-exit",
     {},
     "release-no-key",
     "crashed",
     "the process ended with status 7 in unloading; before it: init 1, release 1",
     1,
     true},
    // A slow unloading within the bound (thrice it, as the first child
    // measures) is no hang: the unloading is a step of its own.
    {"unload-slow",
     {"--timeout", "6"},
     "release-open-key",
     "holds",
     "init 1, open key, close 1, release 1",
     0,
     true},
    // A case ends with its process, not when a helper that holds its
    // descriptors goes; what it left running is ended, and named, whatever
    // group or session it made.
    {"init-forks",
     {},
     "release-open-key",
     "holds",
     "close 1, release 1; left 2 processes running, which tqcheck ended: ",
     0,
     false},
    {"init-detaches",
     {},
     "reads",
     "holds",
     "; left 1 process running, which tqcheck ended: ",
     0,
     false},
    // A helper's own processes, each named once, a zombie among them not.
    {"init-tree",
     {},
     "reads",
     "holds",
     "release 1; left 2 processes running, which tqcheck ended: ",
     0,
     false},
    {"init-daemon",
     {},
     "reads",
     "holds",
     "release 1; left 1 process running, which tqcheck ended: " + kDaemon + " (pid ",
     0,
     true},
    {"init-daemon",
     {},
     "init-again",
     "holds",
     "release 1; left 2 processes running, which tqcheck ended: " + kDaemon + " (pid ",
     0,
     true},
    // A misuse read that fails and changes *serial breaks failed-read.
    {"misuse-canary",
     {},
     "failed-read",
     "breaks",
     "in read-after-close, tq_get_serial (call 4) failed in read 1 and changed *serial from "
     "2779096485 to 3735928559; here: init 1, open key, read x1000: 3 gave 4242",
     1,
     true},
    // The library's output is captured apart, and said.
    {"init-prints",
     {},
     "failed-init",
     "not seen",
     "tq_init (call 1) gave 1, where it must fail; calls: init 1; wrote 14 bytes to standard "
     "output",
     0,
     true},
    {"init-prints-byte",
     {},
     "failed-init",
     "not seen",
     "tq_init (call 1) gave 1, where it must fail; calls: init 1; wrote 1 byte to standard output",
     0,
     true},
    // Neither the descriptors nor the signals of the child reach the report
    // or its ending.
    {"init-closes",
     {},
     "close-ends-handle",
     "holds",
     "init 1, open key, close 1, open key, close 1, release 1",
     0,
     false},
    {"load-no-sigchld", {}, "reads", "crashed", "SIGSEGV in tq_get_serial (call 3)", 1, false},
};

TEST(CheckHostileTest, EachBehaviourGetsItsTrueVerdict)
{
    for (const Hostile &hostile : kHostile) {
        if (kWindows && !hostile.also_windows)
            continue;
        // qemu-user lets no process take up the orphans of its cases: the
        // processes that a case leaves are ended with its group alone.
        const std::string behaviour = hostile.behaviour;
        if (!kEmulator.empty() && (behaviour == "init-forks" || behaviour == "init-detaches" ||
                                   behaviour == "init-tree" || behaviour == "init-daemon"))
            continue;
        SCOPED_TRACE(hostile.behaviour);
        const Report report = check_fixture(hostile.behaviour, hostile.more);
        EXPECT_EQ(report.outcome.status, hostile.status) << shown(report);
        const Row &row = report.rows.at(hostile.contract_case);
        EXPECT_EQ(row.verdict, hostile.verdict) << shown(report);
        EXPECT_NE(row.seen.find(hostile.seen), std::string::npos) << shown(report);
        // Nothing of the library's reaches the report, which stays whole.
        EXPECT_EQ(report.outcome.out.find("keylib"), std::string::npos) << shown(report);
        EXPECT_EQ(report.rows.size(), 16U) << shown(report);
        EXPECT_EQ(report.outcome.err, "") << shown(report);
    }
    // Where *serial changed, the misuse row still shows it, as it saw it.
    const Report canary = check_fixture("misuse-canary", {"--tap"});
    EXPECT_NE(canary.outcome.out.find("not ok 5 - failed-read: breaks: in read-after-close, "),
              std::string::npos)
        << shown(canary);
    EXPECT_NE(canary.outcome.out.find("not ok 9 - misuse read-index-1: breaks: tq_get_serial (call "
                                      "3) failed in read 1 and changed *serial"),
              std::string::npos)
        << shown(canary);
    // The library's output leaves the TAP whole: sixteen results in order.
    const Report tap = check_fixture("init-prints", {"--tap"});
    std::size_t results = 0;
    for (const std::string &line : tap.lines) {
        if (line.rfind("ok ", 0) == 0 || line.rfind("not ok ", 0) == 0) {
            EXPECT_EQ(line.rfind("ok " + std::to_string(++results) + " ", 0), 0U) << line;
        }
    }
    EXPECT_EQ(results, 16U) << shown(tap);
}

// A row names each process that its case left running, by its program
// and process id: the first four, then how many more.
TEST(CheckHostileTest, NamesWhatItEnded)
{
    if (!kEmulator.empty())
        GTEST_SKIP() << "qemu-user lets no process take up the orphans of its cases";
    const std::string named = (kWindows ? "cmd\\.exe" : kDaemon) + " \\(pid [0-9]+\\)";
    const std::pair<const char *, std::string> daemons[] = {
        {"2",
         "; left 4 processes running, which tqcheck ended: (" + named + ", ){3}" + named + "$"},
        {"3", "; left 6 processes running, which tqcheck ended: (" + named + ", ){4}and 2 more$"},
    };
    for (const auto &[count, seen] : daemons) {
        const Report report =
            check({"--library", kFixture, "--reads", "10"},
                  {{"CHECK_FIXTURE_BREAK", "init-daemon"}, {"CHECK_FIXTURE_DAEMONS", count}});
        EXPECT_TRUE(std::regex_search(report.rows.at("init-again").seen, std::regex(seen)))
            << seen << "\n"
            << shown(report);
    }
}

// A bound too short for loading the library is refused, with the shortest
// that works; one that loading keeps within is no hang before any call.
TEST(CheckHostileTest, BoundTooShortToStartACase)
{
    const Report refused = check_fixture("load-slow", {"--timeout", "0.1"});
    EXPECT_EQ(refused.outcome.status, 2) << shown(refused);
    EXPECT_EQ(refused.outcome.out, "");
    const std::string said = without_cr(refused.outcome.err);
    const std::string start =
        "tqcheck: --timeout: '0.1': too short to load and unload the key library, which took 0.";
    ASSERT_EQ(said.rfind(start, 0), 0U) << said;
    const std::string named = "the shortest that works is ";
    ASSERT_NE(said.find(named), std::string::npos) << said;
    const double shortest = std::stod(said.substr(said.find(named) + named.size()));
    EXPECT_GE(shortest, 0.6) << said;
    EXPECT_NE(said.find("\nusage: tqcheck "), std::string::npos) << said;
    // The shortest that it names works.
    const Report works =
        check_fixture("load-slow", {"--timeout", std::to_string(shortest * 2), "--reads", "10"});
    EXPECT_EQ(works.outcome.status, 0) << shown(works);

    // The shortest bound there is: refused, or a run in which no row says a
    // call did not return before any call was made.
    const Report tiny = check_fixture("", {"--timeout", "0.001"});
    EXPECT_TRUE(tiny.outcome.status == 2 || tiny.outcome.status == 0 || tiny.outcome.status == 1)
        << shown(tiny);
    EXPECT_EQ(tiny.outcome.out.find("its start"), std::string::npos) << shown(tiny);
    EXPECT_EQ(tiny.outcome.out.find("its first call"), std::string::npos) << shown(tiny);
}

// The loader's path ending in a colon (an empty entry: the current folder).
TEST(CheckHostileTest, LoaderPathWithEmptyEntry)
{
    if (kWindows)
        GTEST_SKIP() << "the loader's path is Linux's";
    ScratchDir dir;
    fs::copy_file(kKey, fs::path(dir.path()) / "libtqcfg.so.1");
    Invocation invocation;
    invocation.args = tqcheck_args({"--reads", "10"});
    invocation.env = {{"LD_LIBRARY_PATH", "/nonexistent:"}, {"TQCFG_SCRIPT", "reads=500x7"}};
    const Outcome outcome = tqtest::run_program(invocation, dir);
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.err,
              "tqcheck: checking " + fs::canonical(dir.path()).string() + "/libtqcfg.so.1\n");
}

// A library whose loading hangs or crashes: said once, and no more cases
// paid for. In the first process, which loads it before any case, that is
// one line and no case runs; in a case (the first process loaded it), that
// case's row says it, and every case after it is not run. `behaviour` is
// the fixture's, or "fifo": a FIFO as the library, whose loading never ends.
struct Loading {
    const char *behaviour;
    std::vector<std::string> more;
    // How the first process's loading ended, or null where it loaded.
    const char *said;
    // Else the first case's row, and what every other row says.
    const char *verdict;
    const char *seen;
    const char *others;
    bool also_windows;
};

const Loading kLoading[] = {
    {"load-hang", {"--timeout", "0.5"}, "did not return within 2 s", "", "", "", true},
    // Windows's loader takes a fault in a DLL's start-up for a failed load.
    {"load-crash", {}, "ended by SIGSEGV", "", "", "", false},
    {"fifo", {"--timeout", "0.2"}, "did not return within 2 s", "", "", "", false},
    {"load-hang-later",
     {"--timeout", "0.5"},
     nullptr,
     "hung",
     "loading did not return within 0.5 s",
     "loading the library hung in init-again",
     true},
    {"load-crash-later",
     {},
     nullptr,
     "crashed",
     "SIGSEGV in loading",
     "loading the library crashed in init-again",
     false},
};

TEST(CheckHostileTest, LoadingThatHangsOrCrashesIsSaidOnce)
{
    for (const Loading &loading : kLoading) {
        if (kWindows && !loading.also_windows)
            continue;
        SCOPED_TRACE(loading.behaviour);
        ScratchDir dir;
        std::string library = kFixture;
        if (std::strcmp(loading.behaviour, "fifo") == 0) {
            library = (fs::path(dir.path()) / "key.so").string();
            ASSERT_EQ(mkfifo(library.c_str(), 0600), 0);
        }
        std::vector<std::string> args = {"--library", library};
        args.insert(args.end(), loading.more.begin(), loading.more.end());
        const Report report =
            check(args, {{"CHECK_FIXTURE_BREAK", loading.behaviour},
                         {"CHECK_FIXTURE_MARK", (fs::path(dir.path()) / "loaded").string()}});
        EXPECT_EQ(report.outcome.status, 1) << shown(report);
        if (loading.said != nullptr) {
            EXPECT_EQ(report.outcome.out, "");
            EXPECT_EQ(without_cr(report.outcome.err),
                      "tqcheck: cannot load '" + library + "': loading it " + loading.said + "\n");
            continue;
        }
        EXPECT_EQ(report.rows.size(), 16U) << shown(report);
        for (const auto &[name, row] : report.rows) {
            const bool first = name == "init-again";
            EXPECT_EQ(row.verdict, first ? loading.verdict : "not run") << name;
            // Under qemu-user, the emulator's own line on a signal is counted.
            const std::string seen = !kEmulator.empty() && first
                                         ? row.seen.substr(0, row.seen.find("; wrote "))
                                         : row.seen;
            EXPECT_EQ(seen, first ? loading.seen : loading.others) << name;
        }
        EXPECT_EQ(report.outcome.err, "");
    }
}

// tqcheck started in the background, with this process taking up whatever
// its cases leave behind (a subreaper): what is still running once it ended.
struct Background {
    pid_t pid = -1;
    int status = 0;
};

Background start_in_background(const char *behaviour, std::vector<std::string> more)
{
    Background run;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    run.pid = fork();
    if (run.pid == 0) {
        setenv("CHECK_FIXTURE_BREAK", behaviour, 1);
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(126);
        more.insert(more.begin(), {"--library", kFixture});
        become_tqcheck(more);
    }
    return run;
}

// Whether any process is left once tqcheck ended: the ones ended are taken
// up here, within a few seconds (or `within`).
bool anything_left(std::chrono::milliseconds within = std::chrono::seconds(5))
{
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        const pid_t got = waitpid(-1, nullptr, WNOHANG);
        if (got < 0)
            return false;
        if (got == 0)
            usleep(10000);
    }
    return true;
}

TEST(CheckHostileTest, LeavesNothingRunning)
{
    if (kWindows)
        GTEST_SKIP() << "process groups are Linux's";
    // Helpers the library started, one per case, each ended with its case:
    // left to run on their own, or daemons in sessions of their own.
    for (const char *behaviour : {"init-detaches", "init-daemon"}) {
        SCOPED_TRACE(behaviour);
        Background helpers = start_in_background(behaviour, {"--reads", "10"});
        ASSERT_EQ(waitpid(helpers.pid, &helpers.status, 0), helpers.pid);
        EXPECT_TRUE(WIFEXITED(helpers.status) && WEXITSTATUS(helpers.status) == 0)
            << helpers.status;
        EXPECT_FALSE(anything_left());
    }
    // Interrupted in a case that hangs: it ends that case's process with
    // itself, and ends as the signal would.
    // Its reports are left unmade, and no temporary beside them.
    for (const int signal : {SIGTERM, SIGINT}) {
        ScratchDir dir;
        Background hung =
            start_in_background("open-hang", {"--timeout", "60", "--json", dir.path() + "/r.json",
                                              "--junit", dir.path() + "/r.xml"});
        usleep(1500000);
        kill(hung.pid, signal);
        ASSERT_EQ(waitpid(hung.pid, &hung.status, 0), hung.pid);
        EXPECT_TRUE(WIFSIGNALED(hung.status) && WTERMSIG(hung.status) == signal) << hung.status;
        EXPECT_FALSE(anything_left());
        EXPECT_EQ(files_but(dir.path(), ""), std::vector<std::string>{});
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A temporary left by a run that was killed, of the pid this one has: it
// takes the next name, and leaves that file as it was.
TEST(CheckHostileTest, TemporaryOfAKilledRun)
{
    if (!tqtest::launcher().empty())
        GTEST_SKIP() << "the emulator's process is the one whose pid names the temporary";
    ScratchDir dir;
    const std::string report = dir.path() + "/r.json";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // tqcheck keeps this process's pid.
        std::ofstream(dir.path() + "/.tqcheck-" + std::to_string(getpid()) + "-0.tmp") << "left\n";
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(126);
        become_tqcheck({"--library", kFixture, "--reads", "10", "--json", report});
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string left = ".tqcheck-" + std::to_string(pid) + "-0.tmp";
    EXPECT_EQ(files_but(dir.path(), "r.json"), std::vector<std::string>{left});
    std::ifstream stale(dir.path() + "/" + left);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stale), {}), "left\n");
    std::ifstream kept(report);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}).rfind("{\n  \"format\"", 0),
              0U);
}

// Interrupted while it writes its report: the report is not made, no
// temporary is left, and it ends as the signal would.
TEST(CheckHostileTest, InterruptedWhileItWritesItsReport)
{
    const char *shim = std::getenv("TQ_TEST_FILE_SHIM");
    if (shim == nullptr || !tqtest::launcher().empty())
        GTEST_SKIP() << "the shim stands in for the host's own C library alone";
    ScratchDir dir;
    const std::string mark = dir.path() + "/writing";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("LD_PRELOAD", shim, 1);
        setenv("CHECK_SHIM_WRITE_PAUSE", mark.c_str(), 1);
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(126);
        become_tqcheck({"--library", kFixture, "--reads", "10", "--json", dir.path() + "/r.json"});
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(mark) && std::chrono::steady_clock::now() < until)
        usleep(10000);
    EXPECT_TRUE(fs::exists(mark));
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(files_but(dir.path(), "writing"), std::vector<std::string>{});
}

// The command line of the process that /proc shows in `folder`, or nothing
// once it has ended: a process may end between the folder's listing and the
// read, which then fails (ESRCH), and an ifstream would throw there.
std::string command_line_of(const fs::path &folder)
{
    std::string line;
    const int fd = open((folder / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return line;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        line.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return got < 0 ? std::string() : line;
}

// The cases' processes of tqcheck, started on a library in `folder`, that
// run, found by each process's command line (under Wine, the Windows one).
std::vector<pid_t> cases_running(const std::string &folder)
{
    const std::string mark = fs::path(folder).filename().string();
    std::vector<pid_t> found;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string line = command_line_of(entry.path());
        const std::string name = entry.path().filename().string();
        char *end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        if (*end == '\0' && line.find("--case-child") != std::string::npos &&
            line.find(mark) != std::string::npos)
            found.push_back(static_cast<pid_t>(pid));
    }
    return found;
}

// Whether one is still running after a few seconds; it is then ended, so
// that a failed test leaves none behind.
bool case_left_running(const std::string &folder)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cases_running(folder).empty() && std::chrono::steady_clock::now() < until)
        usleep(50000);
    const std::vector<pid_t> left = cases_running(folder);
    for (const pid_t pid : left)
        kill(pid, SIGKILL);
    return !left.empty();
}

// Interrupted at its terminal (a console, under Wine) by Ctrl-C while a case
// hangs in a call and ignores the interruption itself: tqcheck ends that
// case's process, then ends as an interrupted program does (by SIGINT; on
// Windows with STATUS_CONTROL_C_EXIT, whose low byte Wine gives as the
// status).
TEST(CheckHostileTest, InterruptedAtItsTerminal)
{
    ScratchDir dir;
    const std::string library = (fs::path(dir.path()) / fs::path(kFixture).filename()).string();
    fs::copy_file(kFixture, library);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("CHECK_FIXTURE_BREAK", "open-hang-deaf", 1);
        become_tqcheck({"--library", library, "--timeout", "60"});
    }
    // Its first case hangs at its second open: the interruption comes two
    // seconds after its process is seen, by then long in that call.
    std::string seen;
    const auto began = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point interrupt_at{};
    bool interrupted = false;
    int status = 0;
    pid_t ended = 0;
    char buffer[4096];
    while (std::chrono::steady_clock::now() - began < std::chrono::seconds(50) &&
           (ended = waitpid(pid, &status, WNOHANG)) == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (interrupt_at == std::chrono::steady_clock::time_point{} &&
            !cases_running(dir.path()).empty())
            interrupt_at = now + std::chrono::seconds(2);
        if (!interrupted && interrupt_at != std::chrono::steady_clock::time_point{} &&
            now >= interrupt_at)
            interrupted = write(terminal, "\x03", 1) == 1;
        pollfd ready{terminal, POLLIN, 0};
        const ssize_t got = poll(&ready, 1, 100) > 0 ? read(terminal, buffer, sizeof buffer) : 0;
        if (got > 0)
            seen.append(buffer, static_cast<std::size_t>(got));
        else
            usleep(10000);
    }
    if (ended == 0) {
        kill(pid, SIGKILL); // it outlasted the bound
        ended = waitpid(pid, &status, 0);
    }
    ASSERT_EQ(ended, pid);
    EXPECT_TRUE(interrupted) << seen;
    if (kWindows)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (0xC000013AU & 0xFFU))
            << status << "\n"
            << seen;
    else
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << "\n" << seen;
    // Asked while the terminal is still open: its closing would end what is
    // left in its session.
    EXPECT_FALSE(case_left_running(dir.path()));
    close(terminal);
}

// tqcheck started by the shell after `closing` its own standard streams,
// with `args`, as the host's program under the launcher.
Invocation shell_started(const std::string &closing, const std::vector<std::string> &args)
{
    Invocation shell;
    shell.program = "/bin/sh";
    shell.on_host = true;
    shell.args = {"-c", closing + "\nexec \"$@\"", "sh"};
    for (const std::string &word : tqtest::launcher())
        shell.args.push_back(word);
    shell.args.push_back(setting("TQ_TEST_PROGRAM"));
    shell.args.insert(shell.args.end(), args.begin(), args.end());
    return shell;
}

// The descriptors that process `pid` holds, in order.
std::vector<int> descriptors_of(pid_t pid)
{
    std::vector<int> found;
    std::error_code error;
    std::transform(fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error),
                   fs::directory_iterator(), std::back_inserter(found),
                   [](const fs::directory_entry &entry) {
                       return std::stoi(entry.path().filename().string());
                   });
    std::sort(found.begin(), found.end());
    return found;
}

// A case's process holds its standard streams alone, as a program of its
// own would, whatever tqcheck's own were: none of tqcheck's files, and no
// stand-in for a stream that tqcheck was started without.
TEST(CheckHostileTest, CaseHoldsItsStandardStreamsAlone)
{
    if (kWindows || !tqtest::launcher().empty())
        GTEST_SKIP() << "the descriptors are Linux's, without an emulator's own";
    // tqcheck starts with its standard streams alone: what this test was
    // handed beyond them stays here.
    for (const int fd : descriptors_of(getpid()))
        if (fd > 2)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    const std::vector<int> standard = {0, 1, 2};
    for (const char *closing : {"", "exec 0<&-", "exec 2>&-", "exec 0<&- 1>&- 2>&-"}) {
        SCOPED_TRACE(closing);
        ScratchDir dir;
        const std::string library = (fs::path(dir.path()) / fs::path(kFixture).filename()).string();
        fs::copy_file(kFixture, library);
        Invocation invocation = shell_started(closing, {"--library", library, "--timeout", "60"});
        invocation.env = {{"CHECK_FIXTURE_BREAK", "open-hang"}};
        tqtest::Started started(invocation, dir);
        // Its first case hangs in its second open, long after loading.
        std::vector<int> held;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (held != standard && std::chrono::steady_clock::now() < until) {
            const std::vector<pid_t> cases = cases_running(dir.path());
            held = cases.empty() ? std::vector<int>{} : descriptors_of(cases.front());
            usleep(20000);
        }
        started.end(SIGTERM);
        EXPECT_EQ(held, standard);
    }
}

// A case whose process cannot start, its program file gone (replaced by
// an upgrade mid-run): its row says why, and nothing more; the run fails.
TEST(CheckHostileTest, CaseWhoseProcessCannotStart)
{
    if (kWindows || !tqtest::launcher().empty())
        GTEST_SKIP() << "the program file is removed from under it, as Linux lets it";
    ScratchDir dir;
    const fs::path program = fs::path(dir.path()) / "tqcheck";
    fs::copy_file(setting("TQ_TEST_PROGRAM"), program);
    const std::string library = (fs::path(dir.path()) / fs::path(kFixture).filename()).string();
    fs::copy_file(kFixture, library);
    Invocation invocation;
    invocation.program = program.string();
    invocation.args = {"--library", library, "--timeout", "1"};
    invocation.env = {{"CHECK_FIXTURE_BREAK", "open-hang"}};
    tqtest::Started started(invocation, dir);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cases_running(dir.path()).empty() && std::chrono::steady_clock::now() < until)
        usleep(20000);
    fs::remove(program);
    const Report report = read_report(started.wait());
    EXPECT_EQ(report.outcome.status, 1) << shown(report);
    EXPECT_EQ(report.rows.at("init-again").verdict, "hung") << shown(report);
    const Row &unstarted = report.rows.at("release-no-key");
    EXPECT_EQ(unstarted.verdict, "not seen") << shown(report);
    EXPECT_EQ(unstarted.seen, std::string(kNotStarted) +
                                  ": cannot start a process of tqcheck: " + std::strerror(ENOENT))
        << shown(report);
}

// tqcheck where the system lacks what it uses, in a mount namespace of its
// own (as root) that `making` makes, then runs PROGRAM on LIBRARY there: a
// full /tmp, where the board and the output files are not (tqcheck and the
// library are copied into it first, since it hides the build when that is
// under /tmp); no /proc, where the processes left running cannot be looked
// for, and the row says so.
struct Lacking {
    const char *making;
    const char *behaviour;
    const char *contract_case;
    const char *seen;
    // A sanitizer's run time reads its options from /proc/self/environ,
    // and its leak check reads /proc too: a sanitized tqcheck cannot run
    // without /proc at all, and such a row is left to an unsanitized build.
    bool needs_proc_to_be_sanitized;
};

const Lacking kLacking[] = {
    {R"(exec 8<"$PROGRAM" 9<"$LIBRARY" && mount -t tmpfs -o size=64m tmpfs /tmp &&
        cat <&8 >/tmp/tqcheck && cat <&9 >/tmp/key.so && chmod +x /tmp/tqcheck &&
        exec 8<&- 9<&- && { cat /dev/zero >/tmp/full 2>/dev/null; true; } &&
        exec /tmp/tqcheck --library /tmp/key.so --reads 10)",
     "init-prints", "failed-init",
     "tq_init (call 1) gave 1, where it must fail; calls: init 1; wrote 14 bytes to standard "
     "output",
     false},
    {R"(mount -t tmpfs tmpfs /proc && exec "$PROGRAM" --library "$LIBRARY" --reads 10)",
     "init-forks", "release-open-key",
     "close 1, release 1; cannot look for the processes it left running: /proc does not show "
     "tqcheck's own process",
     true},
};

TEST(CheckHostileTest, SystemThatLacksWhatItUses)
{
    if (kWindows || !tqtest::launcher().empty())
        GTEST_SKIP() << "the mount namespace is Linux's";
    ScratchDir probe;
    Invocation unshared;
    unshared.program = "/usr/bin/unshare";
    unshared.on_host = true;
    unshared.args = {"-m", "true"};
    if (tqtest::run_program(unshared, probe).status != 0)
        GTEST_SKIP() << "no mount namespace of its own here (unshare -m, as root)";
    const bool sanitized = std::getenv("TQ_TEST_SANITIZED") != nullptr;
    for (const Lacking &lacking : kLacking) {
        if (sanitized && lacking.needs_proc_to_be_sanitized)
            continue;
        SCOPED_TRACE(lacking.making);
        ScratchDir dir;
        Invocation invocation = unshared;
        invocation.args = {"-m", "/bin/sh", "-c", lacking.making};
        invocation.env = {{"PROGRAM", setting("TQ_TEST_PROGRAM")},
                          {"LIBRARY", kFixture},
                          {"CHECK_FIXTURE_BREAK", lacking.behaviour}};
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        const Report report = read_report(tqtest::run_program(invocation, dir));
        EXPECT_EQ(report.outcome.status, 0) << shown(report);
        EXPECT_EQ(report.outcome.err, "");
        EXPECT_NE(report.rows.at(lacking.contract_case).seen.find(lacking.seen), std::string::npos)
            << shown(report);
        // What it could not look for is ended with each case's process
        // group still: the library's process sleeps 2 s, and is gone at once.
        EXPECT_FALSE(anything_left(std::chrono::seconds(1)));
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
}

// Each call that tqcheck makes to start a case, failed in turn by the
// fault shim (fault_shim.c) preloaded with libfiu's wrappers: the `nth`
// call of `point` fails with `error`. What a case needs and tqcheck cannot
// make ends the run, with one line and status 2, after the rows already
// made; where it cannot look for what a case left running, the row says so.
// The library starts a process in each tq_init, which each case leaves.
struct Fault {
    const char *point;
    int nth;
    int error;
    std::vector<std::string> more;
    // The one line, or null where the run goes on to its end, status 0.
    const char *said;
    // The rows made before it, or the row that says what was seen.
    std::size_t rows;
    const char *seen;
};

const Fault kFaults[] = {
    // A filter of system calls may refuse it; a system without the option
    // (EINVAL) ends each case's group alone, as before there was one.
    {"tqfault/prctl", 1, EPERM, {}, "cannot take up the processes that its cases leave: ", 0, ""},
    {"tqfault/prctl", 1, EINVAL, {}, nullptr, 0, ""},
    {"tqfault/memfd_create", 1, EMFILE, {}, "cannot make the board of a case: ", 0, ""},
    {"tqfault/memfd_create", 2, EMFILE, {}, "cannot make the files of a case's output: ", 0, ""},
    {"tqfault/posix_fallocate", 1, ENOSPC, {}, "cannot make the board of a case: ", 0, ""},
    {"posix/mm/mmap", 1, ENOMEM, {}, "cannot map the board of a case: ", 0, ""},
    // The fifth: the first process's, then the first three cases'.
    {"tqfault/posix_fallocate", 5, ENOSPC, {}, "cannot make the board of a case: ", 3, ""},
    // The eighteenth: the reads case once more, for the kept report.
    {"tqfault/posix_fallocate",
     18,
     ENOSPC,
     {"--json", "kept.json"},
     "cannot make the board of a case: ",
     16,
     ""},
    // The first look, after the first case: the first process started none.
    {"posix/io/dir/opendir",
     1,
     EMFILE,
     {},
     nullptr,
     0,
     "release 1; cannot look for the processes it left running: /proc: "},
};

TEST(CheckFaultTest, CallsThatFail)
{
    if (kWindows || setting("TQ_TEST_SHIM").empty())
        GTEST_SKIP() << "the fault shim is Linux's, in a build with libfiu";
    for (const Fault &fault : kFaults) {
        SCOPED_TRACE(std::string(fault.point) + " " + std::to_string(fault.nth));
        ScratchDir dir;
        Invocation invocation;
        invocation.args = {"--library", kFixture, "--reads", "10"};
        invocation.args.insert(invocation.args.end(), fault.more.begin(), fault.more.end());
        invocation.env = {
            {"CHECK_FIXTURE_BREAK", "init-forks"},
            {"LD_PRELOAD", setting("TQ_TEST_SHIM") + ":" + setting("TQ_TEST_FIU_PRELOAD")},
            {"TQ_FAULT_POINT", fault.point},
            {"TQ_FAULT_NTH", std::to_string(fault.nth)},
            {"TQ_FAULT_ERRNO", std::to_string(fault.error)}};
        const Report report = read_report(tqtest::run_program(invocation, dir));
        const std::string error = std::strerror(fault.error);
        if (fault.said == nullptr) {
            EXPECT_EQ(report.outcome.status, 0) << shown(report);
            const std::string seen = report.rows.at("init-again").seen;
            if (*fault.seen != '\0')
                EXPECT_EQ(seen.substr(seen.size() - std::strlen(fault.seen) - error.size()),
                          fault.seen + error)
                    << shown(report);
            else
                EXPECT_EQ(seen.find("cannot look"), std::string::npos) << shown(report);
            EXPECT_EQ(report.rows.at("open-before-init").seen, "open key") << shown(report);
            continue;
        }
        EXPECT_EQ(report.outcome.status, 2) << shown(report);
        EXPECT_EQ(report.outcome.err, "tqcheck: " + std::string(fault.said) + error + "\n");
        EXPECT_EQ(report.rows.size(), fault.rows) << shown(report);
    }
}

} // namespace

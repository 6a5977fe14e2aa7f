// tqcheck end to end: against a fixture key library that breaks one clause
// of the contract at a time, against the software key, and on the roads a
// user takes (the library the loader picks, TAP, a path with blanks, a full
// output, bad options).
//
// Settings, besides those of every end-to-end test (TQ_TEST_PROGRAM is
// tqcheck): TQ_TEST_CHECK_FIXTURE (check_fixture_key.c's library) and
// TQ_TEST_KEY (the software key's file).
#include "process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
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

const std::string kFixture = setting("TQ_TEST_CHECK_FIXTURE");
const std::string kKey = setting("TQ_TEST_KEY");
const bool kWindows = fs::path(kKey).extension() == ".dll";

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

std::string without_cr(const std::string &text)
{
    std::string out;
    for (const char c : text)
        if (c != '\r')
            out += c;
    return out;
}

// Runs tqcheck with `args` and reads its table: a row is a case's name, its
// verdict and what was seen.
Report check(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {})
{
    ScratchDir dir;
    Invocation invocation;
    invocation.args = std::move(args);
    invocation.env = std::move(env);
    Report report;
    report.outcome = tqtest::run_program(invocation, dir);
    std::istringstream out(without_cr(report.outcome.out));
    for (std::string line; std::getline(out, line);) {
        report.lines.push_back(line);
        const std::size_t name_end = line.find(' ');
        const std::size_t verdict = line.find_first_not_of(' ', name_end);
        if (name_end == std::string::npos || verdict != 19)
            continue;
        Row row;
        row.verdict = line.compare(verdict, 8, "not seen") == 0 ? "not seen"
                                                                 : line.substr(verdict, line.find(' ', verdict) - verdict);
        row.seen = line.size() > 29 ? line.substr(29) : "";
        report.rows[line.substr(0, name_end)] = row;
    }
    return report;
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
    {"release-unopened", "release-no-key", "crashed", " in tq_release (call 2)"},
    {"release-open", "release-open-key", "breaks", "tq_open_first_key (call 5) gave NULL"},
    {"serial", "reads", "breaks", "gave 4244 in read 2 after 4243"},
    {"canary", "failed-read", "breaks", "failed in read 4 and changed *serial from 2779096485 to 0"},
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
            } else {
                EXPECT_TRUE(row.verdict == "holds" || row.verdict == "not seen")
                    << name << "\n" << shown(report);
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
            << name << "\n" << shown(report);
    EXPECT_EQ(report.rows.at("failed-init").seen.rfind("tq_init (call 1) gave 1, where it must fail", 0), 0U);
    // The misuse cases: the fixture refuses each mistake, or takes it.
    for (const char *name : {"read-after-close", "read-index-1", "read-flags-1", "read-null-serial",
                             "read-null-key", "close-twice", "open-twice", "release-twice",
                             "open-before-init"})
        EXPECT_EQ(report.rows.at(name).verdict, "holds") << name << "\n" << shown(report);
    EXPECT_EQ(report.rows.at("open-twice").seen, "init 1, open key, open NULL");
    EXPECT_EQ(report.lines.at(0).rfind("tqcheck calls the key library as a careless caller would", 0), 0U);
}

// A crash and a hang each cost the rows of the cases they happen in, and
// the run goes on to the end within its bounds.
TEST(CheckTest, CrashAndHangShowInTheirOwnRows)
{
    const Report crash = check_fixture("read-crash");
    EXPECT_EQ(crash.outcome.status, 1) << shown(crash);
    const std::string crashed = kWindows ? "exception 0xc0000005 (access violation)" : "SIGSEGV";
    EXPECT_EQ(crash.rows.at("init-again").seen, crashed + " in tq_get_serial (call 3)") << shown(crash);
    EXPECT_EQ(crash.rows.at("reads").verdict, "crashed") << shown(crash);
    EXPECT_EQ(crash.rows.at("read-null-key").verdict, "crashed") << shown(crash);
    EXPECT_EQ(crash.rows.at("release-open-key").verdict, "holds") << shown(crash);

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
    EXPECT_LT(took, std::chrono::seconds(20)) << shown(hang);
}

// The software key with a script of many reads keeps every clause; one
// whose tq_init fails shows the failed-init case, and no other.
TEST(CheckTest, SoftwareKeyKeepsTheContract)
{
    const Report many = check({"--library", kKey, "--reads", "1000"}, {{"TQCFG_SCRIPT", "reads=500x7"}});
    EXPECT_EQ(many.outcome.status, 0) << shown(many);
    for (const std::string &name : kContractCases)
        EXPECT_EQ(many.rows.at(name).verdict, name == "failed-init" ? "not seen" : "holds")
            << name << "\n" << shown(many);
    EXPECT_EQ(many.rows.at("reads").seen, "init 1, open key, read x1000: 500 gave 7, 500 failed, close 1, release 1");

    const Report failing = check({"--library", kKey}, {{"TQCFG_SCRIPT", "fail=init"}});
    EXPECT_EQ(failing.outcome.status, 0) << shown(failing);
    for (const std::string &name : kContractCases)
        EXPECT_EQ(failing.rows.at(name).verdict, name == "failed-init" ? "holds" : "not seen")
            << name << "\n" << shown(failing);
}

} // namespace

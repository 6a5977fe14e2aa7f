// tqcheck's figures against answers worked out by hand: the order
// statistics of fixed sample sets, their buckets, the histogram's bars, and
// the clock's resolution; and a kept run compared with another.
#include "check/figures.h"
#include "check/json.h"
#include "check/keep.h"
#include "check/platform.h"
#include "check/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

using tqcheck::ReadFigures;
using tqcheck::summarise;

std::vector<std::int64_t> one_to(std::int64_t n)
{
    std::vector<std::int64_t> samples;
    // Out of order, as a run gives them.
    for (std::int64_t i = n; i >= 1; --i)
        samples.push_back(i);
    return samples;
}

// 147 samples of 10 ns, 150 of 20 ns and 3 of 1000 ns.
std::vector<std::int64_t> with_ties()
{
    std::vector<std::int64_t> samples;
    samples.reserve(300);
    for (int i = 0; i < 300; ++i)
        samples.push_back(i % 2 == 0 && i < 300 - 6 ? 10 : i >= 297 ? 1000 : 20);
    return samples;
}

struct Known {
    const char *name;
    std::vector<std::int64_t> samples;
    // The least, the median (the lower middle sample), the 99th percentile
    // (the sample of rank (n - 1) * 99 / 100, from 0) and the most.
    std::int64_t least, median, p99, most;
};

TEST(CheckFiguresTest, OrderStatisticsOfKnownSamples)
{
    const Known known[] = {
        {"one", {5}, 5, 5, 5, 5},
        {"two", {9, 3}, 3, 3, 3, 9},
        {"99", one_to(99), 1, 50, 98, 99},
        {"100", one_to(100), 1, 50, 99, 100},
        {"101", one_to(101), 1, 51, 100, 101},
        {"300 with ties", with_ties(), 10, 20, 20, 1000},
        {"all alike", std::vector<std::int64_t>(7, 4), 4, 4, 4, 4},
    };
    for (const Known &set : known) {
        SCOPED_TRACE(set.name);
        const ReadFigures figures = summarise(set.samples, 1000, 4);
        EXPECT_EQ(figures.least, set.least);
        EXPECT_EQ(figures.median, set.median);
        EXPECT_EQ(figures.p99, set.p99);
        EXPECT_EQ(figures.most, set.most);
        EXPECT_EQ(figures.reads, 1000UL);
        EXPECT_EQ(figures.batch, 4UL);
    }
}

// Bucket k holds the samples from 2^k ns up to 2^(k+1) ns, bucket 0 from 0.
TEST(CheckFiguresTest, Buckets)
{
    const ReadFigures ties = summarise(with_ties(), 300, 1);
    // 10 ns is in [8, 16), 20 ns in [16, 32), 1000 ns in [512, 1024).
    std::vector<unsigned long> by_hand(10, 0);
    by_hand[3] = 147;
    by_hand[4] = 150;
    by_hand[9] = 3;
    EXPECT_EQ(ties.buckets, by_hand);
    const ReadFigures edges = summarise({0, 1, 2, 3, 4, 7, 8}, 7, 1);
    EXPECT_EQ(edges.buckets, (std::vector<unsigned long>{2, 2, 2, 1}));
}

// The histogram's bars: the fullest bucket 50 wide, each other in
// proportion, rounded down, a bucket with any sample one at least.
TEST(CheckFiguresTest, HistogramBarsAreProportional)
{
    tqcheck::Figures figures;
    figures.resolution = 30;
    figures.reads = summarise(with_ties(), 300, 1);
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    tqcheck::print_figures(out, figures, "CLOCK_MONOTONIC", true, false);
    std::rewind(out);
    std::string text;
    char buffer[4096];
    for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        text.append(buffer, got);
    std::fclose(out);
    const auto bar = [](std::int64_t low, std::size_t width, unsigned long count) {
        char line[128];
        std::snprintf(line, sizeof line, "%10lld ns %-50s %lu\n", static_cast<long long>(low),
                      std::string(width, '#').c_str(), count);
        return std::string(line);
    };
    // 147 of 150 is 49 of 50; 3 of 150 is 1; the buckets between show none.
    EXPECT_NE(text.find(bar(8, 49, 147) + bar(16, 50, 150) + bar(32, 0, 0)), std::string::npos)
        << text;
    EXPECT_NE(text.find(bar(256, 0, 0) + bar(512, 1, 3)), std::string::npos) << text;
    // From the first bucket that holds a sample.
    EXPECT_EQ(text.find("         4 ns"), std::string::npos) << text;
    EXPECT_NE(text.find("    least ns=10, median ns=20, 99th percentile ns=20, most ns=1000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("tq_get_serial over 300 reads, each timed alone:"), std::string::npos)
        << text;
}

// The resolution seen is a step the clock takes: no finer than the one the
// system gives it, and far finer than a millisecond.
TEST(CheckFiguresTest, ClockResolution)
{
    timespec given{};
    ASSERT_EQ(clock_getres(CLOCK_MONOTONIC, &given), 0);
    const std::int64_t seen = tqcheck::clock_resolution();
    EXPECT_GE(seen, static_cast<std::int64_t>(given.tv_sec) * 1000000000 + given.tv_nsec);
    EXPECT_GT(seen, 0);
    EXPECT_LT(seen, 1000000);
}

} // namespace

// The kept report's pieces, against known answers: SHA-256's own test
// vectors, JSON's escapes, and a malformed document named where it breaks.
namespace {

TEST(CheckKeptTest, Sha256KnownAnswers)
{
    EXPECT_EQ(tqcheck::sha256(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(tqcheck::sha256("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks: the padding falls into a second one.
    EXPECT_EQ(tqcheck::sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(CheckKeptTest, JsonStringsRoundTrip)
{
    const std::string odd = "a\"b\\c\nd\x01\x7f"
                            "\xd0\xb6";
    const std::string written = tqcheck::json_string(odd);
    EXPECT_EQ(written, "\"a\\\"b\\\\c\\u000ad\\u0001\\u007f\xd0\xb6\"");
    tqcheck::Json read;
    std::string problem;
    ASSERT_TRUE(tqcheck::parse_json("{\"s\": " + written + ", \"n\": [1, -2.5e1]}", read, problem))
        << problem;
    ASSERT_NE(read.get("s"), nullptr);
    EXPECT_EQ(read.get("s")->text, odd);
    EXPECT_EQ(read.get("n")->items.at(1).number, -25);
    // The words, and blanks wherever the grammar allows them.
    tqcheck::Json words;
    ASSERT_TRUE(tqcheck::parse_json(" [true, false, null, { }, [ ]] ", words, problem)) << problem;
    ASSERT_EQ(words.items.size(), 5U);
    EXPECT_EQ(words.items[0].kind, tqcheck::Json::Kind::boolean);
    EXPECT_TRUE(words.items[0].boolean);
    EXPECT_EQ(words.items[1].kind, tqcheck::Json::Kind::boolean);
    EXPECT_FALSE(words.items[1].boolean);
    EXPECT_EQ(words.items[2].kind, tqcheck::Json::Kind::null);
    EXPECT_EQ(words.items[3].kind, tqcheck::Json::Kind::object);
    EXPECT_EQ(words.items[4].kind, tqcheck::Json::Kind::array);
    // A \u escape read at the edges of UTF-8's lengths.
    for (const auto &[escape, utf8] :
         std::vector<std::pair<std::string, std::string>>{{"\\u007f", "\x7f"},
                                                          {"\\u0080", "\xc2\x80"},
                                                          {"\\u07ff", "\xdf\xbf"},
                                                          {"\\u0800", "\xe0\xa0\x80"},
                                                          {"\\uffff", "\xef\xbf\xbf"}}) {
        tqcheck::Json escaped;
        ASSERT_TRUE(tqcheck::parse_json("\"" + escape + "\"", escaped, problem)) << escape;
        EXPECT_EQ(escaped.text, utf8) << escape;
    }
    for (const auto &[text, said] : std::vector<std::pair<std::string, std::string>>{
             {"{\"a\" 1}", "byte 6: expected ':'"},
             {"[1 2]", "byte 4: expected ',' or ']'"},
             {"\"abc", "byte 5: a string that does not end"},
             {"{\"abc", "byte 6: a string that does not end"},
             {R"("\u0041)", "byte 8: a string that does not end"},
             {R"("\u00g1")", R"(byte 4: a bad \u escape)"},
             {"{} x", "byte 4: more after the document"},
             {"nul", "byte 1: not a JSON value"},
             {"[+1]", "byte 2: not a JSON value"},
             {"[.5]", "byte 2: not a JSON value"},
             {std::string(100, '['), "byte 66: nested too deep"}}) {
        tqcheck::Json ignored;
        EXPECT_FALSE(tqcheck::parse_json(text, ignored, problem)) << text;
        EXPECT_EQ(problem, said) << text;
    }
}

// What --compare lists of two kept runs, each given its median read and
// that figure's spread, on a clock of `resolution_ns`: a move beyond twice
// either run's spread, a quarter of the old figure and two steps of the
// clock, whichever is largest.
struct Moved {
    const char *why;
    double old_ns, old_spread, new_ns, new_spread, resolution_ns;
    const char *listed;
};

const Moved kMoved[] = {
    {"within the old run's spread", 100, 50, 180, 0, 1, "  no change\n"},
    {"within the new run's spread", 100, 0, 180, 50, 1, "  no change\n"},
    {"at a quarter of the old figure", 100, 0, 125, 0, 1, "  no change\n"},
    {"past a quarter of the old figure", 100, 5, 126, 5, 1,
     "  tq_get_serial median: ns=126, was ns=100, beyond the run-to-run spread of ns=25\n"},
    {"within two steps of the clock", 100, 0, 140, 0, 20, "  no change\n"},
    {"faster past two steps of the clock", 100, 0, 59, 0, 20,
     "  tq_get_serial median: ns=59, was ns=100, beyond the run-to-run spread of ns=40\n"},
};

tqcheck::Kept kept(double median, double spread, double resolution_ns, const char *reads_verdict,
                   const char *misuse_verdict)
{
    tqcheck::Kept run;
    run.resolution_ns = resolution_ns;
    run.figures = {{"tq_get_serial median", median, spread}};
    run.cases = {{"reads", "contract", reads_verdict, ""},
                 {"close-twice", "misuse", misuse_verdict, ""}};
    return run;
}

std::string compared(const tqcheck::Kept &old, const tqcheck::Kept &now, bool &regressed)
{
    std::FILE *out = std::tmpfile();
    if (out == nullptr)
        return "";
    regressed = tqcheck::compare(out, old, now, "'old.json'", false);
    std::rewind(out);
    std::string text;
    for (int c = 0; (c = std::fgetc(out)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(out);
    return text;
}

TEST(CheckKeptTest, CompareListsWhatMovedBeyondTheSpread)
{
    const std::string lead = "\ncompared with 'old.json':\n";
    for (const Moved &moved : kMoved) {
        SCOPED_TRACE(moved.why);
        bool regressed = true;
        const std::string listed = compared(
            kept(moved.old_ns, moved.old_spread, moved.resolution_ns, "holds", "holds"),
            kept(moved.new_ns, moved.new_spread, moved.resolution_ns, "holds", "holds"), regressed);
        EXPECT_EQ(listed, lead + moved.listed);
        EXPECT_FALSE(regressed);
    }
    // A contract case that held and no longer does is a regression; a misuse
    // case's change is listed, and never one; nor is a case that holds again.
    struct Turned {
        const char *reads_then, *reads, *misuse;
        const char *listed;
        bool regressed;
    };
    const Turned turned[] = {
        {"holds", "breaks", "holds", "  reads: breaks, was holds\n", true},
        {"holds", "hung", "holds", "  reads: hung, was holds\n", true},
        {"holds", "holds", "crashed", "  close-twice: crashed, was holds\n", false},
        {"breaks", "holds", "holds", "  reads: holds, was breaks\n", false},
    };
    for (const Turned &row : turned) {
        SCOPED_TRACE(row.listed);
        bool regressed = !row.regressed;
        const std::string listed = compared(kept(100, 0, 1, row.reads_then, "holds"),
                                            kept(100, 0, 1, row.reads, row.misuse), regressed);
        EXPECT_EQ(listed, lead + row.listed);
        EXPECT_EQ(regressed, row.regressed);
    }
}

} // namespace

// The platform that kept runs name, which the comparison does not read:
// the test stands in for tqcheck's platform file.
std::string tqcheck::platform_name()
{
    return "test";
}

const char *tqcheck::clock_name()
{
    return "test clock";
}

// Nor are the files that it reads: a kept run is read from a file by
// read_kept, which these tests do not call.
bool tqcheck::read_whole_file(const std::string & /*path*/, std::string &bytes)
{
    bytes.clear();
    return false;
}

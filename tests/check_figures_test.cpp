// tqcheck's figures against answers worked out by hand: the order
// statistics of fixed sample sets, their buckets, the histogram's bars, and
// the clock's resolution; and a kept run compared with another.
#include "check/cases.h"
#include "check/figures.h"
#include "check/junit.h"
#include "check/keep.h"
#include "check/platform.h"
#include "check/report.h"
#include "check/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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

// A kept run with a case, a figure of each list and a section.
tqcheck::Kept small_run()
{
    tqcheck::Kept run;
    run.platform = "test";
    run.library = "/lib/key.so";
    run.size = 12;
    run.sha256 = std::string(64, 'a');
    run.reads = 1000;
    run.cases = {{"reads", "contract", "holds", "read x1000: 1000 gave 7, 0 failed"}};
    run.clock = "test clock";
    run.resolution_ns = 20;
    run.calls = {{"tq_init", 1500, 30}};
    run.figures = {{"tq_get_serial median", 40.5, 2}};
    run.sections = {{"explore", false, {{"seed", std::uint64_t{42}}}, {"tq_init() = 1"}}};
    return run;
}

// What reads back of a kept run, as one line, to compare in a table.
std::string read_back(const tqcheck::Kept &run)
{
    std::string text = run.platform + "|" + run.library + "|" + std::to_string(run.size) + "|" +
                       run.sha256.substr(0, 4) + "|" + std::to_string(run.reads) + "|" + run.clock;
    for (const tqcheck::KeptCase &one : run.cases)
        text += "|" + one.name + " " + one.kind + " " + one.verdict + " " + one.seen;
    for (const auto *list : {&run.calls, &run.figures})
        for (const tqcheck::KeptFigure &figure : *list)
            text += "|" + figure.name + " " + std::to_string(figure.ns) + " " +
                    std::to_string(figure.spread_ns);
    return text;
}

TEST(CheckKeptTest, WrittenAndReadBack)
{
    tqcheck::Kept run = small_run();
    std::string problem;
    tqcheck::Kept read;
    ASSERT_TRUE(tqcheck::parse_kept(tqcheck::kept_json(run), read, problem)) << problem;
    EXPECT_EQ(read_back(read), read_back(run));
    EXPECT_EQ(read.resolution_ns, 20);
    // A whole number of ns is written as one; the section with its facts.
    const std::string json = tqcheck::kept_json(run);
    EXPECT_NE(json.find("\"ns\": 1500,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"ns\": 40.5,"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("held": false,)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("seed": 42)"), std::string::npos) << json;
    EXPECT_EQ(json.rfind("{\n  \"format\": \"tqcheck\",\n  \"version\": 1,\n", 0), 0U) << json;
    // A path that is not UTF-8 is written with U+FFFD for its bad byte, a
    // control byte escaped; the file is still known by its size and digest.
    run.library = "/lib/cl\xe9.so";
    run.cases[0].seen = "a\x01z";
    const std::string odd = tqcheck::kept_json(run);
    EXPECT_NE(odd.find("\"/lib/cl\xef\xbf\xbd.so\""), std::string::npos) << odd;
    EXPECT_NE(odd.find(R"("a\u0001z")"), std::string::npos) << odd;
    tqcheck::Kept odd_read;
    ASSERT_TRUE(tqcheck::parse_kept(odd, odd_read, problem)) << problem;
    EXPECT_EQ(odd_read.library, "/lib/cl\xef\xbf\xbd.so");
    EXPECT_EQ(odd_read.size, 12U);
    EXPECT_EQ(odd_read.cases.at(0).seen, "a\x01z");
}

// Documents at the edges of JSON's grammar, each given as a member "edge"
// of a kept run, or whole: what the reader takes, or the one line that
// refuses it, naming the byte.
struct Edge {
    const char *what;
    std::string document;
    std::string problem; // empty: taken
};

// The small run with `value` as its first member, "edge"; the member
// starts at byte 11.
std::string with_edge(const std::string &value)
{
    return "{\"edge\": " + value + ", " + tqcheck::kept_json(small_run()).substr(1);
}

// The small run with its platform the string `literal`, whose quote is
// byte 56.
std::string with_platform(const std::string &literal)
{
    std::string json = tqcheck::kept_json(small_run());
    const std::string from = R"("platform": "test")";
    return json.replace(json.find(from), from.size(), "\"platform\": " + literal);
}

TEST(CheckKeptTest, GrammarEdges)
{
    const std::string nested_64 = std::string(64, '[') + std::string(64, ']');
    const std::string nested_65 = std::string(65, '[') + std::string(65, ']');
    const std::string trailing = with_edge("1");
    const Edge edges[] = {
        {"a number, whole", with_edge("-0"), ""},
        {"a number, exponent", with_edge("1E+2"), ""},
        {"a number, fraction", with_edge("-1.5e-3"), ""},
        {"a number, largest double", with_edge("1.7976931348623157e308"), ""},
        {"hexadecimal", with_edge("0x1"), "byte 11: invalid literal; expected '}'"},
        {"a leading zero", with_edge("01"), "byte 11: unexpected number literal; expected '}'"},
        {"no digit after the point", with_edge("1."),
         "byte 12: invalid number; expected digit after '.'"},
        {"no digit in the exponent", with_edge("1e"),
         "byte 12: invalid number; expected '+', '-', or digit after exponent"},
        {"a plus", with_edge("+1"), "byte 10: invalid literal"},
        {"a point first", with_edge(".5"), "byte 10: invalid literal"},
        {"not a number", with_edge("-nan"), "byte 11: invalid number; expected digit after '-'"},
        // Named at the byte after it, where the reader stopped.
        {"past the largest double", with_edge("1e400"), "byte 15: number overflow parsing '1e400'"},
        {"every escape", with_platform(R"("\"\\\/\b\f\n\r\t\u0041")"), ""},
        {"a pair of surrogates", with_platform(R"("\ud83d\ude00")"), ""},
        {"a bad escape", with_platform(R"("\x41")"),
         "byte 58: invalid string: forbidden character after backslash"},
        {"a lone high surrogate", with_platform(R"("\ud83d")"),
         "byte 63: invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        {"a lone low surrogate", with_platform(R"("\ude00")"),
         "byte 62: invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
        {"a raw control byte", with_platform("\"a\tb\""),
         "byte 58: invalid string: control character U+0009 (HT) must be escaped to \\u0009 or "
         "\\t"},
        // The byte after a lead byte that is no continuation.
        {"Latin-1", with_platform("\"cl\xe9\""), "byte 60: invalid string: ill-formed UTF-8 byte"},
        {"an overlong slash", with_platform("\"\xc0\xaf\""),
         "byte 57: invalid string: ill-formed UTF-8 byte"},
        {"a surrogate in UTF-8", with_platform("\"\xed\xa0\x80\""),
         "byte 58: invalid string: ill-formed UTF-8 byte"},
        {"64 deep", nested_64, R"(not a report of tqcheck (no "format": "tqcheck"))"},
        {"65 deep", nested_65, "byte 65: nested deeper than 64"},
        {"a name twice", R"({"format": "tqcheck", "format": "tqcheck"})",
         R"(byte 30: the name "format" twice in one object)"},
        {"a name twice inside", with_edge(R"({"a": 1, "b": {"a": 2}, "b": 3})"),
         R"(byte 36: the name "b" twice in one object)"},
        {"a byte order mark", "\xef\xbb\xbf" + with_edge("1"), ""},
        {"a byte order mark inside",
         with_edge("\xef\xbb\xbf"
                   "1"),
         "byte 10: invalid literal"},
        {"UTF-16's byte order mark", "\xff\xfe{}", "byte 1: invalid literal"},
        {"blanks after it", trailing + " \t\r\n", ""},
        {"text after it", trailing + "x",
         "byte " + std::to_string(trailing.size() + 1) +
             ": invalid literal; expected end of input"},
        {"nothing", "", "byte 1: no value, the document is empty"},
        {"blanks alone", " \t\r\n", "byte 5: no value, the document is empty"},
        {"a blank and no value", " x", "byte 2: invalid literal"},
    };
    for (const Edge &edge : edges) {
        SCOPED_TRACE(edge.what);
        tqcheck::Kept read;
        std::string problem;
        const bool taken = tqcheck::parse_kept(edge.document, read, problem);
        EXPECT_EQ(taken, edge.problem.empty()) << problem;
        EXPECT_EQ(problem, edge.problem);
    }
    // What the escapes and the pair read as.
    const std::pair<std::string, std::string> strings[] = {
        {R"("\"\\\/\b\f\n\r\t\u0041")", "\"\\/\b\f\n\r\tA"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\u007f\u0080\u07ff\u0800\uffff")", "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
    };
    for (const auto &[literal, utf8] : strings) {
        tqcheck::Kept read;
        std::string problem;
        ASSERT_TRUE(tqcheck::parse_kept(with_platform(literal), read, problem)) << problem;
        EXPECT_EQ(read.platform, utf8) << literal;
    }
}

// A JSON document that is no kept run of this version, each refused in one
// line that names the member.
TEST(CheckKeptTest, NoKeptRun)
{
    const std::string json = tqcheck::kept_json(small_run());
    const auto changed = [&json](const std::string &from, const std::string &to) {
        std::string text = json;
        return text.replace(text.find(from), from.size(), to);
    };
    const std::pair<std::string, std::string> refused[] = {
        {"[]", R"(not a report of tqcheck (no "format": "tqcheck"))"},
        {R"({"format": "other"})", R"(not a report of tqcheck (no "format": "tqcheck"))"},
        {R"({"format": "tqcheck"})", "no version"},
        {R"({"format": "tqcheck", "version": 2})", "version 2, where this tqcheck reads version 1"},
        {R"({"format": "tqcheck", "version": "1"})",
         "version that is no number, where this tqcheck reads version 1"},
        {changed(R"("reads": 1000)", R"("reads": "1000")"),
         R"("reads" is missing or not a whole number)"},
        {changed(R"("reads": 1000)", R"("reads": -1)"),
         R"("reads" is missing or not a whole number)"},
        {changed(R"("size": 12)", R"("size": 1.5)"),
         R"("size" of library is missing or not a whole number)"},
        {changed(R"("library": {)", R"("library": 1, "x": {)"),
         R"("library" is missing or not an object)"},
        {changed(R"("clock": {)", R"("clock": 1, "x": {)"),
         R"("clock" is missing or not an object)"},
        {changed(R"("platform": "test")", R"("platform": 1)"),
         R"("platform" is missing or not a string)"},
        {changed(R"("path": ")", R"("file": ")"),
         R"("path" of library is missing or not a string)"},
        {changed(R"("sha256": ")", R"("digest": ")"),
         R"("sha256" of library is missing or not a string)"},
        {changed(R"("name": "test clock")", R"("label": "test clock")"),
         R"("name" of clock is missing or not a string)"},
        {changed(R"("resolution_ns": 20)", R"("resolution_ns": "20")"),
         R"("resolution_ns" of clock is missing or not a number)"},
        {changed(R"("cases": [)", R"("cases": {}, "x": [)"), R"("cases" is missing or not a list)"},
        {changed(R"("kind": "contract",)", ""), R"("kind" of cases[0] is missing or not a string)"},
        {changed(R"("sections": [)", R"("sections": [{"name": "explore", "held": 1}, )"),
         R"("held" of sections[0] is missing or not true or false)"},
        {changed(R"("sections": [)", R"("sections": [{"held": true}, )"),
         R"("name" of sections[0] is missing or not a string)"},
        {changed(R"("sections": [)", R"("sections": [1, )"), "sections[0] is not an object"},
        {changed(R"("name": "reads")", R"("name": 1)"),
         R"("name" of cases[0] is missing or not a string)"},
        {changed(R"("verdict": "holds")", R"("verdict": null)"),
         R"("verdict" of cases[0] is missing or not a string)"},
        {changed(R"("seen": "read)", R"("saw": "read)"),
         R"("seen" of cases[0] is missing or not a string)"},
        {changed(R"("cases": [)", R"("cases": [1, )"), "cases[0] is not an object"},
        {changed(R"("calls": [)", R"("calls": [1, )"), "calls[0] is not an object"},
        {changed(R"("calls": [)", R"("calls": {}, "x": [)"), R"("calls" is missing or not a list)"},
        {changed(R"("ns": 1500)", R"("ns": "1500")"),
         R"("ns" of calls[0] is missing or not a number)"},
        {changed(R"("spread_ns": 30)", R"("spread_ns": true)"),
         R"("spread_ns" of calls[0] is missing or not a number)"},
        {changed(R"("name": "tq_init")", R"("name": 0)"),
         R"("name" of calls[0] is missing or not a string)"},
        {changed(R"("reads_figures": [)", R"("reads_figures": 0, "x": [)"),
         R"("reads_figures" is missing or not a list)"},
    };
    for (const auto &[text, problem] : refused) {
        tqcheck::Kept read;
        std::string said;
        EXPECT_FALSE(tqcheck::parse_kept(text, read, said)) << text;
        EXPECT_EQ(said, problem) << text;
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

// A kept run of another library file is said to be one, old against new;
// the same file elsewhere is the same library.
TEST(CheckKeptTest, CompareNamesAnotherLibraryFile)
{
    struct Library {
        const char *why;
        std::uint64_t size;
        const char *sha256, *path;
        const char *listed;
    };
    const Library libraries[] = {
        {"the same file elsewhere", 12, "aa", "/elsewhere/key.so", "  no change\n"},
        {"another size", 1, "aa", "/lib/key.so",
         "  library: 1 byte, SHA-256 aa, was 12 bytes, SHA-256 aa\n"},
        {"another digest", 12, "bb", "/lib/key.so",
         "  library: 12 bytes, SHA-256 bb, was 12 bytes, SHA-256 aa\n"},
    };
    for (const Library &library : libraries) {
        SCOPED_TRACE(library.why);
        tqcheck::Kept old = kept(100, 0, 1, "holds", "holds");
        old.size = 12;
        old.sha256 = "aa";
        old.library = "/lib/key.so";
        tqcheck::Kept now = old;
        now.size = library.size;
        now.sha256 = library.sha256;
        now.library = library.path;
        bool regressed = true;
        EXPECT_EQ(compared(old, now, regressed),
                  "\ncompared with 'old.json':\n" + std::string(library.listed));
        EXPECT_FALSE(regressed);
    }
}

// Text as XML holds it: markup and the blanks an attribute would lose as
// references, and U+FFFD for each byte that starts no well-formed UTF-8
// and each character that XML 1.0 has not.
TEST(CheckJunitTest, XmlText)
{
    const std::string bad = "\xef\xbf\xbd";
    const std::pair<std::string, std::string> texts[] = {
        {"a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d&apos;"},
        {"\t\n\r", "&#9;&#10;&#13;"},
        {std::string("a\0b", 3), "a" + bad + "b"},
        {"\x01\x1f", bad + bad},
        {" \x7f", " \x7f"},
        {"\xc2\x80\xdf\xbf", "\xc2\x80\xdf\xbf"},
        {"\xed\x9f\xbf\xee\x80\x80", "\xed\x9f\xbf\xee\x80\x80"},
        {"\xef\xbf\xbd\xef\xbf\xbe\xef\xbf\xbf", bad + bad + bad},
        {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        {"cl\xe9", "cl" + bad},
        {"\x80", bad},
        {"\xc0\xaf", bad + bad},
        {"\xc1\xbf", bad + bad},
        {"\xe0\x9f\xbf", bad + bad + bad},
        {"\xe0\xa0\x80", "\xe0\xa0\x80"},
        {"\xed\xbf\xbf", bad + bad + bad},
        {"\xf0\x8f\xbf\xbf", bad + bad + bad + bad},
        {"\xed\xa0\x80", bad + bad + bad},
        {"\xf4\x90\x80\x80", bad + bad + bad + bad},
        {"\xf8\x88\x80\x80\x80", bad + bad + bad + bad + bad},
        {"\xe2\x82", bad + bad},
        {"\xe2\x82z", bad + bad + "z"},
        {"\xf0\x9f\x98", bad + bad + bad},
    };
    for (const auto &[text, xml] : texts)
        EXPECT_EQ(tqcheck::xml_text(text), xml) << text;
    // A sequence cut short by the text's end, whatever lies beyond it.
    EXPECT_EQ(tqcheck::xml_text(std::string_view("\xe2\x82\x80", 2)), bad + bad);
    EXPECT_EQ(tqcheck::xml_text(std::string_view("z\xe2\x82\x80", 3)), "z" + bad + bad);
}

// The JUnit of rows of each kind and of a section, as counts and marks.
TEST(CheckJunitTest, CountsAndMarks)
{
    const tqcheck::Case contract{"reads", tqcheck::Kind::contract, "", {}};
    const tqcheck::Case misuse{"close-twice", tqcheck::Kind::misuse, "", {}};
    const auto row = [](const tqcheck::Case &of, const char *verdict, bool unstarted) {
        tqcheck::Row made;
        made.of = &of;
        made.verdict = verdict;
        made.seen = "seen";
        made.unstarted = unstarted;
        made.seconds = 0.25;
        return made;
    };
    const std::vector<tqcheck::Row> rows = {
        row(contract, "holds", false),    row(contract, "breaks", false),
        row(contract, "not seen", false), row(contract, "not seen", true),
        row(misuse, "crashed", false),    row(misuse, "holds", false),
    };
    const std::vector<tqcheck::Section> sections = {{"explore", false, {}, {"a <line>"}},
                                                    {"other", true, {}, {}}};
    const std::string xml = tqcheck::junit_xml(rows, sections, "/lib/k&y.so", 1.5);
    const std::string counts = R"(tests="8" failures="2" errors="1" skipped="1" time="1.500")";
    for (const std::string &part :
         {R"(<testsuites name="tqcheck" )" + counts + ">",
          R"(<testsuite name="tqcheck" )" + counts + ">",
          std::string(R"(<property name="library" value="/lib/k&amp;y.so"/>)"),
          std::string(R"(<testcase classname="tqcheck.contract" name="reads" time="0.250">)"
                      "\n      <system-out>holds: seen</system-out>"),
          std::string(R"(<failure type="breaks" message="breaks: seen"/>)"),
          std::string(R"(<skipped message="not seen: seen"/>)"),
          std::string(R"(<error type="not started" message="not seen: seen"/>)"),
          std::string("<system-out>crashed: seen (a misuse case informs, and never fails the "
                      "run)</system-out>"),
          std::string(R"(<testcase classname="tqcheck.misuse" name="close-twice" time="0.250">)"
                      "\n      <system-out>holds: seen</system-out>"),
          std::string(R"(<failure type="breaks" message="breaks: ">a &lt;line&gt;)"
                      "\n</failure>"),
          std::string("<system-out>holds: \n</system-out>")})
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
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

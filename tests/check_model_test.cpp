// The explorer's parts that need no process: the model of the contract fed
// results, the sequence file's lines, the draw from a seed, and the
// shrinker on a stand-in runner.
#include "check/cases.h"
#include "check/draw.h"
#include "check/explore.h"
#include "check/model.h"
#include "check/sequence_file.h"
#include "check/shrink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tqcheck;

// A call and what it gave, in a word: i (tq_init), o and O (an open into
// the first and the second handle), r and R (their reads), c and C (their
// closes), x (tq_release); then + for success and - for failure, or for a
// read =N (it gave serial N) or !N (it failed and changed *serial to N).
struct Fed {
    Action action;
    Result result;
};

Fed fed(const std::string &word)
{
    Sequence one;
    EXPECT_TRUE(from_short_form(word.substr(0, 1), one)) << word;
    Fed out{one.at(0), {}};
    const char mark = word.at(1);
    out.result.succeeded = mark == '+' || mark == '=';
    out.result.changed = mark == '!';
    if (mark == '=' || mark == '!')
        out.result.serial = static_cast<std::uint32_t>(std::stoul(word.substr(2)));
    return out;
}

std::vector<Fed> feeds(const std::string &words)
{
    std::vector<Fed> out;
    std::string word;
    for (const char c : words + " ") {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            out.push_back(fed(word));
            word.clear();
        }
    }
    return out;
}

// Feeds all but the last word, which must be defined; the clause the last
// one breaks.
Clause last_breaks(const std::string &words)
{
    Model model;
    const std::vector<Fed> all = feeds(words);
    std::string why;
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
        EXPECT_EQ(model.take(all[i].action, all[i].result, why), Clause::none) << words;
    EXPECT_NE(model.expect(all.back().action), Expect::undefined) << words;
    return model.take(all.back().action, all.back().result, why);
}

struct Judged {
    const char *words;
    Clause clause;
};

TEST(CheckModelTest, WhatEachResultBreaks)
{
    const Judged table[] = {
        // A closed key opens again, whatever its close gave; one never
        // seen, or one that a failed read may have removed, need not.
        {"i+ o+ c+ o-", Clause::opens_after_close},
        {"i+ o+ c- o-", Clause::opens_after_close},
        {"i+ o- o-", Clause::none},
        {"i+ o+ r- c+ o-", Clause::none},
        {"i+ o+ r- r=5 c+ o-", Clause::opens_after_close},
        // A second handle may hold another key: while it is open, an open
        // may fail, and it does not make the key seen.
        {"i+ o+ O+ c+ o-", Clause::none},
        {"i+ o+ O+ C+ c+ o-", Clause::opens_after_close},
        {"i+ o- O+ C+ o-", Clause::opens_after_close},
        // After tq_release, a new tq_init starts afresh, whether the key
        // was open then or closed.
        {"i+ o+ x+ i+ o-", Clause::opens_after_release},
        {"i+ o+ c+ x+ i+ o-", Clause::opens_after_release},
        {"i+ x+ i-", Clause::init_again},
        {"i- x+ i-", Clause::none},
        {"i- x+ i+ x+ i-", Clause::init_again},
        // A handle given after a failed tq_init shows no key.
        {"i- o+ x+ i+ o-", Clause::none},
        {"i- o- x+", Clause::none},
        // One serial for the key in every cycle; another key's own.
        {"i+ o+ r=5 r=5", Clause::none},
        {"i+ o+ r=5 r=6", Clause::same_serial},
        {"i+ o+ r=5 x+ i+ o+ r=6", Clause::same_serial},
        {"i+ o+ r=5 O+ R=6", Clause::none},
        {"i+ o+ r=5 O+ R=6 R=7", Clause::same_serial},
        {"i+ o+ r=5 O+ R=6 c+ C+ o+ r=6", Clause::same_serial},
        // A failed read leaves *serial, which it may only fail to fill.
        {"i+ o+ r!0", Clause::keeps_serial},
        {"i+ o+ r-", Clause::none},
        {"i+ o+ O+ R!9", Clause::keeps_serial},
        // A new cycle's first read gives the serial again, unless the key
        // was seen removed; later reads, and a reopen's, may fail.
        {"i+ o+ r=5 x+ i+ o+ r-", Clause::reads_after_release},
        {"i+ o+ r=5 c+ x+ i+ o+ r-", Clause::reads_after_release},
        {"i+ o+ r=5 r- x+ i+ o+ r-", Clause::none},
        {"i+ o+ r=5 x+ i+ o+ r!3", Clause::keeps_serial},
        {"i+ o+ r=5 x+ i+ o+ r=5 r-", Clause::none},
        {"i+ o+ r=5 c+ o+ r-", Clause::none},
        {"i+ o+ r=5 x+ i+ o+ O+ R- r=5", Clause::none},
        {"i+ x+ i+ o+ r-", Clause::none},
    };
    for (const Judged &row : table)
        EXPECT_EQ(last_breaks(row.words), row.clause) << row.words;
}

struct Expected {
    const char *before;
    const char *action;
    Expect expect;
    const char *why;
};

TEST(CheckModelTest, WhatTheContractDefines)
{
    const Expected table[] = {
        {"", "i", Expect::either, ""},
        {"", "o", Expect::undefined, "the library is not started"},
        {"", "r", Expect::undefined, "no tq_init succeeded since the last tq_release"},
        {"", "x", Expect::undefined, "the library is not started"},
        {"i+", "i", Expect::undefined, "the library is started: a new tq_init follows tq_release"},
        {"i+", "x", Expect::either, ""},
        {"i+", "r", Expect::undefined, "key 1 is not open"},
        {"i+", "C", Expect::undefined, "key 2 is not open"},
        {"i+ o+", "o", Expect::undefined, "key 1 is open already"},
        {"i+ o+", "O", Expect::either, ""},
        {"i+ o+", "r", Expect::either, ""},
        {"i+ o-", "r", Expect::undefined, "key 1 is not open"},
        {"i-", "o", Expect::either, ""},
        {"i-", "x", Expect::either, ""},
        {"i- o+", "r", Expect::undefined, "no tq_init succeeded since the last tq_release"},
        {"i- o+", "c", Expect::undefined, "no tq_init succeeded since the last tq_release"},
        {"i+ x+", "i", Expect::success, ""},
        {"i+ x+", "o", Expect::undefined, "the library is not started"},
        {"i+ o+ c+", "o", Expect::success, ""},
        {"i+ o+ c+", "O", Expect::success, ""},
        {"i+ o+ c+", "c", Expect::undefined, "key 1 is not open"},
        {"i+ o+ r=1 x+ i+ o+", "r", Expect::success, ""},
        {"i+ o+ r=1 x+ i+ o+ O+", "R", Expect::either, ""},
    };
    for (const Expected &row : table) {
        Model model;
        std::string why;
        for (const Fed &one : feeds(row.before))
            model.take(one.action, one.result, why);
        why.clear();
        EXPECT_EQ(model.expect(fed(std::string(row.action) + "+").action, &why), row.expect)
            << row.before << " then " << row.action;
        EXPECT_EQ(why, row.why) << row.before << " then " << row.action;
    }
}

Sequence of(const std::string &letters)
{
    Sequence sequence;
    EXPECT_TRUE(from_short_form(letters, sequence)) << letters;
    return sequence;
}

TEST(CheckModelTest, DefinedPartAndShortForm)
{
    EXPECT_EQ(short_form(defined_part(of("oiorrocxocix"))), "iorrcxix");
    EXPECT_EQ(short_form(defined_part(of("iooOrRcCx"))), "ioOrRcCx");
    std::string why;
    EXPECT_EQ(first_undefined(of("iorcc"), why), 4);
    EXPECT_EQ(why, "key 1 is not open");
    EXPECT_EQ(first_undefined(of("iorcx"), why), -1);
    Sequence sequence;
    for (const char *bad : {"", "iI", "ioX", "io?", "i o", "io ", "iA"})
        EXPECT_FALSE(from_short_form(bad, sequence)) << bad;
    EXPECT_FALSE(from_short_form(std::string(kLongestSequence + 1, 'i'), sequence));
    EXPECT_TRUE(from_short_form(std::string(kLongestSequence, 'i'), sequence));
}

struct FileCase {
    const char *text;
    const char *sequence; // short form, or empty when refused
    const char *problem;
};

TEST(CheckModelTest, SequenceFiles)
{
    const FileCase table[] = {
        {"tq_init()\nkey 1 = tq_open_first_key()\ntq_get_serial(key 1)\ntq_close_key(key 1)\n"
         "tq_release()\n",
         "iorcx", ""},
        // Comments, blanks, CR LF, a byte order mark and the second handle.
        {"\xEF\xBB\xBF# kept\r\n\r\n  tq_init()   # -> 1\r\nkey 2=tq_open_first_key( )\r\n"
         "tq_get_serial(key 2)\ttq_close_key(key 2)\n",
         "", "line 5: 'tq_get_serial(key 2)\ttq_close_key(key 2)': not a call: expected"},
        {"tq_init()\nkey 2 = tq_open_first_key()\ntq_get_serial( key 2 )\n", "iOR", ""},
        {"tq_init()\ntq_get_serial(key 3)\n", "",
         "line 2: 'tq_get_serial(key 3)': not a call: expected tq_init(), key N = "
         "tq_open_first_key(), tq_get_serial(key N), tq_close_key(key N) or tq_release(), with "
         "N 1 or 2"},
        {"tq_init()\ntq_open_first_key()\n", "", "line 2: 'tq_open_first_key()': not a call"},
        {"tq_init()\n\n# two\ntq_get_serial(key 1)\n", "",
         "line 4: tq_get_serial(key 1): not a call the contract defines there: key 1 is not open"},
        {"key 1 = tq_open_first_key()\n", "",
         "line 1: key 1 = tq_open_first_key(): not a call the contract defines there: the "
         "library is not started"},
        {"tq_init()\ntq_init()\n", "", "line 2: tq_init(): not a call the contract defines"},
        {"# nothing\n\n", "", "no call in it"},
        {"", "", "no call in it"},
    };
    for (const FileCase &row : table) {
        Sequence sequence;
        std::string problem;
        const bool parsed = parse_sequence(row.text, sequence, problem);
        EXPECT_EQ(parsed, *row.sequence != '\0') << row.text << problem;
        if (parsed)
            EXPECT_EQ(short_form(sequence), row.sequence) << row.text;
        else
            EXPECT_EQ(problem.rfind(row.problem, 0), 0U) << problem;
    }
    std::string many;
    for (std::size_t i = 0; i < kLongestSequence / 2 + 1; ++i)
        many += "tq_init()\ntq_release()\n";
    Sequence sequence;
    std::string problem;
    EXPECT_FALSE(parse_sequence(many, sequence, problem));
    EXPECT_EQ(problem, "line 201: more than 200 calls");
}

// What --explore-out writes reads back as the same sequence.
TEST(CheckModelTest, FileTextReadsBack)
{
    const Sequence sequence = of("ioOrRCcxi");
    const std::string text =
        sequence_file_text(sequence, {"1", "key 1", "NULL"}, "breaks: a closed key opens again");
    EXPECT_EQ(text.substr(0, text.find("tq_get_serial")),
              "# breaks: a closed key opens again\n"
              "# one call a line, run by tqcheck --sequence FILE\n"
              "tq_init()                     # -> 1\n"
              "key 1 = tq_open_first_key()   # -> key 1\n"
              "key 2 = tq_open_first_key()   # -> NULL\n");
    Sequence back;
    std::string problem;
    ASSERT_TRUE(parse_sequence(text, back, problem)) << problem;
    EXPECT_EQ(short_form(back), short_form(sequence));
}

// The same seed draws the same sequences on every platform and standard
// library: these are splitmix64's own, and the draw's from seed 1.
TEST(CheckModelTest, DrawFromASeed)
{
    Random zero(0);
    EXPECT_EQ(zero.next(), 16294208416658607535ULL);
    Random one(1);
    EXPECT_EQ(short_form(draw_sequence(one)), "iocorrrrrrOcRxixiorrrrrrrrr");
    EXPECT_EQ(short_form(draw_sequence(one)), "iocxiorrcxioOrrrrrxiocxixiorrrrrrr");
    // Every call defined, 1 to 40 calls, and among them long runs of
    // cycles, reopens in one cycle, runs of reads and second handles.
    Random many(7);
    bool short_one = false;
    bool three_cycles = false;
    bool reopened_twice = false;
    bool four_reads = false;
    bool second = false;
    for (int i = 0; i < 300; ++i) {
        const Sequence sequence = draw_sequence(many);
        const std::string letters = short_form(sequence);
        std::string why;
        EXPECT_EQ(first_undefined(sequence, why), -1) << letters << ": " << why;
        EXPECT_GE(sequence.size(), 1U);
        EXPECT_LE(sequence.size(), kLongestDrawn);
        short_one = short_one || sequence.size() < 5;
        three_cycles = three_cycles || std::count(letters.begin(), letters.end(), 'i') >= 3;
        reopened_twice = reopened_twice || letters.find("ococo") != std::string::npos;
        four_reads = four_reads || letters.find("rrrr") != std::string::npos;
        // With both handles open, either is read or closed.
        second = second || letters.find("OR") != std::string::npos ||
                 letters.find("OC") != std::string::npos;
    }
    EXPECT_TRUE(short_one && three_cycles && reopened_twice && four_reads && second);
}

// The candidates one step smaller, in the order they are tried: each whole
// cycle gone, each run of reads halved, each call gone, the second handle
// made the first; never the sequence itself, nor one no simpler.
TEST(CheckModelTest, CandidatesOneStepSmaller)
{
    const std::pair<const char *, std::vector<std::string>> table[] = {
        {"iorrrxiOR",
         {"iOR", "iorrrx", "iorrxiOR", "iOR", "ixiOR", "iorrxiOR", "iorrxiOR", "iorrxiOR",
          "iorrrOR", "iorrrx", "iorrrxi", "iorrrxiO", "iorrrxior"}},
        {"iorx", {"ix", "iox", "ior"}},
        {"ioOrrrrRR",
         {"ioOrrRR", "ioOrrrrR", "iORR", "iorrrr", "ioOrrrRR", "ioOrrrRR", "ioOrrrRR", "ioOrrrRR",
          "ioOrrrrR", "ioOrrrrR", "iorrrrrr"}},
    };
    for (const auto &[from, to] : table) {
        const std::vector<Sequence> candidates = smaller(of(from));
        std::vector<std::string> got(candidates.size());
        std::transform(candidates.begin(), candidates.end(), got.begin(), short_form);
        EXPECT_EQ(got, to) << from;
    }
}

// A stand-in for a library run in a process: the clause that `breaks`
// finds, at the call it names, counted from 1 (0: none).
Runner stand_in(Clause clause, std::size_t (*breaks)(const Sequence &), unsigned long &runs)
{
    return [clause, breaks, &runs](const Sequence &sequence) {
        ++runs;
        SequenceRun run;
        run.broke_at = breaks(sequence);
        run.clause = run.broke_at == 0 ? Clause::none : clause;
        for (std::size_t i = 0; i < run.broke_at; ++i)
            run.lines.push_back(call_text(sequence[i]));
        return run;
    };
}

// The third open of the first handle in one cycle.
std::size_t third_open(const Sequence &sequence)
{
    int opens = 0;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        const bool open = sequence[i].call == Call::open && sequence[i].handle == 0;
        opens = sequence[i].call == Call::init ? 0 : opens + (open ? 1 : 0);
        if (opens == 3)
            return i + 1;
    }
    return 0;
}

// The fourth read of the process, on either handle.
std::size_t fourth_read(const Sequence &sequence)
{
    int reads = 0;
    for (std::size_t i = 0; i < sequence.size(); ++i)
        if (sequence[i].call == Call::read && ++reads == 4)
            return i + 1;
    return 0;
}

// A read in the third cycle, after one in an earlier cycle.
std::size_t third_cycle_read(const Sequence &sequence)
{
    int cycles = 0;
    bool read_before = false;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        cycles += sequence[i].call == Call::init ? 1 : 0;
        if (sequence[i].call != Call::read)
            continue;
        if (cycles >= 3 && read_before)
            return i + 1;
        read_before = true;
    }
    return 0;
}

struct Shrunk {
    const char *from;
    std::size_t (*breaks)(const Sequence &);
    const char *to;
};

TEST(CheckModelTest, ShrinksToTheShortest)
{
    const Shrunk table[] = {
        // Whole cycles and single calls go.
        {"ixiorrxiorOcCROcxiorcororcococo", third_open, "iococo"},
        // Runs of reads are halved, whatever handle reads.
        {"iorrrrrrrrrcx", fourth_read, "iorrrr"},
        // And the second handle becomes the first.
        {"ioOrRRrrRcCx", fourth_read, "iorrrr"},
        {"iOR",
         [](const Sequence &sequence) {
             return sequence.size() == 3 ? std::size_t{3} : std::size_t{0};
         },
         "ior"},
        {"iOrrRRxixixiorrrr", third_cycle_read, "iorxixior"},
    };
    for (const Shrunk &row : table) {
        unsigned long runs = 0;
        unsigned long counted = 0;
        const Runner runner = stand_in(Clause::returns, row.breaks, runs);
        const Sequence from = of(row.from);
        SequenceRun run = runner(from);
        const Sequence to = shrink(from, Clause::returns, runner, run, counted);
        EXPECT_EQ(short_form(to), row.to) << row.from;
        // The run kept is the shortest's, and every try was counted.
        EXPECT_EQ(run.lines.size(), to.size()) << row.from;
        EXPECT_EQ(counted + 1, runs) << row.from;
    }
}

// A try that breaks another clause is no shrink: here every sequence
// without a close breaks another.
TEST(CheckModelTest, ShrinksOnlyWhileTheSameClauseBreaks)
{
    unsigned long runs = 0;
    const Runner same = stand_in(Clause::returns, fourth_read, runs);
    const Runner other = [&](const Sequence &sequence) {
        SequenceRun run = same(sequence);
        if (short_form(sequence).find('c') == std::string::npos)
            run.clause = Clause::same_serial;
        return run;
    };
    const Sequence from = of("iocorrrrrrx");
    SequenceRun run = same(from);
    unsigned long counted = 0;
    EXPECT_EQ(short_form(shrink(from, Clause::returns, other, run, counted)), "iocorrrr");
}

} // namespace

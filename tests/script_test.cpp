// The software key's setting and its recorded traces: what each valid one
// scripts, and the one line that each malformed one is rejected with.
#include "softkey/script.h"

#include "common/quoted.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using softkey::ReadRun;
using softkey::Script;

// The calls that a script makes fail, in the order init, open, close, release.
std::string failing_calls(const Script &script)
{
    std::string calls;
    for (const auto &[fails, name] : {std::pair{script.fail_init, "init"},
                                      {script.fail_open, "open"},
                                      {script.fail_close, "close"},
                                      {script.fail_release, "release"}})
        if (fails)
            calls += (calls.empty() ? "" : ",") + std::string(name);
    return calls;
}

struct Valid {
    const char *text;
    std::vector<ReadRun> reads;
    const char *failing; // the failing calls, as failing_calls gives them
};

const std::vector<ReadRun> kDefault = {{softkey::kDefaultReads, softkey::kDefaultSerial}};

const Valid kValid[] = {
    {"", kDefault, ""},
    {" \t ", kDefault, ""},
    {"reads=7", {{1, 7}}, ""},
    {"reads=0,4294967295,2147483648", {{1, 0}, {1, 4294967295U}, {1, 2147483648U}}, ""},
    {"reads=3x7,1x0,18446744073709551615x9", {{3, 7}, {1, 0}, {18446744073709551615U, 9}}, ""},
    {"reads=none", {}, ""},
    {"fail=open", kDefault, "open"},
    {"fail=init,open,close,release", kDefault, "init,open,close,release"},
    {"\treads=2x5   fail=close,close ", {{2, 5}}, "close"},
    {"fail=release reads=none", {}, "release"},
};

// Shown as the setting where a failure names its row.
void PrintTo(const Valid &v, std::ostream *out)
{
    *out << "setting '" << v.text << "'";
}

class ValidSetting : public testing::TestWithParam<Valid> {};

TEST_P(ValidSetting, ScriptsTheKey)
{
    const Valid &v = GetParam();
    SCOPED_TRACE("setting '" + std::string(v.text) + "'");
    Script script;
    std::string error;
    ASSERT_TRUE(softkey::parse_script(v.text, script, error)) << error;
    ASSERT_EQ(script.reads.size(), v.reads.size());
    for (std::size_t n = 0; n < v.reads.size(); ++n) {
        EXPECT_EQ(script.reads[n].count, v.reads[n].count) << "run " << n;
        EXPECT_EQ(script.reads[n].serial, v.reads[n].serial) << "run " << n;
    }
    EXPECT_EQ(failing_calls(script), v.failing);
}

INSTANTIATE_TEST_SUITE_P(Settings, ValidSetting, testing::ValuesIn(kValid));

struct Malformed {
    std::string text;
    std::string error;
};

// A failure names the setting, escaped, rather than the bytes of the struct.
void PrintTo(const Malformed &m, std::ostream *os)
{
    *os << common::quoted(m.text);
}

const std::string kReadExpected =
    ": expected SERIAL (0 to 4294967295), COUNTxSERIAL (COUNT 1 or more) or reads=none";
const std::string kCallExpected = ": expected init, open, close or release";
const std::string kWordExpected = ": expected reads=RUN[,RUN...] or fail=CALL[,CALL...]";

// Settings of more than common::kQuotedMax bytes: cut short in the message.
const std::string kLong(300, 'y');
const std::string kLongest(common::kQuotedMax - 6, 'y');
// Read items of the longest length shown whole, and one byte more.
const std::string kWhole(common::kQuotedMax, 'w');
const std::string kCut(common::kQuotedMax + 1, 'w');

const Malformed kMalformed[] = {
    {"reads=3y7", "bad read '3y7' in 'reads=3y7'" + kReadExpected},
    {"reads=", "bad read '' in 'reads='" + kReadExpected},
    {"reads=1,,2", "bad read '' in 'reads=1,,2'" + kReadExpected},
    {"reads=1,", "bad read '' in 'reads=1,'" + kReadExpected},
    {"reads=-1", "bad read '-1' in 'reads=-1'" + kReadExpected},
    {"reads=+1", "bad read '+1' in 'reads=+1'" + kReadExpected},
    {"reads=0x10", "bad read '0x10' in 'reads=0x10'" + kReadExpected},
    {"reads=x5", "bad read 'x5' in 'reads=x5'" + kReadExpected},
    {"reads=5x", "bad read '5x' in 'reads=5x'" + kReadExpected},
    {"reads=NONE", "bad read 'NONE' in 'reads=NONE'" + kReadExpected},
    // A number out of range names its range; a run of the wrong shape is
    // reported as such even when a number in it is also too big.
    {"reads=4294967296", "bad read '4294967296' in 'reads=4294967296': expected SERIAL 0 to "
                         "4294967295"},
    {"reads=3x99999999999999999999",
     "bad read '3x99999999999999999999' in 'reads=3x99999999999999999999': expected SERIAL 0 to "
     "4294967295"},
    {"reads=18446744073709551616x1",
     "bad read '18446744073709551616x1' in 'reads=18446744073709551616x1': expected COUNT 1 to "
     "18446744073709551615"},
    {"reads=18446744073709551616x",
     "bad read '18446744073709551616x' in 'reads=18446744073709551616x'" + kReadExpected},
    {"reads=99999999999999999999y",
     "bad read '99999999999999999999y' in 'reads=99999999999999999999y'" + kReadExpected},
    {"fail=read", "bad call 'read' in 'fail=read'" + kCallExpected},
    {"fail=", "bad call '' in 'fail='" + kCallExpected},
    {"fail=init,", "bad call '' in 'fail=init,'" + kCallExpected},
    {"reads=1 trace=x", "unknown word 'trace=x'" + kWordExpected},
    {"reads", "unknown word 'reads'" + kWordExpected},
    {"Reads=1", "unknown word 'Reads=1'" + kWordExpected},
    {"reads=1 reads=2", "word 'reads=2' repeats reads=: expected it once"},
    {"fail=init fail=open", "word 'fail=open' repeats fail=: expected it once"},
    // Outside bytes cannot break the line, move the cursor back over it or
    // pass for the quote that ends the word.
    {"reads=1\nfail=close", R"(bad read '1\nfail=close' in 'reads=1\nfail=close')" + kReadExpected},
    {"reads=1\r\x1b[2Kok", R"(bad read '1\r\x1b[2Kok' in 'reads=1\r\x1b[2Kok')" + kReadExpected},
    {"fail=clos\xc3\xa9\x7f",
     R"(bad call 'clos\xc3\xa9\x7f' in 'fail=clos\xc3\xa9\x7f')" + kCallExpected},
    {"trace=a\nb", R"(unknown word 'trace=a\nb')" + kWordExpected},
    {R"(reads=1 reads=a\'b)", R"(word 'reads=a\\\'b' repeats reads=: expected it once)"},
    {"reads=" + kLongest,
     "bad read '" + kLongest + "' in 'reads=" + kLongest + "'" + kReadExpected},
    {"reads=" + kWhole.substr(1), "bad read '" + kWhole.substr(1) + "' in 'reads=" +
                                      kWhole.substr(0, 194) + "'... (205 bytes)" + kReadExpected},
    {"reads=" + kWhole, "bad read '" + kWhole + "' in 'reads=" + kWhole.substr(0, 194) +
                            "'... (206 bytes)" + kReadExpected},
    {"reads=" + kCut, "bad read '" + kWhole + "'... (201 bytes) in 'reads=" +
                          kWhole.substr(0, 194) + "'... (207 bytes)" + kReadExpected},
    {"reads=" + kLong, "bad read '" + kLong.substr(0, common::kQuotedMax) +
                           "'... (300 bytes) in 'reads=" + kLong.substr(0, common::kQuotedMax - 6) +
                           "'... (306 bytes)" + kReadExpected},
};

class MalformedSetting : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedSetting, IsRejectedWithOneLineNamingTheWord)
{
    const Malformed &m = GetParam();
    SCOPED_TRACE("setting '" + std::string(m.text) + "'");
    Script script{{{42, 42}}, false, false, false, false};
    std::string error;
    EXPECT_FALSE(softkey::parse_script(m.text, script, error));
    ASSERT_EQ(script.reads.size(), 1U) << "a rejected setting leaves the script as it was";
    EXPECT_EQ(script.reads[0].serial, 42U);
    EXPECT_EQ(failing_calls(script), "");
    EXPECT_EQ(error, m.error);
}

INSTANTIATE_TEST_SUITE_P(Settings, MalformedSetting, testing::ValuesIn(kMalformed));

// ---- Recorded traces (TQCFG_REPLAY) ---------------------------------------------

// The call a record leaves in flight, and where.
struct InFlight {
    softkey::Call call = softkey::Call::none;
    std::uint64_t line = 0;
    std::uint64_t failed_reads = 0;
};

struct ValidRecord {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    std::string text;
    std::vector<ReadRun> reads;
    const char *failing; // the failing calls, as failing_calls gives them
    InFlight in_flight{};
};

const std::string kRead = "tq_get_serial(0xa, 0, 0, 0xb) -> ";
// A read of serial 5 padded with a reason to `size` bytes.
std::string read_of_size(std::size_t size)
{
    const std::string start = kRead + "1 serial=5 (";
    return start + std::string(size - start.size() - 1, 'r') + ")";
}

// A record is read whole (parse_replay) or as a stream from a file
// (read_replay); both must give the same.
bool parse_record(const std::string &text, bool stream, Script &script, std::string &error)
{
    if (!stream)
        return softkey::parse_replay(text, script, error);
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::tmpfile(), std::fclose);
    EXPECT_NE(file, nullptr);
    if (file == nullptr)
        return false;
    std::fwrite(text.data(), 1, text.size(), file.get());
    std::rewind(file.get());
    return softkey::read_replay(file.get(), script, error) == softkey::ReadRecord::ok;
}

// The stream reader's chunk, and what it holds of a line longer than the
// cap: a line at the cap with a byte-order mark before it and "\r\n" after.
constexpr std::size_t kChunk = 65536;
constexpr std::size_t kHeld = softkey::kRecordLineMax + 5;

// A comment, then `line`, whose "\n" is at byte `newline_at` of the record.
std::string ending_at(std::size_t newline_at, const std::string &line)
{
    return "# " + std::string(newline_at - line.size() - 3, 'c') + "\n" + line + "\n";
}

// Lines enough to cross the stream reader's chunks many times, each read
// `n` giving serial n / 3, then `last`.
std::string many_reads(const std::string &last)
{
    std::string text = "# " + std::string(70000, 'c') + "\n";
    for (int n = 0; n < 6000; ++n)
        text += kRead + "1 serial=" + std::to_string(n / 3) + " us=" + std::to_string(n) + "\n";
    return text + last;
}

std::vector<ReadRun> runs_of_three(std::uint32_t runs)
{
    std::vector<ReadRun> reads;
    reads.reserve(runs);
    for (std::uint32_t serial = 0; serial < runs; ++serial)
        reads.push_back({3, serial});
    return reads;
}

void PrintTo(const ValidRecord &v, std::ostream *out)
{
    *out << v.name;
}

const char *const kKeyRecord = "# tqcfg software key 1.1.0: a simulated key, no hardware\n"
                               "tq_init() -> 1\n"
                               "tq_open_first_key() -> 0x7f5a3c1e4060\n"
                               "tq_get_serial(0x7f5a3c1e4060, 0, 0, 0x7ffd0c6b1e84) -> 1 serial=7\n"
                               "tq_get_serial(0x7f5a3c1e4060, 0, 0, 0x7ffd0c6b1e84) -> 1 serial=7\n"
                               "tq_get_serial(0x7f5a3c1e4060, 0, 0, 0x7ffd0c6b1e84) -> 1 "
                               "serial=4294967295\n"
                               "tq_get_serial(0x7f5a3c1e4060, 0, 0, 0x7ffd0c6b1e84) -> 1 serial=7\n"
                               "tq_get_serial(0x7f5a3c1e4060, 0, 0, 0x7ffd0c6b1e84) -> 0 (key "
                               "removed)\n"
                               "tq_close_key(0x7f5a3c1e4060) -> 0 (scripted failure)\n"
                               "tq_release() -> 1\n";

const char *const kSpyRecord =
    "# tqcfg spy 1.1.0 over /usr/lib/libtqcfg.so.1\n"
    "tq_init() -> 1 us=12\n"
    "tq_open_first_key() -> 0x55D0aa us=40\n"
    "tq_get_serial(0x55d0aa, 0, 0, 0x7ffd) -> 7 serial=0 us=3\n"
    "tq_get_serial(0x55d0aa, 0, 0, 0x7ffd) -> -1 serial=2147483648 us=2\n"
    "tq_get_serial(0x55d0aa, 0, 0, 0x7ffd) -> 0 us=2\n"
    "tq_close_key(0x55d0aa) -> 1 us=5\n"
    "tq_release() -> 0 us=1";

using softkey::Call;

const ValidRecord kValidRecords[] = {
    {"SoftwareKey", kKeyRecord, {{2, 7}, {1, 4294967295U}, {1, 7}}, "close"},
    // Any result but 0 is a success; the last line needs no newline.
    {"Spy", kSpyRecord, {{1, 0}, {1, 2147483648U}}, "release"},
    {"EveryCallFails",
     "tq_init() -> 0 (scripted failure)\n"
     "tq_open_first_key() -> 0x0 (no key)\n"
     "tq_close_key(0x1) -> 0\n"
     "tq_release() -> 0 (scripted failure)\n",
     {},
     "init,open,close,release"},
    {"BadSettingIsAFailure",
     "tq_init() -> 0 (bad setting)\ntq_open_first_key() -> 0x0 (bad setting)\ntq_release() -> 1\n",
     {},
     "init,open"},
    // A run that was killed: what is missing succeeds.
    {"KilledAfterTwoReads",
     "tq_init() -> 1\ntq_open_first_key() -> 0xa\ntq_get_serial(0xa, 0, 0, 0xb) -> 1 serial=5\n"
     "tq_get_serial(0xa, 0, 0, 0xb) -> 1 serial=6\n",
     {{1, 5}, {1, 6}},
     ""},
    {"CommentsAndBlankLinesAnywhere",
     "\n# one\n \t\ntq_init() -> 0\n#tq_release() -> 0\n\n",
     {},
     "init"},
    // A key once removed stays removed, whatever the reason of the failure.
    {"FailedReadsAfterTheFirst",
     "tq_get_serial(0xa, 0, 0, 0x0) -> 0 (null serial address)\n"
     "tq_get_serial(0xa, 0, 0, 0xb) -> 0 (key removed)\n",
     {},
     ""},
    {"FieldsInAnyOrder",
     "tq_get_serial(0xa, 0, 0, 0xb) -> 1 us=3 (slow, then fine) serial=9 us=0\n",
     {{1, 9}},
     ""},
    // As a Windows tool leaves it; the last line may end in "\r" alone.
    {"CrlfAndByteOrderMark",
     "\xef\xbb\xbftq_init() -> 1\r\n\r\n" + kRead + "1 serial=5\r\n" + kRead + "0\r",
     {{1, 5}},
     ""},
    {"ByteOrderMarkBeforeAComment", "\xef\xbb\xbf# spy\r\ntq_init() -> 0\r\n", {}, "init"},
    {"LineBelowTheCap", read_of_size(softkey::kRecordLineMax - 1), {{1, 5}}, ""},
    {"LineAtTheCap", read_of_size(softkey::kRecordLineMax) + "\r\n", {{1, 5}}, ""},
    {"LineAtTheCapAfterAByteOrderMark",
     "\xef\xbb\xbf" + read_of_size(softkey::kRecordLineMax) + "\r\n",
     {{1, 5}},
     ""},
    // Comments about as long as what the reader holds of a long line.
    {"CommentBelowWhatIsHeld",
     "# " + std::string(kHeld - 3, 'c') + "\n" + kRead + "1 serial=5",
     {{1, 5}},
     ""},
    {"CommentAsLongAsWhatIsHeld",
     "# " + std::string(kHeld - 2, 'c') + "\n" + kRead + "1 serial=5",
     {{1, 5}},
     ""},
    {"CommentAboveWhatIsHeld",
     "# " + std::string(kHeld - 1, 'c') + "\n" + kRead + "1 serial=5",
     {{1, 5}},
     ""},
    // A line end at the last byte of the reader's first chunk, the first of
    // its second, and the next; a line at the cap across the two.
    {"LineEndsTheFirstChunk", ending_at(kChunk - 1, kRead + "1 serial=5"), {{1, 5}}, ""},
    {"LineEndStartsTheSecondChunk", ending_at(kChunk, kRead + "1 serial=5"), {{1, 5}}, ""},
    {"LineEndAfterTheChunksStart", ending_at(kChunk + 1, kRead + "1 serial=5"), {{1, 5}}, ""},
    {"LineAtTheCapAcrossTheChunks",
     ending_at(kChunk + 100, read_of_size(softkey::kRecordLineMax)),
     {{1, 5}},
     ""},
    {"CommentOfAnyLength", "# " + std::string(100000, 'c') + "\ntq_release() -> 0", {}, "release"},
    // The last call did not return: a spy wrote the call, never its result.
    {"ReadInFlight",
     "tq_init() -> 1\ntq_open_first_key() -> 0xa\n" + kRead + "1 serial=5\n" + kRead +
         "1 serial=5\ntq_get_serial(0xa, 0, 0, 0xb)",
     {{2, 5}},
     "",
     {Call::get_serial, 5, 0}},
    {"ReadInFlightAfterFailedReads",
     kRead + "1 serial=5\n" + kRead + "0 (key removed)\n" + kRead +
         "0\ntq_get_serial(0xa, 0, 0, 0xb)\r\n\n# killed\n \n",
     {{1, 5}},
     "",
     {Call::get_serial, 4, 2}},
    // A spy's library that hung or crashed while it loaded: the first call
    // is in flight.
    {"InitInFlight", "# header\ntq_init()\n", {}, "", {Call::init, 2, 0}},
    // A spy's library that could not be used: the comment saying why comes
    // after the first call, which was in flight while it loaded.
    {"SpyWithoutALibrary",
     "# tqcfg spy 1.1.0 over /opt/key/notes.txt\ntq_init() -> 0 (no key library)\n"
     "# tqcfg spy 1.1.0, TQSPY_LIBRARY: cannot load 'notes.txt'\n"
     "tq_open_first_key() -> 0x0 (no key library)\ntq_release() -> 1 (no key library)\n",
     {},
     "init,open"},
    {"OpenInFlight",
     "tq_init() -> 0\ntq_open_first_key()",
     {},
     "init",
     {Call::open_first_key, 2, 0}},
    {"CloseInFlight", "tq_close_key(0x1)\r\n", {}, "", {Call::close_key, 1, 0}},
    {"ReleaseInFlight",
     "tq_close_key(0x1) -> 0\ntq_release()\n",
     {},
     "close",
     {Call::release, 2, 0}},
    {"ManyLinesThenInFlight",
     many_reads("tq_get_serial(0xa, 0, 0, 0xb)"),
     runs_of_three(2000),
     "",
     {Call::get_serial, 6002, 0}},
};

class ValidRecordTest : public testing::TestWithParam<ValidRecord> {};

TEST_P(ValidRecordTest, ScriptsTheKey)
{
    const ValidRecord &v = GetParam();
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "read as a stream" : "read whole");
        Script script{{{42, 42}}, true, true, true, true};
        std::string error;
        ASSERT_TRUE(parse_record(v.text, stream, script, error)) << error;
        ASSERT_EQ(script.reads.size(), v.reads.size());
        for (std::size_t n = 0; n < v.reads.size(); ++n) {
            EXPECT_EQ(script.reads[n].count, v.reads[n].count) << "run " << n;
            EXPECT_EQ(script.reads[n].serial, v.reads[n].serial) << "run " << n;
        }
        EXPECT_EQ(failing_calls(script), v.failing);
        EXPECT_EQ(script.in_flight, v.in_flight.call);
        EXPECT_EQ(script.in_flight_line, v.in_flight.line);
        EXPECT_EQ(script.failed_reads, v.in_flight.failed_reads);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, ValidRecordTest, testing::ValuesIn(kValidRecords),
                         [](const testing::TestParamInfo<ValidRecord> &p) {
                             return std::string(p.param.name);
                         });

const std::string kLineExpected = ": expected a traced call such as 'tq_init() -> 1'";
const std::string kFieldExpected =
    ": expected serial=N (0 to 4294967295) after a successful read, (REASON) or us=N";
const std::string kNoCall =
    "holds no traced call: expected the record of a run, such as 'tq_init() -> 1'";
const std::string kLonger =
    ": longer than 1024 bytes: expected a traced call, which is far shorter";
const std::string kNotLast =
    ": a call without a result, which did not return, is followed by line ";
const std::string kOnlyLast = ": expected it only as the last call of a record";

const Malformed kMalformedRecords[] = {
    {"tq_init() -> 1\nxyz\n", "line 2: bad line 'xyz'" + kLineExpected},
    {"tq_init -> 1", "line 1: bad line 'tq_init -> 1'" + kLineExpected},
    {"tq_init() => 1", "line 1: bad line 'tq_init() => 1'" + kLineExpected},
    {"tq_reset() -> 1", "line 1: bad line 'tq_reset() -> 1'" + kLineExpected},
    {" tq_init() -> 1", "line 1: bad line ' tq_init() -> 1'" + kLineExpected},
    {"tq_init() -> 1\r\r\n",
     R"(line 1: bad result '1\r' of tq_init: expected a number such as 0 or 1)"},
    // A byte-order mark starts the record, once.
    {"\xef\xbb\xbf\xef\xbb\xbftq_init() -> 1",
     R"(line 1: bad line '\xef\xbb\xbftq_init() -> 1')" + kLineExpected},
    {"tq_init() -> 1\n\xef\xbb\xbftq_release() -> 1",
     R"(line 2: bad line '\xef\xbb\xbftq_release() -> 1')" + kLineExpected},
    // A real trace holds tq_init at least.
    {"", kNoCall},
    {"\xef\xbb\xbf\r\n# only comments\n \t\n", kNoCall},
    // A line is capped, a blank one too; a comment is not.
    {read_of_size(softkey::kRecordLineMax + 1), "line 1" + kLonger},
    {"\xef\xbb\xbf" + read_of_size(softkey::kRecordLineMax + 1) + "\r\n", "line 1" + kLonger},
    {ending_at(kChunk + 100, read_of_size(softkey::kRecordLineMax + 1)), "line 2" + kLonger},
    {"tq_init() -> 1\n" + std::string(softkey::kRecordLineMax + 1, ' '), "line 2" + kLonger},
    // A call in flight is the last call, and only the call.
    {"tq_init()\ntq_release() -> 1\n", "line 1" + kNotLast + "2" + kOnlyLast},
    {"tq_get_serial(0xa, 0, 0, 0xb)\n# c\n\ntq_get_serial(0xa, 0, 0, 0xb)\n",
     "line 1" + kNotLast + "4" + kOnlyLast},
    {"tq_init() -> 1\ntq_release()\nxyz", "line 2" + kNotLast + "3" + kOnlyLast},
    {"tq_init() ", "line 1: bad line 'tq_init() '" + kLineExpected},
    {"tq_init() ->", "line 1: bad line 'tq_init() ->'" + kLineExpected},
    {"tq_init(", "line 1: bad line 'tq_init('" + kLineExpected},
    {"tq_init)", "line 1: bad line 'tq_init)'" + kLineExpected},
    {"tq_init() -> 1\ntq_init()",
     "line 2: tq_init again (first on line 1): expected the record of one run"},
    // Across the stream reader's chunks.
    {many_reads(read_of_size(softkey::kRecordLineMax + 1)), "line 6002" + kLonger},
    {many_reads(std::string(300000, 'z')), "line 6002" + kLonger},
    {"tq_init() -> yes", "line 1: bad result 'yes' of tq_init: expected a number such as 0 or 1"},
    {"tq_init() -> ", "line 1: bad result '' of tq_init: expected a number such as 0 or 1"},
    {"tq_release() -> +1",
     "line 1: bad result '+1' of tq_release: expected a number such as 0 or 1"},
    {"tq_close_key(0x1) -> 2147483648",
     "line 1: bad result '2147483648' of tq_close_key: expected a number such as 0 or 1"},
    {"tq_open_first_key() -> 0",
     "line 1: bad result '0' of tq_open_first_key: expected an address such as 0x0"},
    {"tq_open_first_key() -> 0x",
     "line 1: bad result '0x' of tq_open_first_key: expected an address such as 0x0"},
    {"tq_open_first_key() -> 0x12g4",
     "line 1: bad result '0x12g4' of tq_open_first_key: expected an address such as 0x0"},
    {kRead + "1", "line 1: successful read without serial=N in '" + kRead +
                      "1': expected the serial number it gave"},
    {kRead + "1 serial=4294967296", "line 1: bad field 'serial=4294967296' in '" + kRead +
                                        "1 serial=4294967296'" + kFieldExpected},
    {kRead + "1 serial=-1",
     "line 1: bad field 'serial=-1' in '" + kRead + "1 serial=-1'" + kFieldExpected},
    {kRead + "0 serial=7",
     "line 1: bad field 'serial=7' in '" + kRead + "0 serial=7'" + kFieldExpected},
    {"tq_init() -> 1 serial=7",
     "line 1: bad field 'serial=7' in 'tq_init() -> 1 serial=7'" + kFieldExpected},
    {"tq_init() -> 1 us=", "line 1: bad field 'us=' in 'tq_init() -> 1 us='" + kFieldExpected},
    {"tq_init() -> 1 us=18446744073709551616",
     "line 1: bad field 'us=18446744073709551616' in 'tq_init() -> 1 us=18446744073709551616'" +
         kFieldExpected},
    {"tq_init() -> 1 us=x", "line 1: bad field 'us=x' in 'tq_init() -> 1 us=x'" + kFieldExpected},
    {"tq_init() -> 1 ", "line 1: bad field '' in 'tq_init() -> 1 '" + kFieldExpected},
    {"tq_init() -> 1  us=1", "line 1: bad field '' in 'tq_init() -> 1  us=1'" + kFieldExpected},
    {"tq_init() -> 0 (no", "line 1: bad field '(no' in 'tq_init() -> 0 (no'" + kFieldExpected},
    {"tq_init() -> 0 (a)b", "line 1: bad field 'b' in 'tq_init() -> 0 (a)b'" + kFieldExpected},
    {"tq_init() -> 0 bad", "line 1: bad field 'bad' in 'tq_init() -> 0 bad'" + kFieldExpected},
    // One run per record.
    {"tq_init() -> 1\n\ntq_init() -> 1\n",
     "line 3: tq_init again (first on line 1): expected the record of one run"},
    {"tq_open_first_key() -> 0x1\ntq_open_first_key() -> 0x0\n",
     "line 2: tq_open_first_key again (first on line 1): expected the record of one run"},
    {"tq_close_key(0x1) -> 1\ntq_close_key(0x1) -> 1\n",
     "line 2: tq_close_key again (first on line 1): expected the record of one run"},
    {"tq_release() -> 1\ntq_release() -> 1\n",
     "line 2: tq_release again (first on line 1): expected the record of one run"},
    {kRead + "1 serial=1\n" + kRead + "0\n" + kRead + "0\n" + kRead + "1 serial=1\n",
     "line 4: read succeeds after the read that failed on line 2: expected the key to stay "
     "removed"},
    // Outside bytes cannot break the line; a long one is cut short.
    {"tq_init() -> 1\x1b[2K\n",
     R"(line 1: bad result '1\x1b[2K' of tq_init: expected a number such as 0 or 1)"},
    {std::string(300, 'z'), "line 1: bad line '" + std::string(common::kQuotedMax, 'z') +
                                "'... (300 bytes)" + kLineExpected},
};

class MalformedRecord : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedRecord, IsRejectedWithOneLineNamingTheLine)
{
    const Malformed &m = GetParam();
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "read as a stream" : "read whole");
        Script script{{{42, 42}}, false, false, false, false};
        std::string error;
        EXPECT_FALSE(parse_record(m.text, stream, script, error));
        ASSERT_EQ(script.reads.size(), 1U) << "a rejected record leaves the script as it was";
        EXPECT_EQ(script.reads[0].serial, 42U);
        EXPECT_EQ(failing_calls(script), "");
        EXPECT_EQ(error, m.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, MalformedRecord, testing::ValuesIn(kMalformedRecords));

// Line numbers past 2^32, where a count of 32 bits wraps back to the lines
// of the record's start, or to 0, which stands for "not seen": the parser
// is taken there by blank lines taken at once.
struct FarLine {
    std::vector<std::string> first; // lines 1 on
    std::uint64_t blank;            // then this many blank lines
    std::vector<std::string> then;  // then these
    std::string error;              // empty: the record is accepted
    std::uint64_t in_flight_line;
};

constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;

const FarLine kFarLines[] = {
    {{"tq_init() -> 1"},
     k2To32 - 1,
     {"tq_init() -> 1"},
     "line 4294967297: tq_init again (first on line 1): expected the record of one run",
     0},
    {{},
     k2To32 - 1,
     {"tq_init() -> 1", "tq_init() -> 1"},
     "line 4294967297: tq_init again (first on line 4294967296): expected the record of one run",
     0},
    {{},
     k2To32 - 1,
     {kRead + "0", kRead + "1 serial=1"},
     "line 4294967297: read succeeds after the read that failed on line 4294967296: expected "
     "the key to stay removed",
     0},
    {{},
     k2To32 - 1,
     {"tq_release()", "tq_init() -> 1"},
     "line 4294967296" + kNotLast + "4294967297" + kOnlyLast,
     0},
    {{"tq_init() -> 1"}, k2To32 - 2, {"tq_release()", ""}, "", k2To32},
};

TEST(FarLines, AreNumberedPastFourBillion)
{
    for (const FarLine &far : kFarLines) {
        SCOPED_TRACE(far.error.empty() ? "accepted" : far.error);
        softkey::ReplayParser parser;
        std::string error;
        bool taken = true;
        for (const std::string &line : far.first)
            taken = taken && parser.take(line, error);
        parser.take_blank_lines(far.blank);
        for (const std::string &line : far.then)
            taken = taken && parser.take(line, error);
        Script script;
        taken = taken && parser.finish(script, error);
        EXPECT_EQ(error, far.error);
        EXPECT_EQ(taken, far.error.empty());
        EXPECT_EQ(script.in_flight_line, far.in_flight_line);
    }
}

} // namespace

// The software key's setting: what each valid setting scripts, and the one
// line that each malformed one is rejected with.
#include "softkey/script.h"

#include "common/quoted.h"

#include <gtest/gtest.h>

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

} // namespace

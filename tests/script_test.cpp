// The software key's setting: what each valid setting scripts, and the one
// line that each malformed one is rejected with.
#include "softkey/script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using softkey::ReadRun;
using softkey::Script;

struct Valid {
    const char *text;
    std::vector<ReadRun> reads;
    bool fail_init, fail_open, fail_close, fail_release;
};

const std::vector<ReadRun> kDefault = {{softkey::kDefaultReads, softkey::kDefaultSerial}};

const Valid kValid[] = {
    {"", kDefault, false, false, false, false},
    {" \t ", kDefault, false, false, false, false},
    {"reads=7", {{1, 7}}, false, false, false, false},
    {"reads=0,4294967295,2147483648",
     {{1, 0}, {1, 4294967295U}, {1, 2147483648U}},
     false,
     false,
     false,
     false},
    {"reads=3x7,1x0,18446744073709551615x9",
     {{3, 7}, {1, 0}, {18446744073709551615U, 9}},
     false,
     false,
     false,
     false},
    {"reads=none", {}, false, false, false, false},
    {"fail=open", kDefault, false, true, false, false},
    {"fail=init,open,close,release", kDefault, true, true, true, true},
    {"\treads=2x5   fail=close,close ", {{2, 5}}, false, false, true, false},
    {"fail=release reads=none", {}, false, false, false, true},
};

class ValidSetting : public testing::TestWithParam<Valid> {};

TEST_P(ValidSetting, ScriptsTheKey)
{
    const Valid &v = GetParam();
    Script script;
    std::string error;
    ASSERT_TRUE(softkey::parse_script(v.text, script, error)) << error;
    ASSERT_EQ(script.reads.size(), v.reads.size());
    for (std::size_t n = 0; n < v.reads.size(); ++n) {
        EXPECT_EQ(script.reads[n].count, v.reads[n].count) << "run " << n;
        EXPECT_EQ(script.reads[n].serial, v.reads[n].serial) << "run " << n;
    }
    EXPECT_EQ(script.fail_init, v.fail_init);
    EXPECT_EQ(script.fail_open, v.fail_open);
    EXPECT_EQ(script.fail_close, v.fail_close);
    EXPECT_EQ(script.fail_release, v.fail_release);
}

INSTANTIATE_TEST_SUITE_P(Settings, ValidSetting, testing::ValuesIn(kValid));

struct Malformed {
    const char *text;
    const char *error;
};

constexpr const char *kReadsExpected =
    "': expected SERIAL (0 to 4294967295), COUNTxSERIAL (COUNT 1 or more) or reads=none";

const Malformed kMalformed[] = {
    {"reads=3y7", "bad read '3y7' in 'reads=3y7"},
    {"reads=", "bad read '' in 'reads="},
    {"reads=1,,2", "bad read '' in 'reads=1,,2"},
    {"reads=1,", "bad read '' in 'reads=1,"},
    {"reads=4294967296", "bad read '4294967296' in 'reads=4294967296"},
    {"reads=-1", "bad read '-1' in 'reads=-1"},
    {"reads=+1", "bad read '+1' in 'reads=+1"},
    {"reads=0x10", "bad read '0x10' in 'reads=0x10"},
    {"reads=x5", "bad read 'x5' in 'reads=x5"},
    {"reads=5x", "bad read '5x' in 'reads=5x"},
    {"reads=18446744073709551616x1",
     "bad read '18446744073709551616x1' in 'reads=18446744073709551616x1"},
    {"reads=NONE", "bad read 'NONE' in 'reads=NONE"},
    {"fail=read", "bad call 'read' in 'fail=read': expected init, open, close or release"},
    {"fail=", "bad call '' in 'fail=': expected init, open, close or release"},
    {"fail=init,", "bad call '' in 'fail=init,': expected init, open, close or release"},
    {"reads=1 trace=x",
     "unknown word 'trace=x': expected reads=RUN[,RUN...] or fail=CALL[,CALL...]"},
    {"reads", "unknown word 'reads': expected reads=RUN[,RUN...] or fail=CALL[,CALL...]"},
    {"Reads=1", "unknown word 'Reads=1': expected reads=RUN[,RUN...] or fail=CALL[,CALL...]"},
    {"reads=1 reads=2", "word 'reads=2' repeats reads=: expected it once"},
    {"fail=init fail=open", "word 'fail=open' repeats fail=: expected it once"},
};

class MalformedSetting : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedSetting, IsRejectedWithOneLineNamingTheWord)
{
    const Malformed &m = GetParam();
    Script script{{{42, 42}}, false, false, false, false};
    std::string error;
    EXPECT_FALSE(softkey::parse_script(m.text, script, error));
    ASSERT_EQ(script.reads.size(), 1U) << "a rejected setting leaves the script as it was";
    EXPECT_EQ(script.reads[0].serial, 42U);
    EXPECT_FALSE(script.fail_init || script.fail_open || script.fail_close || script.fail_release);
    std::string expected = m.error;
    if (expected.rfind("bad read", 0) == 0)
        expected += kReadsExpected;
    EXPECT_EQ(error, expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, MalformedSetting, testing::ValuesIn(kMalformed));

} // namespace

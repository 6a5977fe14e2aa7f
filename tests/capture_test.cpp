// The tests' capture of standard output and error: what each stream is
// written is what comes back, whatever the size, and the stream is given
// back; the file is made in TEST_TMPDIR, or in TMPDIR's folder without it,
// never in /tmp; each failure throws in one line. capture_without_tmp_test
// runs it again where /tmp cannot be written.
#include "capture.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The environment variable `name` set to `value` (unset where null) for
// the scope's length.
class Setting {
public:
    Setting(const char *name, const char *value) : name_(name)
    {
        const char *was = std::getenv(name);
        if (was != nullptr)
            was_ = was;
        had_ = was != nullptr;
        set(value);
    }
    ~Setting() { set(had_ ? was_.c_str() : nullptr); }
    Setting(const Setting &) = delete;
    Setting &operator=(const Setting &) = delete;

private:
    void set(const char *value) const
    {
        if (value == nullptr)
            unsetenv(name_);
        else
            setenv(name_, value, 1);
    }
    const char *name_;
    std::string was_{};
    bool had_ = false;
};

// The file that a descriptor refers to.
std::pair<dev_t, ino_t> file_of(int fd)
{
    struct stat st = {};
    EXPECT_EQ(fstat(fd, &st), 0) << std::strerror(errno);
    return {st.st_dev, st.st_ino};
}

std::size_t entries(const std::string &dir)
{
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

struct Written {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    bool to_stderr;
    std::string text;
};

class CaughtAsWritten : public testing::TestWithParam<Written> {};

TEST_P(CaughtAsWritten, AndTheStreamIsGivenBack)
{
    const Written &w = GetParam();
    const int fd = w.to_stderr ? STDERR_FILENO : STDOUT_FILENO;
    const auto before = file_of(fd);
    FILE *stream = w.to_stderr ? stderr : stdout;
    // Through the C library's buffer, which the capture flushes at its
    // start and at its end: what was written before is not caught.
    std::fputs("(before the capture) ", stream);
    w.to_stderr ? tqtest::capture_stderr() : tqtest::capture_stdout();
    std::fputs(w.text.c_str(), stream);
    const std::string caught = w.to_stderr ? tqtest::captured_stderr() : tqtest::captured_stdout();
    EXPECT_EQ(caught.size(), w.text.size());
    EXPECT_TRUE(caught == w.text);
    EXPECT_EQ(file_of(fd), before);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CaughtAsWritten,
    testing::Values(Written{"Stdout", false, "one line\n"}, Written{"Stderr", true, "no newline"},
                    Written{"Nothing", false, ""},
                    // Past any pipe's buffer and the C library's.
                    Written{"Megabyte", true, std::string(1 << 20, 'x') + "\n"}),
    [](const testing::TestParamInfo<Written> &param) { return std::string(param.param.name); });

TEST(CaptureFile, IsMadeInTestTmpdirOrElseInTmpdir)
{
    const tqtest::ScratchDir test_tmpdir;
    const tqtest::ScratchDir tmpdir;
    const Setting tmp("TMPDIR", tmpdir.path().c_str());
    // TEST_TMPDIR's value, and the folder that is used with it.
    const std::pair<const char *, const std::string &> cases[] = {
        {test_tmpdir.path().c_str(), test_tmpdir.path()},
        {"", tmpdir.path()},
        {nullptr, tmpdir.path()}};
    for (const auto &[value, used] : cases) {
        const Setting test_tmp("TEST_TMPDIR", value);
        tqtest::capture_stdout();
        const std::size_t during = entries(used);
        tqtest::captured_stdout();
        EXPECT_EQ(during, 1U) << used;
        EXPECT_EQ(entries(used), 0U) << used;
    }
}

// Each failure: its one line, the stream left as it was, so that the next
// capture works, and no file left behind.
TEST(CaptureFailure, SaysWhatFailedInOneLine)
{
    const tqtest::ScratchDir dir;
    const std::string missing = dir.path() + "/missing";
    struct Case {
        const char *name;
        std::string expected;
        void (*fails)(const std::string &dir);
    };
    const Case cases[] = {
        {"a folder that is not there", "mkstemp in " + missing + ": " + std::strerror(ENOENT),
         [](const std::string &d) {
             const Setting at("TEST_TMPDIR", (d + "/missing").c_str());
             tqtest::capture_stdout();
         }},
        {"no descriptor left for the copy", std::string("dup: ") + std::strerror(EMFILE),
         [](const std::string &d) {
             const Setting at("TEST_TMPDIR", d.c_str());
             // The lowest free descriptor is the last one allowed: the
             // file takes it, and the stream's copy finds none.
             const int lowest = dup(STDIN_FILENO);
             close(lowest);
             rlimit was{};
             getrlimit(RLIMIT_NOFILE, &was);
             rlimit low = was;
             low.rlim_cur = static_cast<rlim_t>(lowest) + 1;
             setrlimit(RLIMIT_NOFILE, &low);
             try {
                 tqtest::capture_stdout();
             } catch (...) {
                 setrlimit(RLIMIT_NOFILE, &was);
                 throw;
             }
             setrlimit(RLIMIT_NOFILE, &was);
         }},
        {"a file taken away", "capture: cannot read ",
         [](const std::string &d) {
             const Setting at("TEST_TMPDIR", d.c_str());
             tqtest::capture_stdout();
             for (const auto &entry : fs::directory_iterator(d))
                 fs::remove(entry);
             tqtest::captured_stdout();
         }},
        {"a stream caught twice", "capture: the stream is caught already",
         [](const std::string &d) {
             const Setting at("TEST_TMPDIR", d.c_str());
             tqtest::capture_stdout();
             try {
                 tqtest::capture_stdout();
             } catch (...) {
                 tqtest::captured_stdout();
                 throw;
             }
         }},
        {"a stream given back uncaught", "capture: the stream is not caught",
         [](const std::string &) { tqtest::captured_stdout(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = file_of(STDOUT_FILENO);
        try {
            c.fails(dir.path());
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error &e) {
            const std::string said = e.what();
            EXPECT_EQ(said.rfind(c.expected, 0), 0U) << said;
            EXPECT_EQ(said.find('\n'), std::string::npos) << said;
        }
        EXPECT_EQ(file_of(STDOUT_FILENO), before);
        EXPECT_EQ(entries(dir.path()), 0U);
        tqtest::capture_stdout();
        std::fputs("after", stdout);
        EXPECT_EQ(tqtest::captured_stdout(), "after");
    }
}

} // namespace

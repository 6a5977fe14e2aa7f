#include "capture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace tqtest {
namespace {

struct Capture {
    int fd;             // the stream's descriptor
    int saved = -1;     // a copy of what it was, while it is caught
    std::string path{}; // the file it is caught in
};

Capture g_stdout{STDOUT_FILENO};
Capture g_stderr{STDERR_FILENO};

[[noreturn]] void fail(const std::string &call)
{
    throw std::runtime_error(call + ": " + std::strerror(errno));
}

std::string folder()
{
    const char *dir = std::getenv("TEST_TMPDIR");
    if (dir != nullptr && *dir != '\0')
        return dir;
    return std::filesystem::temp_directory_path().string();
}

void start(Capture &capture)
{
    if (capture.saved >= 0)
        throw std::runtime_error("capture: the stream is caught already");
    const std::string dir = folder();
    std::string path = dir + "/captured.XXXXXX";
    const int file = mkstemp(path.data());
    if (file < 0)
        fail("mkstemp in " + dir);
    std::fflush(nullptr);
    const int saved = dup(capture.fd);
    if (saved < 0 || dup2(file, capture.fd) < 0) {
        const int error = errno;
        if (saved >= 0)
            close(saved);
        close(file);
        unlink(path.c_str());
        errno = error;
        fail(saved < 0 ? "dup" : "dup2");
    }
    close(file);
    capture.saved = saved;
    capture.path = path;
}

std::string finish(Capture &capture)
{
    if (capture.saved < 0)
        throw std::runtime_error("capture: the stream is not caught");
    std::fflush(nullptr);
    const int restored = dup2(capture.saved, capture.fd);
    const int error = errno;
    close(capture.saved);
    capture.saved = -1;
    std::ifstream in(capture.path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const bool read = !in.bad() && in.is_open();
    unlink(capture.path.c_str());
    errno = error;
    if (restored < 0)
        fail("dup2");
    if (!read)
        throw std::runtime_error("capture: cannot read " + capture.path);
    return text;
}

} // namespace

void capture_stdout()
{
    start(g_stdout);
}
void capture_stderr()
{
    start(g_stderr);
}
std::string captured_stdout()
{
    return finish(g_stdout);
}
std::string captured_stderr()
{
    return finish(g_stderr);
}

} // namespace tqtest

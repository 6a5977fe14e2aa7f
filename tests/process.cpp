#include "process.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <csignal>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tqtest {

std::string setting(const char *name)
{
    const char *value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

namespace {

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// What the program may inherit from the test's own environment: the search
// path, and what a launcher (Wine, qemu-user's root of the target's
// libraries) or sanitizer needs. Nothing else leaks in.
constexpr const char *kPassedThrough[] = {
    "PATH",         "HOME",          "WINEPREFIX",   "WINEDEBUG", "WINEDLLOVERRIDES", "WINEARCH",
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "WINEPATH",  "QEMU_LD_PREFIX",
};

// The null-terminated array of `strings` that execve takes.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> out(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), out.begin(),
                   // cppcheck-suppress constParameterReference ; it gives a char * into it
                   [](std::string &text) { return text.data(); });
    return out;
}

[[noreturn]] void child_fail(const char *what)
{
    std::fprintf(stderr, "test runner: %s: %s\n", what, std::strerror(errno));
    _exit(127);
}

void redirect(const char *path, int flags, int fd)
{
    const int opened = open(path, flags, 0644);
    if (opened < 0 || dup2(opened, fd) < 0)
        child_fail(path);
    close(opened);
}

} // namespace

ScratchDir::ScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tq_test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::read(std::string_view name) const
{
    std::ifstream in(std::filesystem::path(path_) / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> launcher()
{
    return words(setting("TQ_TEST_LAUNCHER"));
}

std::string without_cr(const std::string &text)
{
    std::string out;
    for (const char c : text)
        if (c != '\r')
            out += c;
    return out;
}

namespace {

// Starts the program in `dir`, its output going to files there.
pid_t start(const Invocation &invocation, const ScratchDir &dir)
{
    const std::string program =
        invocation.program.empty() ? setting("TQ_TEST_PROGRAM") : invocation.program;
    if (program.empty())
        throw std::runtime_error("TQ_TEST_PROGRAM is not set: it names the program under test");

    std::vector<std::string> argv = invocation.on_host ? std::vector<std::string>{} : launcher();
    argv.push_back(program);
    argv.insert(argv.end(), invocation.args.begin(), invocation.args.end());
    std::vector<std::string> env;
    for (const char *name : kPassedThrough)
        if (const char *value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    for (const auto &[name, value] : invocation.env)
        env.push_back(std::string(name).append("=").append(value));
    std::vector<char *> argv_p = pointers(argv);
    std::vector<char *> env_p = pointers(env);

    const std::string out_path = dir.path() + "/stdout";
    const std::string err_path = dir.path() + "/stderr";
    const std::string in_path = invocation.input.empty() ? "/dev/null" : dir.path() + "/stdin";
    if (!invocation.input.empty())
        std::ofstream(in_path, std::ios::binary) << invocation.input;
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    const int keep = invocation.after_earlier_output ? O_APPEND : O_TRUNC;
    if (pid == 0) {
        redirect(err_path.c_str(), O_WRONLY | O_CREAT | keep, STDERR_FILENO);
        redirect(in_path.c_str(), O_RDONLY, STDIN_FILENO);
        switch (invocation.stdout_to) {
        case Stdout::Captured:
            redirect(out_path.c_str(), O_WRONLY | O_CREAT | keep, STDOUT_FILENO);
            break;
        case Stdout::Full:
            redirect("/dev/full", O_WRONLY, STDOUT_FILENO);
            break;
        case Stdout::Closed:
            close(STDOUT_FILENO);
            break;
        case Stdout::Discarded:
            redirect("/dev/null", O_WRONLY, STDOUT_FILENO);
            break;
        case Stdout::Widowed: {
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0)
                child_fail("pipe");
            close(ends[0]);
            close(ends[1]);
            break;
        }
        }
        if (chdir(dir.path().c_str()) != 0)
            child_fail("chdir");
        execvpe(argv_p[0], argv_p.data(), env_p.data());
        child_fail(argv_p[0]);
    }
    return pid;
}

Outcome wait_for(pid_t pid, const ScratchDir &dir)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
    return Outcome{dir.read("stdout"), dir.read("stderr"),
                   WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

Outcome run_once(const Invocation &invocation, const ScratchDir &dir)
{
    return wait_for(start(invocation, dir), dir);
}

} // namespace

Started::Started(const Invocation &invocation, const ScratchDir &dir)
    : pid_(start(invocation, dir)), dir_(dir)
{
}

Started::~Started()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

Outcome Started::end(int signal)
{
    // Once waited for, there is no process left to signal: kill(-1) would
    // signal every process of the user.
    if (pid_ > 0)
        kill(pid_, signal);
    return wait();
}

Outcome Started::wait()
{
    const pid_t pid = pid_;
    pid_ = -1;
    return wait_for(pid, dir_);
}

Outcome run_program(const Invocation &invocation, const ScratchDir &dir)
{
    Outcome outcome = run_once(invocation, dir);
    // The program ends with status 0, or the loader's own status when it
    // cannot start, and always writes at least one line on standard error.
    // Status 1 with nothing written is a launcher (Wine, on a loaded
    // machine) that failed to start it at all: that start is tried again,
    // once, and said so.
    if (!setting("TQ_TEST_LAUNCHER").empty() && outcome.status == 1 && outcome.out.empty() &&
        outcome.err.empty()) {
        std::fprintf(stderr, "test runner: the launcher did not start the program; once more\n");
        outcome = run_once(invocation, dir);
    }
    return outcome;
}

std::string as_written(std::string_view text)
{
    static const bool crlf = setting("TQ_TEST_NEWLINE") == "crlf";
    std::string out;
    for (const char c : text) {
        if (c == '\n' && crlf)
            out += '\r';
        out += c;
    }
    return out;
}

bool dlclose_unloads(const std::string &library)
{
    const ScratchDir dir;
    const std::string copy = dir.path() + "/libunload_probe.so";
    std::filesystem::copy_file(library, copy);
    void *handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw std::runtime_error("dlopen " + copy + ": " + dlerror());
    dlclose(handle);
    void *still = dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still != nullptr)
        dlclose(still);
    return still == nullptr;
}

std::string libc_says(std::string text)
{
    constexpr std::pair<const char *, int> kErrors[] = {
        {"{ENOENT}", ENOENT}, {"{EISDIR}", EISDIR}, {"{ENOSPC}", ENOSPC}, {"{EFBIG}", EFBIG},
        {"{EIO}", EIO},       {"{EPIPE}", EPIPE},   {"{EMFILE}", EMFILE}, {"{ENXIO}", ENXIO}};
    for (const auto &[name, error] : kErrors) {
        const std::string_view token(name);
        for (std::size_t at; (at = text.find(token)) != std::string::npos;)
            text.replace(at, token.size(), std::strerror(error));
    }
    return text;
}

} // namespace tqtest

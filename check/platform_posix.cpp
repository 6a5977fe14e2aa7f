// A case's process on POSIX: a fork of tqcheck, which already holds the key
// library, reporting through a pipe; the parent waits for its lines with a
// bound, and ends the child's process group when a call does not return.
#include "platform.h"

#include "cases.h"
#include "session.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tqcheck {
namespace {

// The parent's pipe in a fork; standard output in a process started with
// the hidden case option, as on Windows.
int report_fd = STDOUT_FILENO;

ChildRun not_started(const char *what)
{
    ChildRun run;
    run.how = std::string(what) + ": " + std::strerror(errno);
    return run;
}

[[noreturn]] void be_child(const Setup &setup, std::size_t index, int fd)
{
    report_fd = fd;
    // Its own process group, so that what it starts ends with it.
    setpgid(0, 0);
    run_case(setup.calls, cases()[index], setup.reads, is_terminal(stderr));
    // Neither the parent's exit handlers nor the library's destructors run
    // here: the case ends with its last call.
    _exit(0);
}

// Splits what came into lines; the rest waits for more.
void take_lines(std::string &pending, std::vector<std::string> &lines)
{
    std::size_t end = 0;
    while ((end = pending.find('\n')) != std::string::npos) {
        lines.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
    }
}

std::string signal_name(int signal)
{
    const char *abbreviation = sigabbrev_np(signal);
    return abbreviation == nullptr ? "signal " + std::to_string(signal)
                                   : std::string("SIG") + abbreviation;
}

} // namespace

ChildRun run_child(const Setup &setup, std::size_t index)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return not_started("cannot make a pipe");
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        ChildRun run = not_started("cannot fork");
        close(fds[0]);
        close(fds[1]);
        return run;
    }
    if (pid == 0) {
        close(fds[0]);
        be_child(setup, index, fds[1]);
    }
    close(fds[1]);
    setpgid(pid, pid);

    ChildRun run;
    std::string pending;
    const int bound_ms = static_cast<int>(setup.timeout * 1000);
    bool hung = false;
    for (;;) {
        pollfd wait_for{fds[0], POLLIN, 0};
        const int ready = poll(&wait_for, 1, bound_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            hung = true;
            break;
        }
        char buffer[4096];
        const ssize_t got = ready < 0 ? -1 : read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
        take_lines(pending, run.lines);
    }
    close(fds[0]);
    if (hung) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (hung) {
        run.ending = Ending::hung;
    } else if (WIFSIGNALED(status)) {
        run.ending = Ending::crashed;
        run.how = signal_name(WTERMSIG(status));
    } else {
        run.ending = Ending::exited;
        run.status = WEXITSTATUS(status);
    }
    return run;
}

void become_child()
{
    // A fork is a child from its start (be_child); no new process of
    // tqcheck is ever started for a case.
}

void say(const std::string &line)
{
    const std::string text = line + '\n';
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t wrote = write(report_fd, text.data() + written, text.size() - written);
        if (wrote < 0 && errno == EINTR)
            continue;
        // The parent is gone: there is no one left to report to.
        if (wrote <= 0)
            _exit(1);
        written += static_cast<std::size_t>(wrote);
    }
}

bool is_terminal(std::FILE *stream)
{
    return isatty(fileno(stream)) == 1;
}

const char *clock_name()
{
    return "CLOCK_MONOTONIC";
}

} // namespace tqcheck

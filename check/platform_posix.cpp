// A case's process on POSIX: a new process of tqcheck itself, spawned in a
// process group of its own, with its board on a descriptor it is handed
// and its standard output and error in files of their own, each a file in
// memory with no name. Its ending comes from waitpid on the pid that was
// spawned, which nothing in the child can change; what its library left
// running is found among tqcheck's descendants (descendants.h).
#include "platform.h"

#include "board.h"
#include "descendants.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tqcheck {
namespace {

std::string own_program;
std::string emulator; // empty: none
volatile std::sig_atomic_t stop_signal = 0;

void on_stop(int signal)
{
    stop_signal = signal;
}

// The usual signals by their names: the ones a library's fault or abort
// raises, and the ones that end a process from outside.
std::string signal_name(int signal)
{
    struct Name {
        int signal;
        const char *name;
    };
    static const Name kNames[] = {
        {SIGABRT, "SIGABRT"}, {SIGALRM, "SIGALRM"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
        {SIGHUP, "SIGHUP"},   {SIGILL, "SIGILL"},   {SIGINT, "SIGINT"},   {SIGKILL, "SIGKILL"},
        {SIGPIPE, "SIGPIPE"}, {SIGQUIT, "SIGQUIT"}, {SIGSEGV, "SIGSEGV"}, {SIGSYS, "SIGSYS"},
        {SIGTERM, "SIGTERM"}, {SIGTRAP, "SIGTRAP"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
        {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
    };
    for (const Name &name : kNames)
        // cppcheck-suppress useStlAlgorithm ; a lookup in a table of pairs reads plainer as a loop
        if (name.signal == signal)
            return name.name;
    return "signal " + std::to_string(signal);
}

std::string failed(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

std::uint64_t size_of(int fd)
{
    struct stat status = {};
    return fd >= 0 && fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// A file with no name, closed on exec, in memory where the system makes
// one: a full /tmp neither refuses it nor faults a mapping of it.
int unnamed_file(const char *name)
{
#ifdef MFD_CLOEXEC
    return memfd_create(name, MFD_CLOEXEC);
#else
    (void)name;
    std::FILE *file = std::tmpfile();
    const int fd = file == nullptr ? -1 : fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
    if (file != nullptr)
        std::fclose(file);
    return fd;
#endif
}

} // namespace

struct Child::State {
    Board *board = nullptr;
    int board_fd = -1;
    int out = -1;
    int err = -1;
    pid_t pid = -1;
    bool reaped = false;
    // Whether tqcheck takes up the orphans of the case, which a system
    // without the option (Linux before 3.4, qemu-user) does not let it.
    bool takes_up_orphans = true;
};

Child::Child() : state_(new State) {}

Child::~Child()
{
    end_group();
    if (state_->board != nullptr)
        munmap(state_->board, sizeof(Board));
    for (const int fd : {state_->board_fd, state_->out, state_->err})
        if (fd >= 0)
            close(fd);
}

bool Child::prepare(std::string &problem)
{
    State &state = *state_;
    // A system without the option says EINVAL: there, as the page says, the
    // case's process group alone is ended. Any other refusal stops the run.
    if (!take_up_orphans(problem)) {
        if (errno != EINVAL)
            return false;
        state.takes_up_orphans = false;
    }
    state.board_fd = unnamed_file("tqcheck-board");
    // The board's memory is taken now: where there is none, this says so,
    // where a first write to the mapping would end tqcheck by SIGBUS.
    const int error =
        state.board_fd < 0 ? errno : posix_fallocate(state.board_fd, 0, sizeof(Board));
    if (error != 0) {
        errno = error;
        problem = failed("cannot make the board of a case");
        return false;
    }
    void *memory =
        mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED, state.board_fd, 0);
    if (memory == MAP_FAILED) {
        problem = failed("cannot map the board of a case");
        return false;
    }
    state.board = new (memory) Board{};
    state.out = unnamed_file("tqcheck-stdout");
    state.err = unnamed_file("tqcheck-stderr");
    if (state.out < 0 || state.err < 0) {
        problem = failed("cannot make the files of a case's output");
        return false;
    }
    return true;
}

bool Child::start(const std::vector<std::string> &args, std::string &problem)
{
    State &state = *state_;
    // The child gets the board's descriptor under its own number, and the
    // output files as its standard output and error only.
    const int board_fd = state.board_fd;
    fcntl(board_fd, F_SETFD, 0);

    std::vector<std::string> words = {own_program};
    if (!emulator.empty())
        words.insert(words.begin(), emulator);
    words.insert(words.end(), args.begin(), args.end());
    words.insert(words.end(), {kBoardOption, std::to_string(board_fd)});
    std::vector<char *> argv;
    std::transform(words.begin(), words.end(), std::back_inserter(argv),
                   // cppcheck-suppress constParameterReference ; posix_spawn takes char *
                   [](std::string &word) { return word.data(); });
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, state.out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, state.err, STDERR_FILENO);
    posix_spawnattr_init(&attributes);
    // Its own process group, which the parent ends with it; every signal
    // at its default and none blocked, whatever the parent's.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    std::fflush(stdout);
    std::fflush(stderr);
    const int error =
        posix_spawn(&state.pid, words.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The mapping holds the board: its descriptor is the child's alone.
    close(board_fd);
    state.board_fd = -1;
    if (error != 0) {
        errno = error;
        problem = failed("cannot start a process of tqcheck");
        state.pid = -1;
        return false;
    }
    return true;
}

const Board &Child::board() const
{
    return *state_->board;
}

bool Child::ended(Ended &how)
{
    State &state = *state_;
    if (state.pid < 0 || state.reaped)
        return state.reaped;
    int status = 0;
    pid_t got = 0;
    while ((got = waitpid(state.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got != state.pid)
        return false;
    state.reaped = true;
    how.crashed = WIFSIGNALED(status);
    how.status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    how.how = how.crashed ? signal_name(WTERMSIG(status)) : "";
    return true;
}

Leftovers Child::end_group()
{
    State &state = *state_;
    if (state.pid < 0)
        return {};
    const pid_t group = state.pid;
    if (!state.reaped) {
        kill(state.pid, SIGKILL);
        while (waitpid(state.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        state.reaped = true;
    }
    state.pid = -1;
    Leftovers left = end_descendants();
    // Where they cannot all be found, those in its group are ended still.
    if (!left.problem.empty() || !state.takes_up_orphans)
        kill(-group, SIGKILL);
    return left;
}

std::uint64_t Child::wrote_out() const
{
    return size_of(state_->out);
}

std::uint64_t Child::wrote_err() const
{
    return size_of(state_->err);
}

bool remember_own_program(const char *argv0, std::string &problem)
{
    // A closed standard input, output or error is held by /dev/null, open
    // for reading only: the files of a case's process never get one of
    // those numbers, which its own standard streams take over, and a write
    // to a closed one still fails.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDONLY) != fd)
            break;
    // The file this process runs, whatever folder or name it was started
    // by; where the system has no /proc, the path it was started by.
    char *found = realpath("/proc/self/exe", nullptr);
    if (found == nullptr && argv0 != nullptr && std::strchr(argv0, '/') != nullptr)
        found = realpath(argv0, nullptr);
    if (found == nullptr) {
        problem = failed("cannot find its own program file");
        return false;
    }
    own_program = found;
    std::free(found);
    return true;
}

namespace {

// The files a shell would look for the program `name` in: one in each
// folder of PATH, an empty entry being the current folder.
std::vector<std::string> on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::vector<std::string> files;
    for (std::size_t at = 0; at <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::string folder = folders.substr(at, end - at);
        files.push_back((folder.empty() ? "." : folder) + "/" + name);
        at = end + 1;
    }
    return files;
}

bool is_program(const std::string &file)
{
    struct stat status = {};
    return stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(file.c_str(), X_OK) == 0;
}

} // namespace

bool start_through(const std::string &program, std::string &problem)
{
    const bool named = program.find('/') == std::string::npos;
    const std::vector<std::string> files =
        named ? on_path(program) : std::vector<std::string>{program};
    const auto found = std::find_if(files.begin(), files.end(), is_program);
    if (found == files.end()) {
        problem = named ? "no such program on PATH" : "not a program that it can run";
        return false;
    }
    emulator = *found;
    return true;
}

std::vector<std::string> command_line(int argc, char **argv)
{
    return {argv, argv + argc};
}

void mark_children()
{
    setenv(kChildMark, "1", 1);
}

void watch_interruptions()
{
    struct sigaction action = {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

bool interrupted()
{
    return stop_signal != 0;
}

void end_as_interrupted()
{
    const int signal = stop_signal;
    std::signal(signal, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    raise(signal);
    // cppcheck-suppress unreachableCode ; the fallback, should the signal not end the process
    _exit(128 + signal);
}

void nap(double seconds)
{
    // A nap is shorter than a second: its nanoseconds fit a long anywhere.
    const timespec wait{0, static_cast<long>(std::min(seconds, 0.5) * 1e9)};
    nanosleep(&wait, nullptr);
}

Board *open_board(const std::string &handle)
{
    char *end = nullptr;
    const long fd = std::strtol(handle.c_str(), &end, 10);
    if (handle.empty() || *end != '\0' || fd < 0)
        return nullptr;
    void *memory =
        mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(fd), 0);
    // The library gets the descriptors a program of its own would have.
    close(static_cast<int>(fd));
    return memory == MAP_FAILED ? nullptr : static_cast<Board *>(memory);
}

bool is_terminal(std::FILE *stream)
{
    return isatty(fileno(stream)) == 1;
}

bool read_whole_file(const std::string &path, std::string &bytes)
{
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), {});
    return file.is_open() && !file.bad();
}

// The system and machine that this tqcheck was built for, from the
// compiler's target. A kernel runs the programs of other machines than its
// own (an x86_64 kernel runs i686 ones, an arm64 one armhf ones) and names
// its own, or the one that a program's personality asks for (setarch
// i686): a report kept by one build would pass for another's. Another
// target, which its kernel runs alone, takes the kernel's names.
#if defined(__linux__)
#  if defined(__x86_64__)
#    define TQCHECK_PLATFORM "linux-x86_64"
#  elif defined(__i386__)
#    define TQCHECK_PLATFORM "linux-i686"
#  elif defined(__aarch64__)
#    define TQCHECK_PLATFORM "linux-aarch64"
#  elif defined(__arm__) && defined(__ARM_PCS_VFP)
#    define TQCHECK_PLATFORM "linux-armhf"
#  elif defined(__arm__)
#    define TQCHECK_PLATFORM "linux-arm"
#  elif defined(__s390x__)
#    define TQCHECK_PLATFORM "linux-s390x"
#  endif
#endif

std::string platform_name()
{
#ifdef TQCHECK_PLATFORM
    return TQCHECK_PLATFORM;
#else
    utsname names{};
    if (uname(&names) != 0)
        return "posix";
    std::string name = names.sysname;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name + "-" + names.machine;
#endif
}

const char *clock_name()
{
    return "CLOCK_MONOTONIC";
}

} // namespace tqcheck

// The descendants of tqcheck, found in /proc by each process's parent. Only
// tqcheck's own children are signalled: each stays a zombie, its process
// id taken, until it is waited for here, so that no signal reaches a
// process that took the id of one that ended. The children of one ended
// become tqcheck's own, and are ended in the next round.
#include "descendants.h"

#include "platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tqcheck {
namespace {

// The longest the ending of the leftovers may take: a process that a
// SIGKILL does not end at once waits on the system (a disk, a network file
// system), never on the library.
constexpr auto kEndingBound = std::chrono::seconds(10);
constexpr timespec kRoundPause{0, 1000000};

struct Process {
    pid_t pid;
    pid_t parent;
    char state;
    std::string name;
};

// One process as its stat line shows it: "PID (NAME) STATE PARENT ...",
// the name being anything up to the last ')'. False once it has ended.
bool read_process(pid_t pid, Process &process)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return false;
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    process.pid = pid;
    process.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    return static_cast<bool>(rest >> process.state >> process.parent);
}

// Every process there is; false, with `problem` naming why, when /proc
// cannot be read or does not show this process (a /proc of another pid
// namespace, or none mounted there).
bool list_processes(std::vector<Process> &all, std::string &problem)
{
    DIR *folder = opendir("/proc");
    if (folder == nullptr) {
        problem = std::string("/proc: ") + std::strerror(errno);
        return false;
    }
    for (const dirent *entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
        if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) == 0)
            continue;
        Process process{};
        if (read_process(static_cast<pid_t>(std::stol(entry->d_name)), process))
            all.push_back(process);
    }
    closedir(folder);
    const pid_t self = getpid();
    if (std::none_of(all.begin(), all.end(),
                     [self](const Process &process) { return process.pid == self; })) {
        problem = "/proc does not show tqcheck's own process";
        return false;
    }
    return true;
}

// The descendants of `root` among `all`, parents before their children.
std::vector<Process> descendants(const std::vector<Process> &all, pid_t root)
{
    std::vector<Process> found;
    std::vector<pid_t> parents = {root};
    for (std::size_t i = 0; i < parents.size(); ++i)
        for (const Process &process : all)
            if (process.parent == parents[i]) {
                found.push_back(process);
                parents.push_back(process.pid);
            }
    return found;
}

// Waits for every child that has ended; false once there is none left.
bool children_left()
{
    pid_t got = 0;
    while ((got = waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    return got == 0;
}

} // namespace

bool take_up_orphans(std::string &problem)
{
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) == 0)
        return true;
    const int error = errno;
    problem =
        std::string("cannot take up the processes that its cases leave: ") + std::strerror(error);
    errno = error;
    return false;
}

Leftovers end_descendants()
{
    Leftovers left;
    std::set<pid_t> named;
    const pid_t self = getpid();
    const auto until = std::chrono::steady_clock::now() + kEndingBound;
    while (children_left()) {
        std::vector<Process> all;
        std::string problem;
        if (!list_processes(all, problem)) {
            left.problem = "cannot look for the processes it left running: " + problem;
            return left;
        }
        for (const Process &process : descendants(all, self)) {
            if (process.state != 'Z' && named.insert(process.pid).second)
                left.processes.push_back(process.name + " (pid " + std::to_string(process.pid) +
                                         ")");
            if (process.parent == self)
                kill(process.pid, SIGKILL);
        }
        if (std::chrono::steady_clock::now() > until) {
            left.problem = "some of the processes it left running did not end";
            return left;
        }
        nanosleep(&kRoundPause, nullptr);
    }
    return left;
}

} // namespace tqcheck

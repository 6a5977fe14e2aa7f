// A case's process on Windows: a new process of tqcheck.exe itself, told
// the case by a hidden argument, which loads the key library by the path the
// parent loaded and reports on its standard output, a pipe. The parent
// waits for its lines with a bound, and ends it when a call does not return.
#include "platform.h"

#include "options.h"

#include <chrono>
#include <cstdio>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tqcheck {
namespace {

// One argument as the C runtime's command-line parser reads it back:
// quoted, with each quote and the backslashes before it escaped.
std::string quoted_argument(const std::string &argument)
{
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string system_error(const char *what)
{
    return std::string(what) + ": error " + std::to_string(GetLastError());
}

// An exception by its code, and by its name for the usual ones.
std::string exception_name(DWORD code)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(code));
    std::string name = std::string("exception ") + hex;
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return name + " (access violation)";
    case EXCEPTION_STACK_OVERFLOW:
        return name + " (stack overflow)";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return name + " (illegal instruction)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return name + " (division by zero)";
    default:
        return name;
    }
}

std::string own_file()
{
    std::vector<char> name(MAX_PATH);
    DWORD size = 0;
    while ((size = GetModuleFileNameA(nullptr, name.data(), static_cast<DWORD>(name.size()))) ==
           name.size())
        name.resize(name.size() * 2);
    return {name.data(), size};
}

void take_lines(std::string &pending, std::vector<std::string> &lines)
{
    std::size_t end = 0;
    while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        pending.erase(0, end + 1);
    }
}

} // namespace

ChildRun run_child(const Setup &setup, std::size_t index)
{
    ChildRun run;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE from_child = nullptr;
    HANDLE to_parent = nullptr;
    if (!CreatePipe(&from_child, &to_parent, &inherited, 0)) {
        run.how = system_error("cannot make a pipe");
        return run;
    }
    SetHandleInformation(from_child, HANDLE_FLAG_INHERIT, 0);
    std::string command =
        quoted_argument(own_file()) + " --library " + quoted_argument(setup.library) + " --reads " +
        std::to_string(setup.reads) + " " + kChildOption + " " + std::to_string(index);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = to_parent;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    std::fflush(stdout);
    std::fflush(stderr);
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &start, &child);
    CloseHandle(to_parent);
    if (!started) {
        run.how = system_error("cannot start a process of tqcheck");
        CloseHandle(from_child);
        return run;
    }
    CloseHandle(child.hThread);

    const auto bound = std::chrono::duration<double>(setup.timeout);
    auto heard = std::chrono::steady_clock::now();
    std::string pending;
    bool hung = false;
    for (;;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(from_child, nullptr, 0, nullptr, &waiting, nullptr))
            break; // the child's end is closed: it has ended
        if (waiting > 0) {
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(from_child, buffer, sizeof buffer, &got, nullptr) || got == 0)
                break;
            pending.append(buffer, got);
            take_lines(pending, run.lines);
            heard = std::chrono::steady_clock::now();
            continue;
        }
        if (WaitForSingleObject(child.hProcess, 10) == WAIT_OBJECT_0) {
            // Ended: what it said last is still in the pipe.
            DWORD got = 0;
            char buffer[4096];
            while (PeekNamedPipe(from_child, nullptr, 0, nullptr, &waiting, nullptr) &&
                   waiting > 0 && ReadFile(from_child, buffer, sizeof buffer, &got, nullptr) &&
                   got > 0)
                pending.append(buffer, got);
            take_lines(pending, run.lines);
            break;
        }
        if (std::chrono::steady_clock::now() - heard > bound) {
            hung = true;
            TerminateProcess(child.hProcess, 1);
            break;
        }
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    CloseHandle(from_child);
    if (hung) {
        run.ending = Ending::hung;
    } else if ((status & 0xF0000000U) == 0xC0000000U) {
        run.ending = Ending::crashed;
        run.how = exception_name(status);
    } else {
        run.ending = Ending::exited;
        run.status = static_cast<int>(status);
    }
    return run;
}

void become_child()
{
    // An unhandled exception ends the child at once, with the exception's
    // code as its status, and no dialog box waiting for a click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

void say(const std::string &line)
{
    const std::string text = line + '\n';
    DWORD wrote = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                   &wrote, nullptr) ||
        wrote != text.size())
        ExitProcess(1); // the parent is gone: there is no one left to report to
}

bool is_terminal(std::FILE *stream)
{
    return _isatty(_fileno(stream)) != 0;
}

const char *clock_name()
{
    return "QueryPerformanceCounter";
}

} // namespace tqcheck

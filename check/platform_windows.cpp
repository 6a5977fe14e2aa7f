// A case's process on Windows: a new process of tqcheck.exe itself, in a job
// of its own that is ended with it, with its board in a mapping whose handle
// it inherits, and its standard output and error in files of their own.
// Its ending comes from its process handle. Every call the system offers
// in two kinds is the wide one: paths and arguments outside the ANSI code
// page go through whole, as UTF-8 inside tqcheck.
#include "platform.h"

#include "common/quoted.h"
#include "common/wide_windows.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <new>
#include <sys/stat.h>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shellapi.h>

namespace tqcheck {
namespace {

std::wstring own_program;
volatile LONG stop_requested = 0;

// One argument as the C runtime's command-line parser reads it back:
// quoted, with each quote and the backslashes before it escaped.
std::wstring quoted_argument(const std::wstring &argument)
{
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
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

// A file of its own for what the child writes, gone when closed.
HANDLE output_file(SECURITY_ATTRIBUTES &inherited)
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"tqc", 0, name) == 0)
        return INVALID_HANDLE_VALUE;
    return CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

std::uint64_t size_of(HANDLE file)
{
    LARGE_INTEGER size{};
    return file != INVALID_HANDLE_VALUE && GetFileSizeEx(file, &size) != 0
               ? static_cast<std::uint64_t>(size.QuadPart)
               : 0;
}

// A process by the file name of its program, and its id.
std::string process_name(DWORD id)
{
    const std::string number = " (pid " + std::to_string(id) + ")";
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    wchar_t path[MAX_PATH + 1];
    DWORD size = MAX_PATH + 1;
    const bool named = process != nullptr && QueryFullProcessImageNameW(process, 0, path, &size);
    if (process != nullptr)
        CloseHandle(process);
    if (!named)
        return "a process" + number;
    const std::wstring whole(path, size);
    const std::wstring name = whole.substr(whole.find_last_of(L"\\/") + 1);
    return common::wide::to_utf8(name.c_str(), name.size()) + number;
}

// The processes still running in `job`, by name: as many as a list of
// kMostListed holds, each of the others as "a process".
constexpr DWORD kMostListed = 64;

Leftovers processes_in(HANDLE job)
{
    // The list ends in an array of ids: its room is made in a buffer of
    // them, which aligns it.
    std::vector<ULONG_PTR> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) / sizeof(ULONG_PTR) +
                                  kMostListed);
    auto *ids = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST *>(buffer.data());
    ids->NumberOfAssignedProcesses = kMostListed;
    Leftovers left;
    if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, ids,
                                  static_cast<DWORD>(buffer.size() * sizeof(ULONG_PTR)),
                                  nullptr) == 0 &&
        GetLastError() != ERROR_MORE_DATA) {
        left.problem = system_error("cannot look for the processes it left running");
        return left;
    }
    const DWORD listed = std::min(ids->NumberOfProcessIdsInList, kMostListed);
    for (DWORD i = 0; i < listed; ++i)
        left.processes.push_back(process_name(static_cast<DWORD>(ids->ProcessIdList[i])));
    for (DWORD i = listed; i < ids->NumberOfAssignedProcesses; ++i)
        left.processes.emplace_back("a process");
    return left;
}

LONG WINAPI end_by_exception(EXCEPTION_POINTERS *exception)
{
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_CONTINUE_SEARCH;
}

BOOL WINAPI on_stop(DWORD)
{
    InterlockedExchange(&stop_requested, 1);
    return TRUE;
}

} // namespace

struct Child::State {
    HANDLE mapping = nullptr;
    Board *board = nullptr;
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE err = INVALID_HANDLE_VALUE;
    HANDLE job = nullptr;
    HANDLE process = nullptr;
    bool reaped = false;
};

Child::Child() : state_(new State) {}

Child::~Child()
{
    end_group();
    if (state_->board != nullptr)
        UnmapViewOfFile(state_->board);
    for (HANDLE handle : {state_->mapping, state_->job})
        if (handle != nullptr)
            CloseHandle(handle);
    for (HANDLE file : {state_->out, state_->err})
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
}

bool Child::prepare(std::string &problem)
{
    State &state = *state_;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Memory of the paging file, committed as it is made: a full disk
    // refuses it here, never at its first use.
    state.mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0,
                                       sizeof(Board), nullptr);
    void *memory = state.mapping == nullptr
                       ? nullptr
                       : MapViewOfFile(state.mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Board));
    if (memory == nullptr) {
        problem = system_error("cannot make the board of a case");
        return false;
    }
    state.board = new (memory) Board{};
    state.out = output_file(inherited);
    state.err = output_file(inherited);
    state.job = CreateJobObjectW(nullptr, nullptr);
    if (state.out == INVALID_HANDLE_VALUE || state.err == INVALID_HANDLE_VALUE ||
        state.job == nullptr) {
        problem = system_error("cannot make the files of a case's output");
        return false;
    }
    // Whatever the child starts is in its job, and ends with it, even when
    // the parent itself is ended.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(state.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return true;
}

bool Child::start(const std::vector<std::string> &args, std::string &problem)
{
    State &state = *state_;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

    std::wstring command = quoted_argument(own_program);
    for (const std::string &arg : args) {
        std::wstring word;
        if (!common::wide::from_utf8(arg.c_str(), word)) {
            problem = "cannot pass it " + common::quoted(arg) + ": " + std::strerror(errno);
            return false;
        }
        command += L" " + quoted_argument(word);
    }
    const std::string board_option = kBoardOption; // ASCII, as each of its bytes widens
    command += L" " + std::wstring(board_option.begin(), board_option.end()) + L" " +
               std::to_wstring(reinterpret_cast<std::uintptr_t>(state.mapping));
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = input;
    start.hStdOutput = state.out;
    start.hStdError = state.err;
    PROCESS_INFORMATION child{};
    std::fflush(stdout);
    std::fflush(stderr);
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED, nullptr, nullptr, &start, &child);
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    if (!started) {
        problem = system_error("cannot start a process of tqcheck");
        return false;
    }
    AssignProcessToJobObject(state.job, child.hProcess);
    ResumeThread(child.hThread);
    CloseHandle(child.hThread);
    state.process = child.hProcess;
    return true;
}

const Board &Child::board() const
{
    return *state_->board;
}

bool Child::ended(Ended &how)
{
    State &state = *state_;
    if (state.process == nullptr || state.reaped)
        return state.reaped;
    if (WaitForSingleObject(state.process, 0) != WAIT_OBJECT_0)
        return false;
    state.reaped = true;
    DWORD status = 0;
    GetExitCodeProcess(state.process, &status);
    how.crashed = (status & 0xF0000000U) == 0xC0000000U;
    how.status = static_cast<int>(status);
    how.how = how.crashed ? exception_name(status) : "";
    return true;
}

Leftovers Child::end_group()
{
    State &state = *state_;
    if (state.process == nullptr)
        return {};
    if (!state.reaped) {
        TerminateProcess(state.process, 1);
        WaitForSingleObject(state.process, INFINITE);
        state.reaped = true;
    }
    Leftovers left = processes_in(state.job);
    TerminateJobObject(state.job, 1);
    CloseHandle(state.process);
    state.process = nullptr;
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

bool remember_own_program(const char *, std::string &problem)
{
    std::vector<wchar_t> name(MAX_PATH);
    DWORD size = 0;
    while ((size = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()))) ==
           name.size())
        name.resize(name.size() * 2);
    if (size == 0) {
        problem = system_error("cannot find its own program file");
        return false;
    }
    own_program.assign(name.data(), size);
    return true;
}

bool start_through(const std::string &, std::string &problem)
{
    // Windows starts a program of any machine it runs, emulated or not.
    problem = "Windows starts tqcheck's own processes itself, with no emulator";
    return false;
}

std::vector<std::string> command_line(int argc, char **argv)
{
    // The wide command line: the ANSI argv loses what its code page lacks.
    int count = 0;
    wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr)
        return {argv, argv + argc};
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(common::wide::to_utf8(words[i], std::wcslen(words[i])));
    LocalFree(words);
    return out;
}

void mark_children()
{
    SetEnvironmentVariableA(kChildMark, "1");
}

void watch_interruptions()
{
    SetConsoleCtrlHandler(on_stop, TRUE);
}

bool interrupted()
{
    return InterlockedCompareExchange(&stop_requested, 0, 0) != 0;
}

void end_as_interrupted()
{
    // As a console program that Ctrl-C ends.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

void nap(double seconds)
{
    Sleep(static_cast<DWORD>(seconds * 1000) + 1);
}

Board *open_board(const std::string &handle)
{
    // An unhandled exception ends the child at once, with the exception's
    // code as its status: no dialog box waiting for a click, and no
    // debugger started to write its trace into the library's output.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(end_by_exception);
    char *end = nullptr;
    const unsigned long long number = std::strtoull(handle.c_str(), &end, 10);
    if (handle.empty() || *end != '\0')
        return nullptr;
    HANDLE mapping = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
    void *memory = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Board));
    return static_cast<Board *>(memory);
}

bool is_terminal(std::FILE *stream)
{
    return _isatty(_fileno(stream)) != 0;
}

bool read_whole_file(const std::string &path, std::string &bytes)
{
    std::wstring wide_path;
    if (!common::wide::from_utf8(path.c_str(), wide_path))
        return false;
    std::FILE *file = _wfopen(wide_path.c_str(), L"rb");
    if (file == nullptr)
        return false;
    bytes.clear();
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, got);
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    return read;
}

std::string platform_name()
{
#if defined(_M_ARM64) || defined(__aarch64__)
    return "windows-arm64";
#elif defined(_WIN64)
    return "windows-x86_64";
#else
    return "windows-x86";
#endif
}

const char *clock_name()
{
    return "QueryPerformanceCounter";
}

} // namespace tqcheck

// Runs the program under test as a separate process, with a pinned
// environment, in a scratch folder of its own.
//
// The program comes from the test settings, TQ_TEST_PROGRAM (its absolute
// path) unless the invocation names a copy of it, TQ_TEST_LAUNCHER (blank-separated words run
// before it, such as "wine") and TQ_TEST_NEWLINE ("crlf" where the platform's text mode writes
// "\r\n" for each "\n").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tqtest {

// Where the program's standard output goes: to the folder's file "stdout",
// nowhere (closed), to /dev/full, to /dev/null, or to a pipe whose reader
// has gone before the start (Widowed).
enum class Stdout { Captured, Closed, Full, Discarded, Widowed };

struct Invocation {
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> args;
    Stdout stdout_to = Stdout::Captured;
    std::string program{}; // a copy of the program to run instead of TQ_TEST_PROGRAM's
    std::string input{};   // what it reads on standard input; none (/dev/null) when empty
    // Standard output and error go after what the folder's files "stdout"
    // and "stderr" already hold, instead of replacing it.
    bool after_earlier_output = false;
    // The program is the host's own (a shell, a command), started without
    // TQ_TEST_LAUNCHER; it starts the program under test with launcher().
    bool on_host = false;
};

// The words run before the program under test (TQ_TEST_LAUNCHER), for a
// host program that starts it.
std::vector<std::string> launcher();

// `text` with every carriage return taken out, as a Windows program's line
// ends read on Linux.
std::string without_cr(const std::string &text);

struct Outcome {
    std::string out;
    std::string err;
    int status; // exit status, or 128 + N when killed by signal N
};

// A fresh empty folder, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    [[nodiscard]] const std::string &path() const { return path_; }
    [[nodiscard]] std::string read(std::string_view name) const;

private:
    std::string path_;
};

// Runs the program in `dir` and returns what it wrote and its exit status.
Outcome run_program(const Invocation &invocation, const ScratchDir &dir);

// The test setting `name` from the environment; empty when unset.
std::string setting(const char *name);

// The program started in `dir` and left running, for a test that watches
// it and ends it itself; one still running at the end is killed.
class Started {
public:
    Started(const Invocation &invocation, const ScratchDir &dir);
    ~Started();
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;
    // Sends `signal` to the program, then waits for it to end.
    Outcome end(int signal);
    // Waits for the program to end.
    Outcome wait();

private:
    int pid_;
    const ScratchDir &dir_;
};

// `text` with each "\n" turned into the newline the program's standard
// streams write on this platform.
std::string as_written(std::string_view text);

// `text` with each {ENOENT}, {EISDIR}, {ENOSPC}, {EFBIG}, {EIO}, {EPIPE}
// and {EMFILE} replaced by what this C library says for that error
// (strerror): each C library words its messages its own way.
std::string libc_says(std::string text);

// Whether this C library unloads a library at its last dlclose, as glibc
// does and musl never does: tried on a copy of `library` (of C, which
// nothing else holds), for a test whose check of what is left loaded
// relies on it.
bool dlclose_unloads(const std::string &library);

} // namespace tqtest

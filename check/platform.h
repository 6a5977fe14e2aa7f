// What tqcheck does differently on each platform: start a process of
// tqcheck itself with a board (board.h) of its own, its library's standard
// output and error captured apart; find whether it has ended; end it and
// every process its library started, whatever group or session those made
// (a job on Windows); the parent's own interruption; the terminal and the
// clock's name. One file per platform: platform_posix.cpp and
// platform_windows.cpp.
#pragma once

#include "board.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tqcheck {

// How a process ended: by itself (status), by a signal or exception (`how`
// names it).
struct Ended {
    bool crashed = false;
    int status = 0;
    std::string how;
};

// What a process of tqcheck left running when it ended, which tqcheck
// then ended: each by its name and process id, and why they could not all
// be found, if they could not.
struct Leftovers {
    std::vector<std::string> processes;
    std::string problem;
};

// A process of tqcheck started with `args` and a board.
class Child {
public:
    Child();
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Makes what it needs before it starts: its board, with its memory
    // there before it is used, and the files of its output. False, with
    // `problem` naming what failed, when tqcheck cannot: no case can run.
    bool prepare(std::string &problem);
    // Starts it; false, with `problem` naming what failed, when it cannot.
    bool start(const std::vector<std::string> &args, std::string &problem);
    [[nodiscard]] const Board &board() const;
    // Whether it has ended, and how, without waiting.
    bool ended(Ended &how);
    // Ends it and every process its library started and left running.
    Leftovers end_group();
    // What its library wrote to standard output and standard error, in bytes.
    [[nodiscard]] std::uint64_t wrote_out() const;
    [[nodiscard]] std::uint64_t wrote_err() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The parent's side: it remembers its own program file at its start (the
// processes it starts are of that file), and watches for its own
// interruption.
bool remember_own_program(const char *argv0, std::string &problem);
// Where this host runs tqcheck's program only through an emulator (qemu-user
// with no binfmt_misc entry for it), `program` starts each of its processes:
// the program's path, or its name, found on PATH. False, with `problem`
// naming why, when it cannot be run.
bool start_through(const std::string &program, std::string &problem);
// The arguments, as UTF-8 on Windows whatever the code page.
std::vector<std::string> command_line(int argc, char **argv);
void watch_interruptions();
// Whether the parent was told to stop; then end_as_interrupted() ends it as
// the signal would have, once its case's group is ended.
bool interrupted();
[[noreturn]] void end_as_interrupted();

// Waits about `seconds`, woken early by an interruption.
void nap(double seconds);

// The child's side: maps the board that the argument `handle` names; null
// when it cannot. An exception or fault then ends it at once, with no
// dialog box.
Board *open_board(const std::string &handle);

bool is_terminal(std::FILE *stream);

// The bytes of the file at `path`, read whole; false when it cannot be read.
bool read_whole_file(const std::string &path, std::string &bytes);

// The system and machine, as a kept report names them.
std::string platform_name();

// The clock that figures.h's Clock reads, by its system name.
const char *clock_name();

// The hidden option that hands a child its board.
inline constexpr const char *kBoardOption = "--case-board";

// The mark in the environment of every process that tqcheck starts: such a
// process never starts processes of its own, whatever its arguments say, so
// that a child that lost its board cannot start children without end.
inline constexpr const char *kChildMark = "TQCHECK_CASE_CHILD";
// Sets the mark in this process's environment, which its children inherit.
void mark_children();

} // namespace tqcheck

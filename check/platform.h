// What tqcheck does differently on each platform: start a case in a process
// of its own within a time bound, the child's side of its report, the
// terminal and the clock's name. One file per platform: platform_posix.cpp
// and platform_windows.cpp.
#pragma once

#include "spy/loader.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace tqcheck {

struct Setup {
    tqspy::KeyCalls calls{};
    // The key library's file, as loaded.
    std::string library;
    unsigned long reads = 0;
    // The longest a call may take before its case is ended as hung.
    double timeout = 0;
};

// How a child ended: by itself (status), by a signal or exception (`how`
// names it), or ended by the parent when a call did not return in time.
enum class Ending { exited, crashed, hung, not_started };

struct ChildRun {
    Ending ending = Ending::not_started;
    int status = 0;
    std::string how;
    // What the child said, line by line.
    std::vector<std::string> lines;
};

// Runs case `index` of the table in a new process, on `setup`, and collects
// what it says until it ends or stays silent longer than the timeout.
ChildRun run_child(const Setup &setup, std::size_t index);

// The child's side, in a new process of tqcheck started for one case: an
// exception ends it at once, with no dialog box.
void become_child();

// The child's side: one line of its report to the parent.
void say(const std::string &line);

bool is_terminal(std::FILE *stream);

// The clock that figures.h's Clock reads, by its system name.
const char *clock_name();

} // namespace tqcheck

// tqcheck's command line.
#pragma once

#include <string>

namespace tqcheck {

inline constexpr const char *kUsage =
    "usage: tqcheck [--library FILE] [--reads N] [--timeout SECONDS] [--tap] [--json FILE]\n"
    "               [--compare OLD.json] [--emulator PROGRAM]";

inline constexpr unsigned long kMostReads = 10000000;
// The bound of one call, counted in milliseconds.
inline constexpr double kShortestTimeout = 0.001;
inline constexpr double kLongestTimeout = 86400;

struct Options {
    std::string library; // empty: the one the system's loader picks
    unsigned long reads = 1000;
    double timeout = 10;
    // As it was given, for a message.
    std::string timeout_text = "10";
    bool tap = false;
    // Where the run is kept as JSON, and the kept run it is compared with.
    std::string json;
    std::string compare;
    // The program that starts each of tqcheck's own processes, where this
    // host runs tqcheck's program only through it.
    std::string emulator;
    bool help = false;
    // A process of tqcheck that the parent started, with its board: the
    // first one loads the library, each other runs the case of its index
    // in the table (-1 for the first, and in the parent).
    std::string board;
    long child_case = -1;
};

// Reads the arguments into `options`; on a usage error, `problem` names it.
bool parse_options(int argc, char **argv, Options &options, std::string &problem);

// The hidden options that make a process of tqcheck the child of one case:
// its case, and its board (platform.h).
inline constexpr const char *kChildOption = "--case-child";

} // namespace tqcheck

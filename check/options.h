// tqcheck's command line.
#pragma once

#include <cstdint>
#include <string>

namespace tqcheck {

inline constexpr const char *kUsage =
    "usage: tqcheck [--library FILE] [--reads N] [--timeout SECONDS] [--tap] [--json FILE]\n"
    "               [--compare OLD.json] [--emulator PROGRAM] [--junit FILE]\n"
    "               [--explore N [--seed S] [--explore-out FILE]] [--sequence FILE]";

inline constexpr unsigned long kMostReads = 10000000;
// The bound of one call, counted in milliseconds.
inline constexpr double kShortestTimeout = 0.001;
inline constexpr double kLongestTimeout = 86400;
inline constexpr unsigned long kMostSequences = 1000000;

struct Options {
    std::string library; // empty: the one the system's loader picks
    unsigned long reads = 1000;
    double timeout = 10;
    // As it was given, for a message.
    std::string timeout_text = "10";
    bool tap = false;
    // Where the run is kept as JSON, the kept run it is compared with, and
    // where the run is written as JUnit XML.
    std::string json;
    std::string compare;
    std::string junit;
    // The program that starts each of tqcheck's own processes, where this
    // host runs tqcheck's program only through it.
    std::string emulator;
    bool help = false;
    // The explorer: how many sequences (0: none), from which seed (drawn
    // unless given), and the file to keep the shortest breaking one in.
    unsigned long explore = 0;
    bool seeded = false;
    std::uint64_t seed = 0;
    std::string explore_out;
    // A sequence file to run alone, instead of the cases.
    std::string sequence;
    // A process of tqcheck that the parent started, with its board: the
    // first one loads the library, each other runs the case of its index
    // in the table (-1 for the first, and in the parent).
    std::string board;
    long child_case = -1;
    // Or the sequence, in its short form (sequence_file.h), that it runs.
    std::string child_sequence;
};

// Reads the arguments into `options`; on a usage error, `problem` names it.
bool parse_options(int argc, char **argv, Options &options, std::string &problem);

// The hidden options that make a process of tqcheck the child of one case:
// its case, and its board (platform.h).
inline constexpr const char *kChildOption = "--case-child";
inline constexpr const char *kSequenceChildOption = "--sequence-child";

} // namespace tqcheck

// The board: the memory that a case's process shares with the parent, which
// it is handed as a descriptor (a handle on Windows) of its own. The child
// writes its report on it line by line and marks each step of the library
// (loading, each call, unloading) as it starts and ends; the parent reads
// both as it goes. Nothing the library does to its descriptors, standard
// output or signals reaches it.
//
// The report's lines:
//   load                before the library is loaded
//   loaded NS           loaded, in NS nanoseconds; library PATH names it
//   problem TEXT        it could not be loaded or used
//   call K NAME         before the case's K-th call, NAME
//   changed TEXT        a failed read changed *serial, as TEXT says
//   verdict WORD        holds, breaks or not-seen
//   seen TEXT           what was seen
//   unload              before the library is unloaded (the process ends)
// and the figures' lines (figures.h) when the case holds the timed calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tqcheck {

inline constexpr std::size_t kBoardBytes = 65536;

struct Board {
    // Odd while the child is in a step of the library; each step adds 2.
    std::atomic<std::uint32_t> step;
    // The bytes of `text` written so far, each line whole.
    std::atomic<std::uint32_t> length;
    // The reads done of a run of reads, and its count.
    std::atomic<std::uint32_t> reads_done;
    std::atomic<std::uint32_t> reads_total;
    char text[kBoardBytes - 4 * sizeof(std::atomic<std::uint32_t>)];
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the board is shared between processes: its counters take no lock");

// The child's side: the board it was handed (platform.h maps it).
void use_board(Board *board);

// One line of the report; a report too long for the board loses the lines
// past its end.
void say(const std::string &line);

// Marks the start and the end of a step of the library.
void step_starts();
void step_ends();

// How far a run of reads has gone.
void reads_so_far(unsigned long done, unsigned long total);

// The parent's side: the lines written since `taken` bytes.
void take_lines(const Board &board, std::uint32_t &taken, std::vector<std::string> &lines);

} // namespace tqcheck

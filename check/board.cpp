/*
 * Passes one process's report and progress to another through shared memory, without locks. The
 * writer calls use_board first, as its other calls go straight through the_board; take_lines polls
 * from the other end. A release store of length after the bytes, met by an acquire load, keeps
 * half-written lines out of sight.
 */
#include "board.h"

#include <algorithm>
#include <cstring>

namespace tqcheck {
namespace {

Board *the_board = nullptr;

std::uint32_t saturated(unsigned long value)
{
    // Clamps rather than wraps: 4294967296 becomes 4294967295, not 0.
    return static_cast<std::uint32_t>(std::min<unsigned long>(value, UINT32_MAX));
}

} // namespace

void use_board(Board *board)
{
    the_board = board;
}

void say(const std::string &line)
{
    const std::uint32_t at = the_board->length.load(std::memory_order_relaxed);
    // The 1 is for the newline. A line that does not fit is dropped whole and length stays put.
    if (line.size() + 1 > sizeof the_board->text - at)
        return;
    std::memcpy(the_board->text + at, line.data(), line.size());
    the_board->text[at + line.size()] = '\n';
    the_board->length.store(at + static_cast<std::uint32_t>(line.size()) + 1,
                            std::memory_order_release);
}

void step_starts()
{
    the_board->step.store(the_board->step.load(std::memory_order_relaxed) + 1,
                          std::memory_order_release);
}

void step_ends()
{
    step_starts();
}

void reads_so_far(unsigned long done, unsigned long total)
{
    the_board->reads_total.store(saturated(total), std::memory_order_relaxed);
    the_board->reads_done.store(saturated(done), std::memory_order_relaxed);
}

void take_lines(const Board &board, std::uint32_t &taken, std::vector<std::string> &lines)
{
    // Capped because the other process can store any value here.
    const std::uint32_t length =
        std::min<std::uint32_t>(board.length.load(std::memory_order_acquire), sizeof board.text);
    while (taken < length) {
        const char *start = board.text + taken;
        const char *end = static_cast<const char *>(std::memchr(start, '\n', length - taken));
        if (end == nullptr)
            return;
        lines.emplace_back(start, end);
        if (!lines.back().empty() && lines.back().back() == '\r')
            lines.back().pop_back();
        taken += static_cast<std::uint32_t>(end - start) + 1;
    }
}

} // namespace tqcheck

#include "watch.h"

#include "board.h"
#include "figures.h"
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

namespace tqcheck {
namespace {

constexpr auto kProgressAfter = std::chrono::seconds(1);
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
// The first look comes this soon and each wait doubles up to the tick, so
// that a short process costs little more than its own time.
constexpr double kFirstNap = 0.00005;

void show_progress(const Board &board)
{
    const std::uint32_t total = board.reads_total.load(std::memory_order_relaxed);
    std::fprintf(stderr, "\rtqcheck: read %lu of %lu",
                 static_cast<unsigned long>(board.reads_done.load(std::memory_order_relaxed)),
                 static_cast<unsigned long>(total));
    std::fflush(stderr);
}

void clear_progress()
{
    std::fprintf(stderr, "\r%50s\r", "");
    std::fflush(stderr);
}

} // namespace

ChildRun run_child(const Setup &setup, const std::vector<std::string> &args)
{
    ChildRun run;
    Child child;
    if (!child.prepare(run.how)) {
        run.ending = Ending::unprepared;
        return run;
    }
    if (!child.start(args, run.how))
        return run;
    const Board &board = child.board();
    // The parent looks at the board a few times within each bound: a step
    // is timed from the first look that finds it begun.
    const double tick = std::clamp(setup.timeout / 8, 0.0005, 0.01);
    double wait = std::min(kFirstNap, tick);
    const auto bound = std::chrono::duration<double>(setup.timeout);
    const auto own_bound = std::chrono::duration<double>(std::max(setup.timeout, kOwnBound));
    const Clock::time_point began = Clock::now();
    Clock::time_point since = began;
    Clock::time_point shown = began;
    Clock::time_point reads_began = began;
    bool reads_seen = false;
    bool progress_shown = false;
    std::uint32_t taken = 0;
    std::uint32_t step = 0;
    Ended ended;
    for (;;) {
        take_lines(board, taken, run.lines);
        const bool over = child.ended(ended);
        const Clock::time_point now = Clock::now();
        const std::uint32_t at = board.step.load(std::memory_order_acquire);
        if ((step & 1U) != 0 && (at != step || over))
            run.longest_step =
                std::max(run.longest_step, std::chrono::duration<double>(now - since).count());
        if (over) {
            take_lines(board, taken, run.lines);
            run.ending = ended.crashed ? Ending::crashed : Ending::exited;
            run.status = ended.status;
            run.how = ended.how;
            break;
        }
        if (interrupted()) {
            child.end_group();
            if (progress_shown)
                clear_progress();
            end_as_interrupted();
        }
        if (at != step) {
            step = at;
            since = now;
        } else if (now - since > ((step & 1U) != 0 ? bound : own_bound)) {
            run.ending = Ending::hung;
            break;
        }
        // Progress once the reads have gone on a second, counted from when
        // the parent first saw them begun.
        if (!reads_seen && board.reads_total.load(std::memory_order_relaxed) != 0) {
            reads_seen = true;
            reads_began = now;
        }
        if (setup.progress && reads_seen && now - reads_began >= kProgressAfter &&
            now - shown >= kProgressEvery) {
            shown = now;
            show_progress(board);
            progress_shown = true;
        }
        nap(wait);
        wait = std::min(wait * 2, tick);
    }
    if (progress_shown)
        clear_progress();
    run.left = child.end_group();
    run.wrote_out = child.wrote_out();
    run.wrote_err = child.wrote_err();
    return run;
}

} // namespace tqcheck

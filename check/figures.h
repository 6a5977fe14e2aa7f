// The times of the calls of one case, as the child measures them and the
// parent shows them.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tqcheck {

// steady_clock is CLOCK_MONOTONIC on Linux and QueryPerformanceCounter on
// Windows; clock_name() says which.
using Clock = std::chrono::steady_clock;

std::int64_t nanoseconds(Clock::duration span);

// The least step the clock is seen to take between two readings, in ns:
// its resolution as a caller meets it, reading it included.
std::int64_t clock_resolution();

struct CallTime {
    std::string call;
    std::int64_t ns = 0;
};

struct ReadFigures {
    unsigned long reads = 0;
    // Reads per sample: a read shorter than the clock can time is timed in
    // batches, each sample being a batch's time over its reads.
    unsigned long batch = 1;
    std::int64_t least = 0, median = 0, p99 = 0, most = 0;
    // The samples by powers of two: bucket k holds the samples from 2^k ns
    // up to 2^(k+1) ns (bucket 0 from 0 ns).
    std::vector<unsigned long> buckets;
};

struct Figures {
    std::int64_t resolution = 0;
    std::vector<CallTime> calls;
    ReadFigures reads;
};

// The least, median, 99th percentile and most of `samples`, one at least,
// and their buckets.
ReadFigures summarise(std::vector<std::int64_t> samples, unsigned long reads, unsigned long batch);

// The figures as lines of the child's report, and read back from one.
std::vector<std::string> report_lines(const Figures &figures);
bool read_report_line(const std::string &line, Figures &figures);

// The figures for a person: with `histogram`, the reads' latencies as bars.
// With `tap`, each line is a TAP comment.
void print_figures(std::FILE *out, const Figures &figures, const char *clock, bool histogram,
                   bool tap);

} // namespace tqcheck

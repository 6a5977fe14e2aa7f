/*
 * Turns raw timings into figures, carries them as text from the process that measured them to the
 * one that shows them, and prints them. summarise reduces the samples to four order statistics and
 * a histogram by powers of two; report_lines writes one line for each fact and read_report_line
 * adds one such line to a Figures, so the two must agree on words and order. print_figures works
 * from the rebuilt figures alone.
 */
#include "figures.h"

#include <algorithm>
#include <iterator>
#include <sstream>

namespace tqcheck {

std::int64_t nanoseconds(Clock::duration span)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
}

std::int64_t clock_resolution()
{
    // Zero stands for no step measured yet.
    std::int64_t least = 0;
    for (int i = 0; i < 200; ++i) {
        const Clock::time_point start = Clock::now();
        Clock::time_point now = start;
        // Spins until the reading changes, so the span is one visible tick of the clock or the
        // cost of reading it, whichever is larger. The least of 200 rounds discards those that an
        // interruption stretched.
        while (now == start)
            now = Clock::now();
        const std::int64_t step = nanoseconds(now - start);
        if (least == 0 || step < least)
            least = step;
    }
    return least;
}

ReadFigures summarise(std::vector<std::int64_t> samples, unsigned long reads, unsigned long batch)
{
    ReadFigures figures;
    figures.reads = reads;
    figures.batch = batch;
    std::sort(samples.begin(), samples.end());
    // Needs one sample at least, or this would wrap round. Percentiles are samples picked by
    // index, rounded down: for 100 samples last is 99, the median is samples[49] and p99 is
    // samples[98].
    const std::size_t last = samples.size() - 1;
    figures.least = samples.front();
    figures.median = samples[last / 2];
    figures.p99 = samples[last * 99 / 100];
    figures.most = samples.back();
    for (const std::int64_t sample : samples) {
        // Finds the k whose range holds the sample: for 5, the bounds 2 and 4 are passed and 8 is
        // not, so it goes in bucket 2, from 4 up to 8. Both 0 and 1 land in bucket 0.
        std::size_t bucket = 0;
        while ((std::int64_t{2} << bucket) <= sample)
            ++bucket;
        if (figures.buckets.size() <= bucket)
            figures.buckets.resize(bucket + 1);
        ++figures.buckets[bucket];
    }
    return figures;
}

std::vector<std::string> report_lines(const Figures &figures)
{
    std::vector<std::string> lines;
    lines.push_back("resolution " + std::to_string(figures.resolution));
    std::transform(
        figures.calls.begin(), figures.calls.end(), std::back_inserter(lines),
        [](const CallTime &time) { return "time " + time.call + " " + std::to_string(time.ns); });
    const ReadFigures &reads = figures.reads;
    std::ostringstream line;
    // The six fixed numbers come first because the count of buckets varies; the reader takes what
    // follows them as buckets.
    line << "reads " << reads.reads << ' ' << reads.batch << ' ' << reads.least << ' '
         << reads.median << ' ' << reads.p99 << ' ' << reads.most;
    for (const unsigned long count : reads.buckets)
        line << ' ' << count;
    lines.push_back(line.str());
    return lines;
}

bool read_report_line(const std::string &line, Figures &figures)
{
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "resolution")
        return static_cast<bool>(words >> figures.resolution);
    if (word == "time") {
        CallTime time;
        // Words are split at blanks, so a call's name must hold none.
        words >> time.call >> time.ns;
        figures.calls.push_back(time);
        return static_cast<bool>(words);
    }
    if (word != "reads")
        return false;
    ReadFigures &reads = figures.reads;
    words >> reads.reads >> reads.batch >> reads.least >> reads.median >> reads.p99 >> reads.most;
    unsigned long count = 0;
    while (words >> count)
        reads.buckets.push_back(count);
    return true;
}

namespace {

// A time in ns; the resolution shown above it says how far to trust it.
std::string shown(std::int64_t ns)
{
    return "ns=" + std::to_string(ns);
}

void print_histogram(std::FILE *out, const ReadFigures &reads, const char *lead)
{
    constexpr unsigned long kWidth = 50;
    const unsigned long most = *std::max_element(reads.buckets.begin(), reads.buckets.end());
    std::size_t first = 0;
    // Skips the empty buckets below the fastest sample. It stops because summarise makes a bucket
    // only to count a sample in it.
    while (reads.buckets[first] == 0)
        ++first;
    for (std::size_t bucket = first; bucket < reads.buckets.size(); ++bucket) {
        const unsigned long count = reads.buckets[bucket];
        const std::int64_t low = bucket == 0 ? 0 : std::int64_t{1} << bucket;
        // Bars are scaled to the fullest bucket: with most at 1000, a count of 500 gets 25 marks.
        // A count of 1 would round down to none, so it is raised to one mark and stays visible.
        const unsigned long bar = count == 0 ? 0 : std::max(1UL, count * kWidth / most);
        std::fprintf(out, "%s%10lld ns %-*s %lu\n", lead, static_cast<long long>(low),
                     static_cast<int>(kWidth), std::string(bar, '#').c_str(), count);
    }
}

} // namespace

void print_figures(std::FILE *out, const Figures &figures, const char *clock, bool histogram,
                   bool tap)
{
    const char *lead = tap ? "# " : "";
    std::fprintf(out, "%stimes by %s, resolution ns=%lld:\n", lead, clock,
                 static_cast<long long>(figures.resolution));
    for (const CallTime &time : figures.calls)
        std::fprintf(out, "%s  %-18s %s\n", lead, time.call.c_str(), shown(time.ns).c_str());
    const ReadFigures &reads = figures.reads;
    // Without reads there are no samples, and the histogram needs at least one bucket.
    if (reads.reads == 0)
        return;
    const std::string timed =
        reads.batch == 1 ? "each timed alone" : "in batches of " + std::to_string(reads.batch);
    std::fprintf(out, "%s  tq_get_serial over %lu reads, %s:\n", lead, reads.reads, timed.c_str());
    std::fprintf(out, "%s    least %s, median %s, 99th percentile %s, most %s\n", lead,
                 shown(reads.least).c_str(), shown(reads.median).c_str(), shown(reads.p99).c_str(),
                 shown(reads.most).c_str());
    if (histogram)
        print_histogram(out, reads, lead);
}

} // namespace tqcheck

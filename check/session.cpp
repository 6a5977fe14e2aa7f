#include "session.h"

#include "board.h"
#include "cases.h"
#include "figures.h"
#include "key_call.h"
#include "tqcore/tqcore.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace tqcheck {
namespace {

// The reads timed alone before the batch size is chosen, and the least
// time of a timed batch, in the clock's resolutions: below it, a call is
// too short for the clock and reads are timed in batches.
constexpr unsigned long kFirstAlone = 16;
constexpr std::int64_t kResolutionsPerSample = 100;
constexpr unsigned long kLargestBatch = 4096;
constexpr unsigned long kLeastSamples = 100;

// What a run of reads gave.
struct Tally {
    unsigned long succeeded = 0;
    unsigned long failed = 0;
    // The first read that gave another serial, and the first failed read
    // that changed *serial (1-based; 0 for none), with what each gave.
    unsigned long other_at = 0;
    std::uint32_t other = 0;
    unsigned long changed_at = 0;
    std::uint32_t changed = 0;
    // What the last successful read gave, what the first gave, and each
    // read that gave another serial than the first.
    std::uint32_t last = 0;
    std::uint32_t first = 0;
    std::vector<std::uint32_t> others;
};

// How many different serials the reads of `tally` gave.
std::size_t serials_given(const Tally &tally)
{
    if (tally.succeeded == 0)
        return 0;
    const std::set<std::uint32_t> others(tally.others.begin(), tally.others.end());
    return 1 + others.size();
}

// A call as the log of what was seen names it, in the order of Call.
const char *short_name(Call call)
{
    constexpr const char *kShortNames[] = {"init", "open", "read", "close", "release"};
    return kShortNames[static_cast<int>(call)];
}

class Session {
public:
    Session(const tqspy::KeyCalls &calls, unsigned long reads)
        : calls_(calls), reads_(reads), resolution_(clock_resolution())
    {
        figures_.resolution = resolution_;
    }

    // Runs the steps up to the first that misses, and says the verdict.
    void run(const Case &one_case)
    {
        for (const Step &step : one_case.steps) {
            ++call_;
            say("call " + std::to_string(call_) + " " + call_name(step.call));
            if (!take(step))
                break;
        }
        say(std::string("verdict ") + verdict_);
        say("seen " + (reason_.empty() ? log_ : reason_ + "; calls: " + log_));
        if (!figures_.calls.empty())
            for (const std::string &line : report_lines(figures_))
                say(line);
    }

private:
    void note(const std::string &text) { log_ += log_.empty() ? text : ", " + text; }

    // The case stops on `step`: its clause breaks or is not seen.
    bool missed(const Step &step, const std::string &why)
    {
        verdict_ = step.miss == Miss::breaks ? "breaks" : "not-seen";
        reason_ =
            std::string(call_name(step.call)) + " (call " + std::to_string(call_) + ") " + why;
        return false;
    }

    bool take(const Step &step)
    {
        if (step.call == Call::read)
            return read(step);
        const Clock::time_point start = Clock::now();
        step_starts();
        const int result = call_key(calls_, step.call, keys_, step.handle);
        step_ends();
        const std::int64_t took = nanoseconds(Clock::now() - start);
        if (step.timed)
            figures_.calls.push_back({call_name(step.call), took});
        const std::string gave =
            step.call == Call::open ? (result != 0 ? "a handle" : "NULL") : std::to_string(result);
        note(std::string(short_name(step.call)) + " " +
             (step.call == Call::open && result != 0 ? "key" : gave));
        return wanted(step, result != 0, "gave " + gave);
    }

    bool wanted(const Step &step, bool succeeded, const std::string &gave)
    {
        if (step.want == Want::success && !succeeded)
            return missed(step, gave);
        if (step.want == Want::failure && succeeded)
            return missed(step, gave + ", where it must fail");
        return true;
    }

    void read_once(const Step &step, TQ_KEY *key, unsigned long number, Tally &tally)
    {
        std::uint32_t value = kSerialCanary;
        step_starts();
        const int result =
            calls_.get_serial(key, step.index, step.flags, step.null_serial ? nullptr : &value);
        step_ends();
        if (result == 0) {
            ++tally.failed;
            if (value != kSerialCanary && tally.changed_at == 0) {
                tally.changed_at = number;
                tally.changed = value;
            }
            return;
        }
        if (tally.succeeded++ == 0)
            tally.first = value;
        else if (value != tally.first)
            tally.others.push_back(value);
        tally.last = value;
        if (!have_serial_) {
            have_serial_ = true;
            serial_ = value;
        } else if (value != serial_ && tally.other_at == 0) {
            tally.other_at = number;
            tally.other = value;
        }
    }

    // Reads `count` times; a read shorter than the clock can time is timed
    // in batches. The board shows how far it went.
    std::vector<std::int64_t> read_timed(const Step &step, TQ_KEY *key, unsigned long count,
                                         Tally &tally, unsigned long &batch)
    {
        std::vector<std::int64_t> alone;
        const unsigned long first = std::min(count, kFirstAlone);
        for (unsigned long i = 0; i < first; ++i) {
            const Clock::time_point start = Clock::now();
            read_once(step, key, i + 1, tally);
            alone.push_back(nanoseconds(Clock::now() - start));
        }
        std::vector<std::int64_t> sorted = alone;
        std::sort(sorted.begin(), sorted.end());
        // The median, of one read at least; a read the clock saw take no
        // time at all counts as 1 ns.
        const std::int64_t typical = std::max<std::int64_t>(sorted[sorted.size() / 2], 1);
        // Batches large enough for the clock, but never so large that the
        // reads give fewer than kLeastSamples samples.
        const unsigned long largest =
            std::min(kLargestBatch, std::max(1UL, (count - first) / kLeastSamples));
        batch = 1;
        while (typical * static_cast<std::int64_t>(batch) < kResolutionsPerSample * resolution_ &&
               batch * 2 <= largest)
            batch *= 2;
        std::vector<std::int64_t> samples = batch == 1 ? alone : std::vector<std::int64_t>{};
        reads_so_far(first, count);
        for (unsigned long done = first; done < count;) {
            const unsigned long size = std::min(batch, count - done);
            const Clock::time_point start = Clock::now();
            for (unsigned long i = 0; i < size; ++i)
                read_once(step, key, done + i + 1, tally);
            const Clock::time_point end = Clock::now();
            samples.push_back(nanoseconds(end - start) / static_cast<std::int64_t>(size));
            done += size;
            reads_so_far(done, count);
        }
        return samples;
    }

    bool read(const Step &step)
    {
        TQ_KEY *key = step.null_key ? nullptr : keys_[step.handle];
        const unsigned long count = step.reads == 0 ? reads_ : step.reads;
        Tally tally;
        unsigned long batch = 1;
        std::vector<std::int64_t> samples = read_timed(step, key, count, tally, batch);
        if (step.timed)
            figures_.reads = summarise(samples, count, batch);
        note_reads(step, count, tally);
        const std::string changed = "failed in read " + std::to_string(tally.changed_at) +
                                    " and changed *serial from " + std::to_string(kSerialCanary) +
                                    " to " + std::to_string(tally.changed);
        // Whatever the case, a failed read that changed *serial breaks the
        // clause that the failed-read case shows (report.h).
        if (tally.changed_at != 0)
            say("changed " + std::string(call_name(step.call)) + " (call " + std::to_string(call_) +
                ") " + changed);
        if (count == 1 && !wanted(step, tally.succeeded == 1, "gave 0"))
            return false;
        if ((step.checks & kKeepsSerial) != 0 && tally.changed_at != 0)
            return missed(step, changed);
        if ((step.checks & kSameSerial) != 0 && tally.other_at != 0)
            return missed(step, "gave " + std::to_string(tally.other) + " in read " +
                                    std::to_string(tally.other_at) + " after " +
                                    std::to_string(serial_));
        if ((step.checks & kSameSerial) != 0 && !have_serial_) {
            Step unseen = step;
            unseen.miss = Miss::not_seen;
            return missed(unseen, "failed every read: no serial to compare");
        }
        if ((step.checks & kSeesFailure) != 0 && tally.failed == 0) {
            Step unseen = step;
            unseen.miss = Miss::not_seen;
            return missed(unseen, "succeeded in every read: no failed read to see");
        }
        return true;
    }

    void note_reads(const Step &step, unsigned long count, const Tally &tally)
    {
        std::string text = short_name(Call::read);
        if (count == 1) {
            // A read into a null serial has no serial to show.
            const std::string serial =
                step.null_serial ? "" : " (" + std::to_string(tally.last) + ")";
            text += tally.succeeded == 1 ? " 1" + serial : " 0";
        } else {
            // A drifting serial: how many, and the first two.
            const std::size_t serials = serials_given(tally);
            const std::string gave = serials < 2 ? std::to_string(serial_)
                                                 : std::to_string(serials) + " serials, first " +
                                                       std::to_string(tally.first) + " then " +
                                                       std::to_string(tally.others.front());
            text += " x" + std::to_string(count) + ": " + std::to_string(tally.succeeded) +
                    " gave " + gave + ", " + std::to_string(tally.failed) + " failed";
        }
        note(text);
    }

    const tqspy::KeyCalls &calls_;
    unsigned long reads_;
    std::int64_t resolution_;
    Figures figures_;
    TQ_KEY *keys_[2] = {nullptr, nullptr};
    bool have_serial_ = false;
    std::uint32_t serial_ = 0;
    unsigned call_ = 0;
    const char *verdict_ = "holds";
    std::string reason_;
    std::string log_;
};

} // namespace

void run_case(const tqspy::KeyCalls &calls, const Case &one_case, unsigned long reads)
{
    Session session(calls, reads);
    session.run(one_case);
}

} // namespace tqcheck

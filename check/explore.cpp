#include "explore.h"

#include "board.h"
#include "cases.h"
#include "draw.h"
#include "figures.h"
#include "key_call.h"
#include "model.h"
#include "options.h"
#include "sequence_file.h"
#include "shrink.h"
#include "tqcore/tqcore.h"
#include "watch.h"

#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tqcheck {
namespace {

void say_gave(std::size_t number, const std::string &gave)
{
    say("did " + std::to_string(number) + " " + gave);
}

// Makes one defined call, and what it gave in words.
Result make_call(const tqspy::KeyCalls &calls, const Action &action, TQ_KEY *(&keys)[2],
                 std::string &gave)
{
    Result result;
    std::uint32_t serial = kSerialCanary;
    step_starts();
    const int value = action.call == Call::read
                          ? calls.get_serial(keys[action.handle], 0, 0, &serial)
                          : call_key(calls, action.call, keys, action.handle);
    step_ends();
    result.succeeded = value != 0;
    result.serial = serial;
    result.changed = serial != kSerialCanary;
    if (action.call == Call::open)
        gave = result.succeeded ? "key " + std::to_string(action.handle + 1) : "NULL";
    else
        gave = std::to_string(value);
    if (action.call == Call::read && result.succeeded)
        gave += " serial=" + std::to_string(serial);
    else if (action.call == Call::read && result.changed)
        gave += ", and *serial changed from " + std::to_string(kSerialCanary) + " to " +
                std::to_string(serial);
    return result;
}

bool starts_with(const std::string &line, const char *word, std::string &rest)
{
    const std::size_t length = std::char_traits<char>::length(word);
    if (line.compare(0, length, word) != 0)
        return false;
    rest = line.substr(length);
    return true;
}

// The child's lines about the calls: what each gave, the clause broken.
void read_lines(const ChildRun &child, const Sequence &sequence, SequenceRun &run,
                std::size_t &in_call, bool &held, bool &unloading)
{
    std::string rest;
    for (const std::string &line : child.lines) {
        if (starts_with(line, "call ", rest)) {
            in_call = std::strtoul(rest.c_str(), nullptr, 10);
        } else if (starts_with(line, "did ", rest)) {
            char *end = nullptr;
            const std::size_t number = std::strtoul(rest.c_str(), &end, 10);
            const std::string gave = *end == ' ' ? end + 1 : "";
            if (number == 0 || number > sequence.size())
                continue;
            run.gave.push_back(gave);
            run.lines.push_back(call_text(sequence[number - 1]) + " -> " + gave);
            if (gave.rfind("not called", 0) != 0)
                ++run.calls;
        } else if (starts_with(line, "broke ", rest)) {
            char *end = nullptr;
            const unsigned long clause = std::strtoul(rest.c_str(), &end, 10);
            run.clause = static_cast<Clause>(clause);
            run.broke_at = std::strtoul(end, nullptr, 10);
        } else if (line == "held") {
            held = true;
        } else if (line == "unload") {
            unloading = true;
        } else if (starts_with(line, "problem ", rest)) {
            run.problem = "loading the key library failed: " + rest;
        }
    }
}

std::string bound_text(double timeout)
{
    std::ostringstream text;
    text << timeout;
    return text.str();
}

} // namespace

void run_sequence(const tqspy::KeyCalls &calls, const Sequence &sequence)
{
    Model model;
    TQ_KEY *keys[2] = {nullptr, nullptr};
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        const Action &action = sequence[i];
        std::string why;
        if (model.expect(action, &why) == Expect::undefined) {
            say_gave(i + 1, "not called: " + why);
            continue;
        }
        say("call " + std::to_string(i + 1) + " " + call_name(action.call));
        std::string gave;
        const Result result = make_call(calls, action, keys, gave);
        say_gave(i + 1, gave);
        const Clause clause = model.take(action, result, why);
        if (clause != Clause::none) {
            say("broke " + std::to_string(static_cast<int>(clause)) + " " + std::to_string(i + 1) +
                " " + why);
            return;
        }
    }
    say("held");
}

SequenceRun run_once(const Setup &setup, double timeout, const std::string &library,
                     const Sequence &sequence)
{
    const std::vector<std::string> args = {"--library", library, kSequenceChildOption,
                                           short_form(sequence)};
    ChildRun child = run_child(setup, args);
    // Wine, on a loaded machine, now and then fails to start a process:
    // one more try before the explorer gives up.
    if (child.ending == Ending::not_started)
        child = run_child(setup, args);
    SequenceRun run;
    if (child.ending == Ending::not_started || child.ending == Ending::unprepared) {
        run.problem = "its process did not start: " + child.how;
        return run;
    }
    std::size_t in_call = 0;
    bool held = false;
    bool unloading = false;
    read_lines(child, sequence, run, in_call, held, unloading);
    if (!run.problem.empty() || run.clause != Clause::none)
        return run;
    const bool hung = child.ending == Ending::hung;
    std::string how = hung ? "did not return within " + bound_text(timeout) + " s"
                      : child.ending == Ending::crashed
                          ? "crashed: " + child.how
                          : "crashed: ended with status " + std::to_string(child.status);
    if (!hung && child.ending == Ending::exited && child.status == 0) {
        if (held)
            return run;
        how = "crashed: ended before its verdict";
    }
    run.clause = hung ? Clause::returns_in_time : Clause::returns;
    if (in_call > run.lines.size() && in_call <= sequence.size()) {
        // In a call: its line says so.
        run.lines.push_back(call_text(sequence[in_call - 1]) + " -> " + how);
        run.gave.push_back(how);
        ++run.calls;
        run.broke_at = in_call;
        return run;
    }
    run.outside = std::string(unloading ? "unloading" : "loading") + " the library " + how;
    run.broke_at = sequence.size();
    return run;
}

ExploreResult explore(const Setup &setup, double timeout, const std::string &library,
                      unsigned long sequences, std::uint64_t seed)
{
    ExploreResult result;
    result.sequences = sequences;
    result.seed = seed;
    Random random(seed);
    Sequence broken;
    SequenceRun run;
    const Clock::time_point start = Clock::now();
    while (result.run < sequences) {
        broken = draw_sequence(random);
        run = run_once(setup, timeout, library, broken);
        ++result.run;
        result.calls += run.calls;
        if (!run.problem.empty()) {
            result.verdict = ExploreResult::Verdict::not_run;
            result.problem = run.problem;
            return result;
        }
        if (run.clause != Clause::none)
            break;
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    result.per_second = took > 0 ? static_cast<double>(result.run) / took : 0;
    if (run.clause == Clause::none)
        return result;
    result.clause = run.clause;
    broken.resize(run.broke_at);
    const SequenceRun again = run_once(setup, timeout, library, broken);
    ++result.shrink_runs;
    if (again.clause != run.clause) {
        result.verdict = ExploreResult::Verdict::flaky;
        result.sequence = broken;
        result.lines = run.lines;
        result.outside = run.outside;
        result.gave = run.gave;
        return result;
    }
    result.verdict = ExploreResult::Verdict::broke;
    run = again;
    result.sequence = shrink(
        broken, run.clause,
        [&](const Sequence &sequence) { return run_once(setup, timeout, library, sequence); }, run,
        result.shrink_runs);
    result.lines = run.lines;
    result.outside = run.outside;
    result.gave = run.gave;
    return result;
}

std::uint64_t drawn_seed()
{
    std::random_device device;
    const auto now =
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    return ((static_cast<std::uint64_t>(device()) << 32U) ^ device() ^ now) % 1000000000ULL;
}

} // namespace tqcheck

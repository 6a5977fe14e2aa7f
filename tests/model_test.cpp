// Model-based: random scripts for the software key, run through the program,
// against what a small model of the program and the key says must come out.
//
// TQ_TEST_SEED replays a failing seed; TQ_TEST_MODEL_SCRIPTS sets how many
// scripts one seed makes. The scripts are the software key's own type; the
// model spells out their setting and what must come out on its own, without
// the key's parser. Each script's run is also replayed from its trace, and
// from its trace cut short in a call that never returned.
#include "end_to_end.h"
#include "process.h"

#include "softkey/script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using softkey::ReadRun;
using softkey::Script;

// One run of the program: the key's script and the program's arguments.
struct Case {
    Script script;
    std::vector<std::string> args;
};

std::string line(std::int32_t serial, std::uint64_t i)
{
    return "Serial number: " + std::to_string(serial) + " (" + std::to_string(i) + ")\n";
}

Case random_case(std::mt19937_64 &random)
{
    const std::uint32_t edges[] = {0, 1, 2147483647U, 2147483648U, 4294967295U};
    auto chance = [&](int in) { return random() % static_cast<unsigned>(in) == 0; };
    Case c;
    c.script.fail_init = chance(4);
    c.script.fail_open = chance(4);
    c.script.fail_close = chance(4);
    c.script.fail_release = chance(4);
    for (auto runs = random() % 4; runs > 0; --runs) {
        const std::uint64_t count = chance(5) ? 1 + random() % 300 : 1 + random() % 3;
        const auto serial = chance(2) ? edges[random() % 5] : static_cast<std::uint32_t>(random());
        c.script.reads.push_back({count, serial});
    }
    for (auto args = random() % 3; args > 0; --args)
        c.args.push_back("-" + std::to_string(random() % 100));
    return c;
}

std::string setting_of(const Script &s)
{
    std::string reads;
    for (const ReadRun &run : s.reads)
        reads += (reads.empty() ? "" : ",") + std::to_string(run.count) + "x" +
                 std::to_string(run.serial);
    std::string fail;
    for (const auto &[on, name] : {std::pair{s.fail_init, "init"},
                                   {s.fail_open, "open"},
                                   {s.fail_close, "close"},
                                   {s.fail_release, "release"}})
        if (on)
            fail += (fail.empty() ? "fail=" : ",") + std::string(name);
    return "reads=" + (reads.empty() ? "none" : reads) + " " + fail;
}

// The end of a traced call's line: its result, and the reason for a failure.
std::string result(bool failed)
{
    return failed ? "0 (scripted failure)\n" : "1\n";
}

tqtest::Expected model(const Script &s)
{
    tqtest::Expected e;
    if (s.fail_init)
        e.err += "tq_init failed\n";
    e.trace += "tq_init() -> " + result(s.fail_init);
    if (s.fail_open) {
        e.err += "tq_open_first_key failed\n";
        e.trace += "tq_open_first_key() -> 0x0 (no key)\n";
    } else {
        e.trace += "tq_open_first_key() -> KEY\n";
        std::uint64_t i = 0;
        for (const ReadRun &run : s.reads)
            for (std::uint64_t n = 0; n < run.count; ++n, ++i) {
                e.out += line(static_cast<std::int32_t>(run.serial), i);
                e.trace +=
                    "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=" + std::to_string(run.serial) +
                    "\n";
            }
        e.err += "tq_get_serial failed\n";
        e.trace += "tq_get_serial(KEY, 0, 0, &serial) -> 0 (key removed)\n";
        if (s.fail_close)
            e.err += "tq_close_key failed\n";
        e.trace += "tq_close_key(KEY) -> " + result(s.fail_close);
    }
    if (s.fail_release)
        e.err += "tq_release failed\n";
    e.trace += "tq_release() -> " + result(s.fail_release);
    return e;
}

std::uint64_t setting_or(const char *name, std::uint64_t fallback)
{
    const char *value = std::getenv(name);
    return value == nullptr || *value == '\0' ? fallback : std::strtoull(value, nullptr, 10);
}

TEST(Model, RandomScriptsMatchTheModel)
{
    const std::uint64_t seed = setting_or("TQ_TEST_SEED", std::random_device{}());
    const std::uint64_t scripts = setting_or("TQ_TEST_MODEL_SCRIPTS", 100);
    std::printf("seed %" PRIu64 ", %" PRIu64 " scripts (replay with TQ_TEST_SEED=%" PRIu64 ")\n",
                seed, scripts, seed);
    std::mt19937_64 random(seed);
    for (std::uint64_t n = 0; n < scripts && !HasFailure(); ++n) {
        const Case c = random_case(random);
        const std::string setting = setting_of(c.script);
        SCOPED_TRACE("TQ_TEST_SEED=" + std::to_string(seed) + ", script " + std::to_string(n) +
                     ": TQCFG_SCRIPT='" + setting + "'");
        tqtest::expect_both_ways({{{"TQCFG_SCRIPT", setting}}, c.args}, model(c.script));
        tqtest::expect_round_trip({{{"TQCFG_SCRIPT", setting}}, c.args});
    }
}

// The record of a run that hung in call `cut` of the model's trace: the
// calls before it as traced, with addresses for KEY and &serial, then the
// call alone.
std::string cut_record(const std::string &trace, std::size_t cut)
{
    std::string record = "# a run that hung\n";
    std::istringstream lines(trace);
    std::string text;
    for (std::size_t n = 0; n <= cut && std::getline(lines, text); ++n) {
        for (const auto &[name, address] : {std::pair{"&serial", "0x2"}, {"KEY", "0x1"}})
            for (std::size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, std::string(name).size(), address);
        record += n < cut ? text + "\n" : text.substr(0, text.find(" -> "));
    }
    return record;
}

// A random script's record, cut in a random call: the replay runs as far as
// that call, says once which call did not return and on which line, and
// stays in it until it is ended from outside, as a watchdog would.
TEST(Model, RecordCutInACallHangsThere)
{
    const std::uint64_t seed = setting_or("TQ_TEST_SEED", std::random_device{}());
    std::printf("seed %" PRIu64 " (replay with TQ_TEST_SEED=%" PRIu64 ")\n", seed, seed);
    std::mt19937_64 random(seed);
    for (int n = 0; n < 3 && !HasFailure(); ++n) {
        const Case c = random_case(random);
        const std::string trace = model(c.script).trace;
        const auto calls = static_cast<std::size_t>(std::count(trace.begin(), trace.end(), '\n'));
        const auto cut = static_cast<std::size_t>(random() % calls);
        const std::string record = cut_record(trace, cut);
        const std::string call = record.substr(record.rfind('\n') + 1);
        tqtest::ScratchDir dir;
        std::ofstream(dir.path() + "/record") << record;
        SCOPED_TRACE("TQ_TEST_SEED=" + std::to_string(seed) + ", record cut in '" + call + "'");
        const std::string said =
            tqtest::as_written("tqcfg: TQCFG_REPLAY: 'record' line " + std::to_string(cut + 2) +
                               ": " + call.substr(0, call.find('(')) +
                               " did not return when recorded, and does not return now\n");
        tqtest::Started run({{{"TQCFG_REPLAY", "record"}}, {}}, dir);
        // Up to a minute, for a launcher on a loaded machine.
        for (int wait = 0; wait < 600 && dir.read("stderr").find(said) == std::string::npos; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const tqtest::Outcome outcome = run.end(SIGKILL);
        EXPECT_EQ(outcome.status, 128 + SIGKILL) << "the call does not return: " << outcome.err;
        EXPECT_EQ(
            outcome.err.substr(outcome.err.size() - std::min(outcome.err.size(), said.size())),
            said)
            << "nothing after the one line";
    }
}

} // namespace

// Model-based: random scripts for the software key, run through the program,
// against what a small model of the program and the key says must come out.
//
// TQ_TEST_SEED replays a failing seed; TQ_TEST_MODEL_RUNS sets how many
// scripts one seed makes.
#include "program.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Run {
    std::uint64_t count;
    std::uint32_t serial;
};

struct Script {
    std::vector<Run> reads;
    bool fail_init, fail_open, fail_close, fail_release;
    std::vector<std::string> args;
};

std::string line(std::int32_t serial, std::uint64_t i)
{
    return "Serial number: " + std::to_string(serial) + " (" + std::to_string(i) + ")\n";
}

Script random_script(std::mt19937_64 &random)
{
    const std::uint32_t edges[] = {0, 1, 2147483647U, 2147483648U, 4294967295U};
    auto chance = [&](int in) { return random() % static_cast<unsigned>(in) == 0; };
    Script s{{}, chance(4), chance(4), chance(4), chance(4), {}};
    for (auto runs = random() % 4; runs > 0; --runs) {
        const std::uint64_t count = chance(5) ? 1 + random() % 300 : 1 + random() % 3;
        const auto serial = chance(2) ? edges[random() % 5] : static_cast<std::uint32_t>(random());
        s.reads.push_back({count, serial});
    }
    for (auto args = random() % 3; args > 0; --args)
        s.args.push_back("-" + std::to_string(random() % 100));
    return s;
}

std::string setting_of(const Script &s)
{
    std::string reads;
    for (const Run &run : s.reads)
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

struct Expected {
    std::string out, err, trace;
};

// The end of a traced call's line: its result, and the reason for a failure.
std::string result(bool failed)
{
    return failed ? "0 (scripted failure)\n" : "1\n";
}

Expected model(const Script &s)
{
    Expected e;
    if (s.fail_init)
        e.err += "tq_init failed\n";
    e.trace += "tq_init() -> " + result(s.fail_init);
    if (s.fail_open) {
        e.err += "tq_open_first_key failed\n";
        e.trace += "tq_open_first_key() -> 0x0 (no key)\n";
    } else {
        e.trace += "tq_open_first_key() -> KEY\n";
        std::uint64_t i = 0;
        for (const Run &run : s.reads)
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
    const std::uint64_t runs = setting_or("TQ_TEST_MODEL_RUNS", 100);
    std::printf("seed %" PRIu64 ", %" PRIu64 " scripts (replay with TQ_TEST_SEED=%" PRIu64 ")\n",
                seed, runs, seed);
    std::mt19937_64 random(seed);
    for (std::uint64_t n = 0; n < runs && !HasFailure(); ++n) {
        const Script script = random_script(random);
        const std::string setting = setting_of(script);
        SCOPED_TRACE("TQ_TEST_SEED=" + std::to_string(seed) + ", script " + std::to_string(n) +
                     ": TQCFG_SCRIPT='" + setting + "'");
        tqtest::ScratchDir dir;
        const tqtest::Outcome outcome = tqtest::run_program(
            {{{"TQCFG_SCRIPT", setting}, {"TQCFG_TRACE", "trace"}}, script.args}, dir);
        const Expected expected = model(script);
        EXPECT_EQ(outcome.out, tqtest::as_written(expected.out));
        EXPECT_EQ(outcome.err, tqtest::as_written(expected.err));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(tqtest::normalize_trace(dir.read("trace")), expected.trace);
    }
}

} // namespace

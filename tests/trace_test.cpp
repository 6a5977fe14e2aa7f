// The trace reader: what it names, the comment lines it leaves out, and
// where it takes a call in flight.
#include "trace.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

int g_named;

// An address as the library traces it.
std::string hex(const void *address)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(address));
    return text;
}

TEST(TraceReader, NamesTheKeyTheSerialAndTheCallersAddresses)
{
    const std::string trace = std::string("# tqcfg trace\n"
                                          "tq_open_first_key() -> 0xab12\n"
                                          "# a comment between calls\n"
                                          "tq_get_serial(0xab12, 0, 0, 0x7f0) -> 1 serial=1\n"
                                          "tq_close_key(0xbeef) -> 0 (unknown handle)\n"
                                          "tq_get_serial(0x0, 0, 0, 0x7f0) -> 0 (unknown handle)\n"
                                          "tq_close_key(") +
                              hex(&g_named) + ") -> 0 (unknown handle)\n";
    EXPECT_EQ(tqtest::normalize_trace(trace, {{&g_named, "NAMED"}}),
              "tq_open_first_key() -> KEY\n"
              "tq_get_serial(KEY, 0, 0, &serial) -> 1 serial=1\n"
              "tq_close_key(0xbeef) -> 0 (unknown handle)\n"
              "tq_get_serial(0x0, 0, 0, &serial) -> 0 (unknown handle)\n"
              "tq_close_key(NAMED) -> 0 (unknown handle)\n");
}

// A call in flight (no result: it never returned) ends a trace, however the
// line ends and whatever comments or blank lines follow; before another
// call it is malformed.
struct InFlightCase {
    const char *trace;
    const char *calls; // what the reader gives, or null where it throws
};

const InFlightCase kInFlightCases[] = {
    {"tq_init() -> 1\ntq_init()", "tq_init() -> 1\ntq_init()"},
    {"tq_init() -> 1\ntq_close_key(0x0)\n", "tq_init() -> 1\ntq_close_key(0x0)\n"},
    {"tq_init()\r\n# killed\n\r\n\n", "tq_init()\r\n\r\n\n"},
    {"tq_init()\ntq_release() -> 1\n", nullptr},
    {"tq_init() -> 1\ntq_open_first_key()\n# comment\n\ntq_init()\n", nullptr},
};

TEST(TraceReader, CallInFlightOnlyAsTheLastCall)
{
    for (const InFlightCase &c : kInFlightCases) {
        SCOPED_TRACE(c.trace);
        if (c.calls == nullptr)
            EXPECT_THROW(tqtest::normalize_trace(c.trace), std::runtime_error);
        else
            EXPECT_EQ(tqtest::normalize_trace(c.trace), c.calls);
    }
}

} // namespace

// What both fuzz targets hold their parser to, against the grammar of the
// target's own: an input is either accepted as the script the grammar gives,
// or rejected with the script untouched and one short printable line.
#pragma once

#include "common/quoted.h"
#include "softkey/script.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verdict {

using softkey::Script;

// Longer than any message of an input cut short by quoted(), far shorter
// than a message that quoted the input whole.
constexpr std::size_t kMessageMax = 2048;

// The pieces of `text` between the bytes of `separators`, empty ones kept.
inline std::vector<std::string_view> pieces(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t at = text.find_first_of(separators);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return out;
        text.remove_prefix(at + 1);
    }
}

// Decimal digits only, at most `max`; leading zeros are fine.
inline bool read_decimal(std::string_view text, std::uint64_t max, std::uint64_t &value)
{
    if (text.empty())
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

inline bool same(const Script &a, const Script &b)
{
    if (a.reads.size() != b.reads.size() || a.fail_init != b.fail_init ||
        a.fail_open != b.fail_open || a.fail_close != b.fail_close ||
        a.fail_release != b.fail_release || a.in_flight != b.in_flight ||
        a.in_flight_line != b.in_flight_line || a.failed_reads != b.failed_reads)
        return false;
    for (std::size_t n = 0; n < a.reads.size(); ++n) {
        if (a.reads[n].count != b.reads[n].count || a.reads[n].serial != b.reads[n].serial)
            return false;
    }
    return true;
}

inline bool is_one_short_line(const std::string &message)
{
    if (message.empty() || message.size() > kMessageMax)
        return false;
    for (const char c : message) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

[[noreturn]] inline void fail(const char *target, const std::string &what, std::string_view input,
                              const std::string &error)
{
    std::fprintf(stderr, "%s: %s\n  input: %s\n  error: %s\n", target, what.c_str(),
                 common::quoted(input).c_str(), common::quoted(error).c_str());
    std::abort();
}

// The script that every target starts from, so that a rejection that
// changed it shows.
inline const Script kSentinel{{{42, 42}, {7, 9}}, true, false, true, false};

// Checks the parser's verdict on `input` (`kind` is "setting" or "record").
inline void check(const char *target, const char *kind, std::string_view input, bool accepted,
                  const Script &script, const std::string &error,
                  const std::optional<Script> &expected)
{
    const std::string of = std::string(" ") + kind;
    if (accepted && !expected)
        fail(target, "accepted a malformed" + of, input, error);
    if (!accepted && expected)
        fail(target, "rejected a valid" + of, input, error);
    if (accepted && !same(script, *expected))
        fail(target, "scripted other than the grammar says", input, error);
    if (!accepted && !same(script, kSentinel))
        fail(target, "changed the script while rejecting the" + of, input, error);
    if (!accepted && !is_one_short_line(error))
        fail(target, "rejected with a message that is not one short printable line", input, error);
}

} // namespace verdict

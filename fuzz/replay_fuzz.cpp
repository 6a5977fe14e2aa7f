// Fuzzes the parser of recorded traces (TQCFG_REPLAY) against a grammar of
// this file's own, written apart from the parser so that the two can
// disagree: each input is either taken as the script the grammar gives, or
// rejected on the line the grammar names, with the script left as it was and
// one short printable line of error.
#include "softkey/script.h"
#include "verdict.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using softkey::Script;
using verdict::pieces;
using verdict::read_decimal;

bool starts_with(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

// A result of tq_open_first_key: "0x" and hexadecimal digits.
std::optional<bool> address_failed(std::string_view result)
{
    if (!starts_with(result, "0x") || result.size() < 3)
        return std::nullopt;
    bool is_null = true;
    for (const char c : result.substr(2)) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return std::nullopt;
        is_null = is_null && c == '0';
    }
    return is_null;
}

// Any other result: an int in decimal, '-' allowed.
std::optional<bool> int_failed(std::string_view result)
{
    const bool negative = starts_with(result, "-");
    std::uint64_t magnitude = 0;
    const std::uint64_t max = negative ? 2147483648U : 2147483647U;
    if (!read_decimal(result.substr(negative ? 1 : 0), max, magnitude))
        return std::nullopt;
    return magnitude == 0;
}

struct Line {
    std::string call;
    bool in_flight = false; // the call alone, with no result
    bool failed = false;
    std::optional<std::uint32_t> serial;
};

// The fields after the result, as blank-separated tokens; a reason spans
// tokens from one starting with '(' to one whose only ')' ends it.
bool read_fields(const std::vector<std::string_view> &tokens, Line &line)
{
    const bool may_have_serial = line.call == "tq_get_serial" && !line.failed;
    for (std::size_t n = 1; n < tokens.size(); ++n) {
        const std::string_view token = tokens[n];
        std::uint64_t value = 0;
        if (starts_with(token, "(")) {
            std::string_view last = token.substr(1);
            while (last.find(')') == std::string_view::npos && n + 1 < tokens.size())
                last = tokens[++n];
            const std::size_t close = last.find(')');
            if (close == std::string_view::npos || close + 1 != last.size())
                return false;
        } else if (starts_with(token, "us=")) {
            if (!read_decimal(token.substr(3), std::numeric_limits<std::uint64_t>::max(), value))
                return false;
        } else if (starts_with(token, "serial=") && may_have_serial) {
            if (!read_decimal(token.substr(7), std::numeric_limits<std::uint32_t>::max(), value))
                return false;
            line.serial = static_cast<std::uint32_t>(value);
        } else {
            return false;
        }
    }
    return !may_have_serial || line.serial.has_value();
}

std::optional<Line> read_line(std::string_view text)
{
    for (const char *call :
         {"tq_init", "tq_open_first_key", "tq_get_serial", "tq_close_key", "tq_release"}) {
        const std::string name = std::string(call) + "(";
        if (!starts_with(text, name))
            continue;
        const std::size_t arrow = text.find(") -> ", name.size() - 1);
        if (arrow == std::string_view::npos && text.back() == ')')
            return Line{call, true, false, std::nullopt};
        if (arrow == std::string_view::npos)
            return std::nullopt;
        const std::vector<std::string_view> tokens = pieces(text.substr(arrow + 5), " ");
        Line line{call, false, false, std::nullopt};
        const std::optional<bool> failed =
            line.call == "tq_open_first_key" ? address_failed(tokens[0]) : int_failed(tokens[0]);
        if (!failed)
            return std::nullopt;
        line.failed = *failed;
        if (!read_fields(tokens, line))
            return std::nullopt;
        return line;
    }
    return std::nullopt;
}

// The script `text` stands for, or the number of the line it fails on: 0
// for a record without a traced call.
struct Expected {
    std::optional<Script> script;
    std::uint64_t bad_line = 0;
};

softkey::Call call_of(const std::string &name)
{
    using softkey::Call;
    return name == "tq_init"             ? Call::init
           : name == "tq_open_first_key" ? Call::open_first_key
           : name == "tq_get_serial"     ? Call::get_serial
           : name == "tq_close_key"      ? Call::close_key
                                         : Call::release;
}

Expected expected_script(std::string_view text)
{
    Script script;
    std::map<std::string, bool> seen;
    bool removed = false;
    bool any_call = false;
    std::vector<std::string_view> lines = pieces(text, "\n");
    if (lines.back().empty())
        lines.pop_back();
    for (std::size_t n = 0; n < lines.size(); ++n) {
        std::string_view text_line = lines[n];
        if (n == 0 && starts_with(text_line, "\xef\xbb\xbf"))
            text_line.remove_prefix(3);
        if (!text_line.empty() && text_line.back() == '\r')
            text_line.remove_suffix(1);
        if (starts_with(text_line, "#"))
            continue;
        if (text_line.size() > 1024)
            return {std::nullopt, n + 1};
        if (text_line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        if (script.in_flight != softkey::Call::none)
            return {std::nullopt, script.in_flight_line};
        const std::optional<Line> line = read_line(text_line);
        if (!line)
            return {std::nullopt, n + 1};
        any_call = true;
        if (line->call != "tq_get_serial") {
            if (seen[line->call])
                return {std::nullopt, n + 1};
            seen[line->call] = true;
        }
        if (line->in_flight) {
            script.in_flight = call_of(line->call);
            script.in_flight_line = n + 1;
            continue;
        }
        if (line->call == "tq_get_serial") {
            if (line->failed) {
                removed = true;
                ++script.failed_reads;
            } else if (removed) {
                return {std::nullopt, n + 1};
            } else if (!script.reads.empty() && script.reads.back().serial == *line->serial) {
                ++script.reads.back().count;
            } else {
                script.reads.push_back({1, *line->serial});
            }
            continue;
        }
        const bool failed = line->failed;
        if (line->call == "tq_init")
            script.fail_init = failed;
        if (line->call == "tq_open_first_key")
            script.fail_open = failed;
        if (line->call == "tq_close_key")
            script.fail_close = failed;
        if (line->call == "tq_release")
            script.fail_release = failed;
    }
    if (!any_call)
        return {std::nullopt, 0};
    // Failed reads count only on the way to a read in flight.
    if (script.in_flight != softkey::Call::get_serial)
        script.failed_reads = 0;
    return {script, 0};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes seen as chars
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    Script script = verdict::kSentinel;
    std::string error;
    const bool accepted = softkey::parse_replay(input, script, error);
    const Expected expected = expected_script(input);
    verdict::check("replay_fuzz", "record", input, accepted, script, error, expected.script);
    const std::string where = expected.bad_line == 0
                                  ? "holds no traced call: "
                                  : "line " + std::to_string(expected.bad_line) + ": ";
    if (!accepted && !starts_with(error, where))
        verdict::fail("replay_fuzz", "rejected on another line than the grammar says", input,
                      error);
    return 0;
}

#include "softkey/script.h"

#include "common/quoted.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

namespace softkey {
namespace {

using common::quoted;

constexpr std::string_view kBlanks = " \t";

// What a bad read was expected to be: the general form, or the range of a
// number whose digits are too many for it.
constexpr std::string_view kReadExpected =
    "expected SERIAL (0 to 4294967295), COUNTxSERIAL (COUNT 1 or more) or reads=none";
constexpr std::string_view kSerialRange = "expected SERIAL 0 to 4294967295";
constexpr std::string_view kCountRange = "expected COUNT 1 to 18446744073709551615";

// The calls that fail= names, in the order its message lists them.
struct FailCall {
    std::string_view name;
    bool Script::*flag;
};
constexpr FailCall kFailCalls[] = {
    {"init", &Script::fail_init},
    {"open", &Script::fail_open},
    {"close", &Script::fail_close},
    {"release", &Script::fail_release},
};

// Calls `take` on each comma-separated item of `list`, stopping at the first
// item it rejects.
template <typename Take>
bool each_item(std::string_view list, Take take)
{
    for (;;) {
        const std::size_t comma = list.find(',');
        if (!take(list.substr(0, comma)))
            return false;
        if (comma == std::string_view::npos)
            return true;
        list.remove_prefix(comma + 1);
    }
}

enum class Parsed { number, malformed, out_of_range };

// Plain decimal digits only: no sign, no blanks, no base prefix. Digits
// that overflow `Number` are told apart, so that the message can give the
// range.
template <typename Number>
Parsed parse_number(std::string_view text, Number &value)
{
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return Parsed::malformed;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ptr != end)
        return Parsed::malformed;
    return ec == std::errc() ? Parsed::number : Parsed::out_of_range;
}

// Reads `item` into `run`; returns what was expected instead, or nothing.
// A run of the wrong shape is reported before a number out of range.
std::string_view parse_run(std::string_view item, ReadRun &run)
{
    const std::size_t x = item.find('x');
    run.count = 1;
    const Parsed count =
        x == std::string_view::npos ? Parsed::number : parse_number(item.substr(0, x), run.count);
    const Parsed serial =
        parse_number(x == std::string_view::npos ? item : item.substr(x + 1), run.serial);
    if (count == Parsed::malformed || serial == Parsed::malformed || run.count == 0)
        return kReadExpected;
    if (count == Parsed::out_of_range)
        return kCountRange;
    if (serial == Parsed::out_of_range)
        return kSerialRange;
    return {};
}

bool parse_reads(std::string_view word, std::string_view value, Script &script, std::string &error)
{
    if (value == "none")
        return true;
    return each_item(value, [&](std::string_view item) {
        ReadRun run{};
        const std::string_view expected = parse_run(item, run);
        if (expected.empty()) {
            script.reads.push_back(run);
            return true;
        }
        error = "bad read " + quoted(item) + " in " + quoted(word) + ": " + std::string(expected);
        return false;
    });
}

// "init, open, close or release"
std::string fail_call_names()
{
    std::string names;
    for (std::size_t n = 0; n < std::size(kFailCalls); ++n) {
        if (n > 0)
            names += n + 1 == std::size(kFailCalls) ? " or " : ", ";
        names += kFailCalls[n].name;
    }
    return names;
}

bool parse_fail(std::string_view word, std::string_view value, Script &script, std::string &error)
{
    return each_item(value, [&](std::string_view name) {
        const FailCall *call =
            std::find_if(std::begin(kFailCalls), std::end(kFailCalls),
                         [name](const FailCall &known) { return known.name == name; });
        if (call != std::end(kFailCalls)) {
            script.*call->flag = true;
            return true;
        }
        error =
            "bad call " + quoted(name) + " in " + quoted(word) + ": expected " + fail_call_names();
        return false;
    });
}

// ---- A recorded trace -------------------------------------------------------

constexpr std::string_view kLineExpected = "expected a traced call such as 'tq_init() -> 1'";
constexpr std::string_view kFieldExpected =
    "expected serial=N (0 to 4294967295) after a successful read, (REASON) or us=N";

// The calls a trace records. A failed call of those with a flag makes that
// call fail in the script; tq_get_serial, without one, gives the reads.
struct TracedCall {
    std::string_view name;
    bool Script::*flag;
    Call call;
};
constexpr TracedCall kTracedCalls[] = {
    {"tq_init", &Script::fail_init, Call::init},
    {"tq_open_first_key", &Script::fail_open, Call::open_first_key},
    {"tq_get_serial", nullptr, Call::get_serial},
    {"tq_close_key", &Script::fail_close, Call::close_key},
    {"tq_release", &Script::fail_release, Call::release},
};

// One line of a trace, as far as the script needs it.
struct TracedLine {
    const TracedCall *call = nullptr;
    bool in_flight = false; // the call alone: it did not return
    bool failed = false;
    bool has_serial = false;
    std::uint32_t serial = 0;
};

bool is_read(const TracedLine &line)
{
    return line.call->flag == nullptr;
}

// "0x" and hexadecimal digits; a failure is the null address.
bool parse_address(std::string_view text, bool &is_null)
{
    if (text.substr(0, 2) != "0x" || text.size() == 2 ||
        text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string_view::npos)
        return false;
    is_null = text.find_first_not_of('0', 2) == std::string_view::npos;
    return true;
}

// An int in decimal, with an optional '-': a spy records whatever the key
// returned, and any result but 0 is a success.
bool parse_int_result(std::string_view text, bool &is_zero)
{
    int value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    is_zero = value == 0;
    return ec == std::errc() && ptr == end;
}

// Reads the fields after the result: " serial=N", " (REASON)", " us=N", in
// any order. Returns the bad field, or nothing.
std::optional<std::string_view> parse_fields(std::string_view rest, TracedLine &line)
{
    while (!rest.empty()) {
        if (rest.front() != ' ')
            return rest;
        rest.remove_prefix(1);
        const bool is_reason = !rest.empty() && rest.front() == '(';
        const std::size_t end = is_reason ? rest.find(')') : rest.find(' ');
        const std::string_view field =
            rest.substr(0, is_reason && end != std::string_view::npos ? end + 1 : end);
        rest.remove_prefix(field.size());
        std::uint64_t duration = 0;
        if (field.size() >= 2 && field.front() == '(' && field.back() == ')')
            continue;
        if (field.substr(0, 3) == "us=" &&
            parse_number(field.substr(3), duration) == Parsed::number)
            continue;
        if (field.substr(0, 7) == "serial=" && is_read(line) && !line.failed &&
            parse_number(field.substr(7), line.serial) == Parsed::number) {
            line.has_serial = true;
            continue;
        }
        return field;
    }
    return std::nullopt;
}

// Reads one line of a trace into `line`; returns what was wrong, or nothing.
std::string parse_traced_line(std::string_view text, TracedLine &line)
{
    const std::size_t paren = text.find('(');
    const std::string_view name = text.substr(0, paren);
    line.call = std::find_if(std::begin(kTracedCalls), std::end(kTracedCalls),
                             [name](const TracedCall &known) { return known.name == name; });
    const std::size_t arrow = text.find(") -> ", paren);
    line.in_flight = arrow == std::string_view::npos && text.back() == ')';
    if (line.call == std::end(kTracedCalls) || (arrow == std::string_view::npos && !line.in_flight))
        return "bad line " + quoted(text) + ": " + std::string(kLineExpected);
    if (line.in_flight)
        return {};
    std::string_view rest = text.substr(arrow + 5);
    const std::string_view result = rest.substr(0, rest.find(' '));
    rest.remove_prefix(result.size());
    const bool is_open = line.call->flag == &Script::fail_open;
    if (is_open ? !parse_address(result, line.failed) : !parse_int_result(result, line.failed))
        return "bad result " + quoted(result) + " of " + std::string(name) +
               (is_open ? ": expected an address such as 0x0"
                        : ": expected a number such as 0 or 1");
    if (const auto field = parse_fields(rest, line))
        return "bad field " + quoted(*field) + " in " + quoted(text) + ": " +
               std::string(kFieldExpected);
    if (is_read(line) && !line.failed && !line.has_serial)
        return "successful read without serial=N in " + quoted(text) +
               ": expected the serial number it gave";
    return {};
}

bool is_blank(std::string_view line)
{
    return line.find_first_not_of(kBlanks) == std::string_view::npos;
}

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

} // namespace

bool parse_script(std::string_view text, Script &script, std::string &error)
{
    Script parsed;
    bool seen_reads = false;
    bool seen_fail = false;
    for (std::size_t at = text.find_first_not_of(kBlanks); at != std::string_view::npos;
         at = text.find_first_not_of(kBlanks, at)) {
        const std::string_view word = text.substr(at, text.find_first_of(kBlanks, at) - at);
        at += word.size();
        const std::size_t eq = word.find('=');
        const std::string_view name = word.substr(0, eq);
        const bool is_reads = name == "reads";
        if (eq == std::string_view::npos || (!is_reads && name != "fail")) {
            error = "unknown word " + quoted(word) +
                    ": expected reads=RUN[,RUN...] or fail=CALL[,CALL...]";
            return false;
        }
        bool &seen = is_reads ? seen_reads : seen_fail;
        if (seen) {
            error =
                "word " + quoted(word) + " repeats " + std::string(name) + "=: expected it once";
            return false;
        }
        seen = true;
        const std::string_view value = word.substr(eq + 1);
        if (!(is_reads ? parse_reads(word, value, parsed, error)
                       : parse_fail(word, value, parsed, error)))
            return false;
    }
    if (!seen_reads)
        parsed.reads = {{kDefaultReads, kDefaultSerial}};
    script = std::move(parsed);
    return true;
}

bool ReplayParser::take(std::string_view text, std::string &error)
{
    ++number_;
    if (number_ == 1 && text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    // A comment may be as long as it likes: it is never held.
    if (!text.empty() && text.front() == '#')
        return true;
    // Spelt only for an error: most records have millions of lines.
    const auto where = [this] { return "line " + std::to_string(number_) + ": "; };
    if (text.size() > kRecordLineMax) {
        error = where() + "longer than " + std::to_string(kRecordLineMax) +
                " bytes: expected a traced call, which is far shorter";
        return false;
    }
    if (is_blank(text))
        return true;
    if (parsed_.in_flight != Call::none) {
        error = "line " + std::to_string(parsed_.in_flight_line) +
                ": a call without a result, which did not return, is followed by line " +
                std::to_string(number_) + ": expected it only as the last call of a record";
        return false;
    }
    TracedLine line;
    if (const std::string bad = parse_traced_line(text, line); !bad.empty()) {
        error = where() + bad;
        return false;
    }
    any_call_ = true;
    if (!is_read(line)) {
        std::uint64_t &seen = first_seen_[line.call - std::begin(kTracedCalls)];
        if (seen != 0) {
            error = where() + std::string(line.call->name) + " again (first on line " +
                    std::to_string(seen) + "): expected the record of one run";
            return false;
        }
        seen = number_;
    }
    if (line.in_flight) {
        parsed_.in_flight = line.call->call;
        parsed_.in_flight_line = number_;
    } else if (!is_read(line)) {
        parsed_.*line.call->flag = line.failed;
    } else if (line.failed) {
        failed_read_ = failed_read_ == 0 ? number_ : failed_read_;
        ++parsed_.failed_reads;
    } else if (failed_read_ != 0) {
        error = where() + "read succeeds after the read that failed on line " +
                std::to_string(failed_read_) + ": expected the key to stay removed";
        return false;
    } else if (!parsed_.reads.empty() && parsed_.reads.back().serial == line.serial) {
        ++parsed_.reads.back().count;
    } else {
        parsed_.reads.push_back({1, line.serial});
    }
    return true;
}

bool ReplayParser::finish(Script &script, std::string &error)
{
    if (!any_call_) {
        error = "holds no traced call: expected the record of a run, such as 'tq_init() -> 1'";
        return false;
    }
    // The failed reads count only as the way to a read in flight.
    if (parsed_.in_flight != Call::get_serial)
        parsed_.failed_reads = 0;
    script = std::move(parsed_);
    return true;
}

bool parse_replay(std::string_view text, Script &script, std::string &error)
{
    ReplayParser parser;
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view line = text.substr(at, text.find('\n', at) - at);
        at += line.size() + 1;
        if (!parser.take(line, error))
            return false;
    }
    return parser.finish(script, error);
}

ReadRecord read_replay(std::FILE *file, Script &script, std::string &error)
{
    // Of a line longer than the cap, enough is held to tell it from one
    // that fits once a byte-order mark and a '\r' are taken off; it is
    // then taken at once, so that a stream without line ends is refused
    // rather than read on for ever. A comment that long is passed over.
    constexpr std::size_t kHeld = kRecordLineMax + kByteOrderMark.size() + 2;
    ReplayParser parser;
    std::string line;
    line.reserve(kHeld);
    bool taken = false; // the held line, too long to be anything but a comment
    char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        for (std::string_view rest(chunk, got); !rest.empty();) {
            const std::size_t end = rest.find('\n');
            const std::string_view part = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (!taken)
                line.append(part.substr(0, kHeld - line.size()));
            if (!taken && (end != std::string_view::npos || line.size() == kHeld) &&
                !parser.take(line, error))
                return ReadRecord::malformed;
            taken = end == std::string_view::npos && (taken || line.size() == kHeld);
            if (end != std::string_view::npos)
                line.clear();
        }
    }
    if (std::ferror(file) != 0)
        return ReadRecord::unreadable;
    if (!taken && !line.empty() && !parser.take(line, error))
        return ReadRecord::malformed;
    return parser.finish(script, error) ? ReadRecord::ok : ReadRecord::malformed;
}

} // namespace softkey

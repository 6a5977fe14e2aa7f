#include "softkey/script.h"

#include "common/quoted.h"

#include <algorithm>
#include <charconv>
#include <iterator>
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

} // namespace softkey

#include "softkey/script.h"

#include <charconv>
#include <utility>

namespace softkey {
namespace {

constexpr std::string_view kBlanks = " \t";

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

// Plain decimal digits only: no sign, no blanks, no base prefix.
template <typename Number>
bool parse_number(std::string_view text, Number &value)
{
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return false;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

bool parse_run(std::string_view item, ReadRun &run)
{
    const std::size_t x = item.find('x');
    if (x == std::string_view::npos) {
        run.count = 1;
        return parse_number(item, run.serial);
    }
    return parse_number(item.substr(0, x), run.count) && run.count > 0 &&
           parse_number(item.substr(x + 1), run.serial);
}

bool parse_reads(std::string_view word, std::string_view value, Script &script, std::string &error)
{
    if (value == "none")
        return true;
    return each_item(value, [&](std::string_view item) {
        ReadRun run{};
        if (parse_run(item, run)) {
            script.reads.push_back(run);
            return true;
        }
        error = "bad read '" + std::string(item) + "' in '" + std::string(word) +
                "': expected SERIAL (0 to 4294967295), COUNTxSERIAL (COUNT 1 or "
                "more) or reads=none";
        return false;
    });
}

bool parse_fail(std::string_view word, std::string_view value, Script &script, std::string &error)
{
    return each_item(value, [&](std::string_view call) {
        if (call == "init")
            script.fail_init = true;
        else if (call == "open")
            script.fail_open = true;
        else if (call == "close")
            script.fail_close = true;
        else if (call == "release")
            script.fail_release = true;
        else {
            error = "bad call '" + std::string(call) + "' in '" + std::string(word) +
                    "': expected init, open, close or release";
            return false;
        }
        return true;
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
            error = "unknown word '" + std::string(word) +
                    "': expected reads=RUN[,RUN...] or fail=CALL[,CALL...]";
            return false;
        }
        bool &seen = is_reads ? seen_reads : seen_fail;
        if (seen) {
            error = "word '" + std::string(word) + "' repeats " + std::string(name) +
                    "=: expected it once";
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

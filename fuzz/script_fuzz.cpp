// Fuzzes the software key's setting parser against a grammar of this file's
// own, written apart from the parser so that the two can disagree: each input
// is either taken as the script the grammar gives, or rejected with the
// script left as it was and one short printable line of error.
#include "common/quoted.h"
#include "softkey/script.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using softkey::ReadRun;
using softkey::Script;

// Longer than any message of a setting cut short by quoted(), far shorter
// than the inputs the fuzzer grows.
constexpr std::size_t kMessageMax = 2048;

// Decimal digits only, at most `max`.
bool read_decimal(std::string_view text, std::uint64_t max, std::uint64_t &value)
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

// The pieces of `text` between the bytes of `separators`, empty ones kept.
std::vector<std::string_view> pieces(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> out(1);
    const char *start = text.data();
    for (std::size_t n = 0; n < text.size(); ++n) {
        if (separators.find(text[n]) == std::string_view::npos)
            continue;
        out.back() = std::string_view(start, static_cast<std::size_t>(text.data() + n - start));
        start = text.data() + n + 1;
        out.emplace_back();
    }
    out.back() =
        std::string_view(start, static_cast<std::size_t>(text.data() + text.size() - start));
    return out;
}

bool expect_run(std::string_view item, Script &script)
{
    constexpr std::uint64_t kSerialMax = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t kCountMax = std::numeric_limits<std::uint64_t>::max();
    const std::vector<std::string_view> parts = pieces(item, "x");
    std::uint64_t count = 1;
    std::uint64_t serial = 0;
    if (parts.size() > 2 || (parts.size() == 2 && !read_decimal(parts[0], kCountMax, count)) ||
        count == 0 || !read_decimal(parts.back(), kSerialMax, serial))
        return false;
    script.reads.push_back({count, static_cast<std::uint32_t>(serial)});
    return true;
}

bool expect_call(std::string_view name, Script &script)
{
    bool *flag = name == "init"      ? &script.fail_init
                 : name == "open"    ? &script.fail_open
                 : name == "close"   ? &script.fail_close
                 : name == "release" ? &script.fail_release
                                     : nullptr;
    if (flag != nullptr)
        *flag = true;
    return flag != nullptr;
}

// The script `text` stands for, or nothing if it is malformed.
std::optional<Script> expected_script(std::string_view text)
{
    Script script;
    bool seen_reads = false;
    bool seen_fail = false;
    for (const std::string_view word : pieces(text, " \t")) {
        if (word.empty())
            continue;
        const bool is_reads = word.substr(0, 6) == "reads=";
        const bool is_fail = word.substr(0, 5) == "fail=";
        bool &seen = is_reads ? seen_reads : seen_fail;
        if ((!is_reads && !is_fail) || seen)
            return std::nullopt;
        seen = true;
        const std::string_view value = word.substr(is_reads ? 6 : 5);
        if (is_reads && value == "none")
            continue;
        for (const std::string_view item : pieces(value, ",")) {
            if (!(is_reads ? expect_run(item, script) : expect_call(item, script)))
                return std::nullopt;
        }
    }
    // Unscripted, the key answers five reads of this serial number.
    if (!seen_reads)
        script.reads = {{5, 305419896}};
    return script;
}

bool same(const Script &a, const Script &b)
{
    if (a.reads.size() != b.reads.size() || a.fail_init != b.fail_init ||
        a.fail_open != b.fail_open || a.fail_close != b.fail_close ||
        a.fail_release != b.fail_release)
        return false;
    for (std::size_t n = 0; n < a.reads.size(); ++n) {
        if (a.reads[n].count != b.reads[n].count || a.reads[n].serial != b.reads[n].serial)
            return false;
    }
    return true;
}

bool is_one_short_line(const std::string &message)
{
    if (message.empty() || message.size() > kMessageMax)
        return false;
    for (const char c : message) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

[[noreturn]] void fail(const char *what, std::string_view input, const std::string &error)
{
    std::fprintf(stderr, "script_fuzz: %s\n  input: %s\n  error: %s\n", what,
                 common::quoted(input).c_str(), common::quoted(error).c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes seen as chars
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const Script sentinel{{{42, 42}, {7, 9}}, true, false, true, false};
    Script script = sentinel;
    std::string error;
    const bool accepted = softkey::parse_script(input, script, error);
    const std::optional<Script> expected = expected_script(input);
    if (accepted && !expected)
        fail("accepted a malformed setting", input, error);
    if (!accepted && expected)
        fail("rejected a valid setting", input, error);
    if (accepted && !same(script, *expected))
        fail("scripted other than the grammar says", input, error);
    if (!accepted && !same(script, sentinel))
        fail("changed the script while rejecting the setting", input, error);
    if (!accepted && !is_one_short_line(error))
        fail("rejected with a message that is not one short printable line", input, error);
    return 0;
}

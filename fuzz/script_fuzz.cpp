// Fuzzes the software key's setting parser against a grammar of this file's
// own, written apart from the parser so that the two can disagree: each input
// is either taken as the script the grammar gives, or rejected with the
// script left as it was and one short printable line of error.
#include "softkey/script.h"
#include "verdict.h"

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
using verdict::pieces;
using verdict::read_decimal;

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes seen as chars
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    Script script = verdict::kSentinel;
    std::string error;
    const bool accepted = softkey::parse_script(input, script, error);
    verdict::check("script_fuzz", "setting", input, accepted, script, error,
                   expected_script(input));
    return 0;
}

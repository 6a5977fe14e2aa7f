#include "junit.h"

#include "cases.h"
#include "report.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tqcheck {
namespace {

constexpr const char *kReplacement = "\xef\xbf\xbd"; // U+FFFD

// The character that starts at `at`, and in `length` its bytes; -1 (one
// byte long) for a byte that starts no well-formed UTF-8 sequence: a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate,
// or past U+10FFFF.
long next_character(std::string_view text, std::size_t at, std::size_t &length)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    length = 1;
    if (lead < 0x80)
        return lead;
    const std::size_t more = lead >= 0xf8   ? 0U
                             : lead >= 0xf0 ? 3U
                             : lead >= 0xe0 ? 2U
                             : lead >= 0xc0 ? 1U
                                            : 0U;
    if (more == 0 || text.size() - at <= more)
        return -1;
    long character = lead & (0x3f >> more);
    for (std::size_t i = 1; i <= more; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return -1;
        character = (character << 6) | (byte(at + i) & 0x3f);
    }
    static const long kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (character < kLeast[more] || character > 0x10ffff ||
        (character >= 0xd800 && character <= 0xdfff))
        return -1;
    length = more + 1;
    return character;
}

// XML 1.0's Char but for the tab and the line ends, which are written as
// references: Unicode but for the controls, the surrogates and U+FFFE and
// U+FFFF. False for -1, no character.
bool xml_holds(long character)
{
    return (character >= 0x20 && character <= 0xd7ff) ||
           (character >= 0xe000 && character < 0xfffe) || character >= 0x10000;
}

const char *reference(char c)
{
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&apos;";
    // An attribute's value would have them read as blanks.
    case '\t':
        return "&#9;";
    case '\n':
        return "&#10;";
    case '\r':
        return "&#13;";
    default:
        return nullptr;
    }
}

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

struct Counts {
    std::size_t tests = 0, failures = 0, errors = 0, skipped = 0;
};

// A case whose process did not start is an error of the run, not a verdict
// on the library; a contract case that does not hold is a failure; a case
// not seen is skipped; a misuse case never fails, whatever it did.
std::string row_case(const Row &row, Counts &counts)
{
    const bool misuse = row.of->kind == Kind::misuse;
    const std::string words = xml_text(row.verdict + ": " + row.seen);
    std::string out = "    <testcase classname=\"tqcheck." +
                      std::string(misuse ? "misuse" : "contract") + "\" name=\"" +
                      xml_text(row.of->name) + "\" time=\"" + seconds_text(row.seconds) + "\">\n";
    if (row.unstarted) {
        ++counts.errors;
        out += R"(      <error type="not started" message=")" + words + "\"/>\n";
    } else if (row.verdict == "not seen") {
        ++counts.skipped;
        out += "      <skipped message=\"" + words + "\"/>\n";
    } else if (fails_run(row)) {
        ++counts.failures;
        out +=
            "      <failure type=\"" + xml_text(row.verdict) + "\" message=\"" + words + "\"/>\n";
    } else {
        out +=
            "      <system-out>" + words +
            (misuse && row.verdict != "holds" ? " (a misuse case informs, and never fails the run)"
                                              : "") +
            "</system-out>\n";
    }
    return out + "    </testcase>\n";
}

std::string section_case(const Section &section, Counts &counts)
{
    std::string lines;
    for (const std::string &line : section.lines)
        lines += xml_text(line) + "\n";
    const std::string words =
        xml_text((section.held ? "holds: " : "breaks: ") + facts_line(section));
    std::string out =
        R"(    <testcase classname="tqcheck" name=")" + xml_text(section.name) + "\">\n";
    if (section.held) {
        out += "      <system-out>" + words + "\n" + lines + "</system-out>\n";
    } else {
        ++counts.failures;
        out += R"(      <failure type="breaks" message=")" + words + "\">" + lines + "</failure>\n";
    }
    return out + "    </testcase>\n";
}

std::string counts_text(const Counts &counts, double seconds)
{
    return "tests=\"" + std::to_string(counts.tests) + "\" failures=\"" +
           std::to_string(counts.failures) + "\" errors=\"" + std::to_string(counts.errors) +
           "\" skipped=\"" + std::to_string(counts.skipped) + "\" time=\"" + seconds_text(seconds) +
           "\"";
}

} // namespace

std::string xml_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t length = 0;
    for (std::size_t at = 0; at < text.size(); at += length) {
        const long character = next_character(text, at, length);
        const char *escaped = reference(text[at]);
        if (escaped != nullptr)
            out += escaped;
        else if (!xml_holds(character))
            out += kReplacement;
        else
            out.append(text, at, length);
    }
    return out;
}

std::string junit_xml(const std::vector<Row> &rows, const std::vector<Section> &sections,
                      const std::string &library, double seconds)
{
    Counts counts;
    std::string testcases;
    for (const Row &row : rows)
        testcases += row_case(row, counts);
    for (const Section &section : sections)
        testcases += section_case(section, counts);
    counts.tests = rows.size() + sections.size();
    const std::string totals = counts_text(counts, seconds);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<testsuites name=\"tqcheck\" " +
           totals + ">\n  <testsuite name=\"tqcheck\" " + totals +
           ">\n    <properties>\n      <property name=\"library\" value=\"" + xml_text(library) +
           "\"/>\n    </properties>\n" + testcases + "  </testsuite>\n</testsuites>\n";
}

} // namespace tqcheck

#include "common/quoted.h"

namespace common {
namespace {

// Appends `c` to `out`, escaped if it is a control byte; with `strict`, also
// a byte outside printable ASCII, a backslash and a quote.
void append(std::string &out, char c, bool strict)
{
    constexpr char kHexDigits[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n')
        out += "\\n";
    else if (c == '\r')
        out += "\\r";
    else if (c == '\t')
        out += "\\t";
    else if (strict && (c == '\\' || c == '\''))
        out += {'\\', c};
    else if (byte < 0x20 || byte == 0x7f || (strict && byte > 0x7e))
        out += {'\\', 'x', kHexDigits[byte >> 4U], kHexDigits[byte & 0xfU]};
    else
        out += c;
}

} // namespace

std::string quoted(std::string_view text)
{
    const std::string_view shown = text.substr(0, kQuotedMax);
    std::string out = "'";
    for (const char c : shown)
        append(out, c, true);
    out += '\'';
    if (shown.size() < text.size())
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string one_line(std::string_view text)
{
    std::string out;
    for (const char c : text)
        append(out, c, false);
    return out;
}

} // namespace common

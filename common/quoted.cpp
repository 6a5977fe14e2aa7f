#include "common/quoted.h"

namespace common {

std::string quoted(std::string_view text)
{
    constexpr char kHexDigits[] = "0123456789abcdef";
    const std::string_view shown = text.substr(0, kQuotedMax);
    std::string out = "'";
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\' || c == '\'')
            out += {'\\', c};
        else if (byte < 0x20 || byte > 0x7e)
            out += {'\\', 'x', kHexDigits[byte >> 4U], kHexDigits[byte & 0xfU]};
        else
            out += c;
    }
    out += '\'';
    if (shown.size() < text.size())
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

} // namespace common

// Outside text shown in a one-line message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// The longest outside text that quoted() shows whole.
inline constexpr std::size_t kQuotedMax = 200;

// `text` in single quotes for a one-line message: a byte outside printable
// ASCII shows as \n, \r, \t or \xHH, a backslash as \\ and a quote as \',
// so no outside byte can break the line, move the cursor or hide a word.
// Text longer than kQuotedMax bytes shows its first kQuotedMax bytes, then
// its whole length, as in 'reads=1,1,1,1'... (300000 bytes).
std::string quoted(std::string_view text);

// `text` as it stands but for its control bytes, escaped as quoted() does,
// so that it stays on its line: for a system's own text, such as a loader's
// message or a path written whole.
std::string one_line(std::string_view text);

} // namespace common

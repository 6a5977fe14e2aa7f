// Text at the edge of Windows's wide calls. Inside the project every path
// and setting is UTF-8, on every platform; on Windows it becomes UTF-16 at
// each call of the system, so that a path outside the ANSI code page goes
// through whole. Included by Windows's own files alone.
#pragma once

#include <cstddef>
#include <string>

namespace common::wide {

// `text`, UTF-8, as UTF-16 in `out`. False, with errno EILSEQ, when it is
// not valid UTF-8: no system call is made with a guess at what it meant.
bool from_utf8(const char *text, std::wstring &out);

// The `size` UTF-16 units at `text` as UTF-8. An unpaired surrogate, which
// no UTF-8 holds, is written as the three bytes it would take, which
// from_utf8() refuses: a name that holds one is never taken for another.
std::string to_utf8(const wchar_t *text, std::size_t size);

} // namespace common::wide

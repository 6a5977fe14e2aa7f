// A sequence as text: the lines of a sequence file (one call a line, as
// --explore-out writes it and --sequence reads it), the words of a call in
// a report, and the short form a process of tqcheck is handed.
#pragma once

#include "model.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tqcheck {

// The longest sequence a file may hold: its report fits a case's board.
inline constexpr std::size_t kLongestSequence = 200;

// A call as a report and a sequence file name it: "tq_init()",
// "tq_get_serial(key 1)"; an open names its handle apart.
std::string call_text(const Action &action);

// A call as a line of a sequence file: an open is "key 1 = tq_open_first_key()".
std::string file_line(const Action &action);

// The lines of a sequence file: blank lines and what follows '#' are left
// out, and blanks count for nothing. False, with `problem` naming the
// line, on a line that is no call, a call the contract would not define
// there, no call at all, or too many.
bool parse_sequence(const std::string &text, Sequence &sequence, std::string &problem);

// The text of a sequence file for `sequence`, each call followed by what
// it gave (`gave`, as long as it reaches) as a comment, under `heading`.
std::string sequence_file_text(const Sequence &sequence, const std::vector<std::string> &gave,
                               const std::string &heading);

// The short form on the command line of a process of tqcheck: a letter a
// call (i, o, r, c, x), upper case for the second handle.
std::string short_form(const Sequence &sequence);
bool from_short_form(const std::string &text, Sequence &sequence);

} // namespace tqcheck

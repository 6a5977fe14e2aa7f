// The processes that a case's library starts, on Linux: tqcheck takes up
// every orphan among its descendants (it is their subreaper), so that each
// process a case's library starts stays its descendant whatever group or
// session it made, and a daemon's double fork leaves it tqcheck's child.
// Once a case's process has ended and been reaped, every descendant left
// is one that its library started.
#pragma once

#include "platform.h"

#include <string>

namespace tqcheck {

// Makes this process the subreaper of its descendants; false, with
// `problem` naming why, when it cannot.
bool take_up_orphans(std::string &problem);

// Ends every descendant of this process, and takes up each one ended,
// with each one's name and process id as it was found.
Leftovers end_descendants();

} // namespace tqcheck

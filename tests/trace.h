// Reads the software key's trace into a form that compares across runs:
// addresses differ from one process to the next, so each known one is
// replaced by a name.
#pragma once

#include <string>
#include <vector>

namespace tqtest {

// An address the caller knows, and the name it is shown as.
struct NamedAddress {
    const void *address;
    std::string name;
};

// `trace` without its comment lines (those starting with '#'), with the key
// handle that tq_open_first_key returned shown as KEY, the serial address of
// the first read shown as &serial and each of `names` shown as its name. Any
// other address stays as it was.
//
// A call in flight, a call with no result (nothing after its closing
// parenthesis: it never returned), may only be the last call, and throws
// std::runtime_error naming its line anywhere else.
std::string normalize_trace(const std::string &trace, const std::vector<NamedAddress> &names = {});

} // namespace tqtest

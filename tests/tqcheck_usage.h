// tqcheck's usage lines as it prints them, which the tests of its options
// and of its explorer both hold it to.
#pragma once

namespace tqtest {

inline constexpr const char kTqcheckUsage[] =
    "usage: tqcheck [--library FILE] [--reads N] [--timeout SECONDS] [--tap] [--json FILE]\n"
    "               [--compare OLD.json] [--emulator PROGRAM] [--junit FILE]\n"
    "               [--explore N [--seed S] [--explore-out FILE]] [--sequence FILE]\n";

} // namespace tqtest

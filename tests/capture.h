// This process's standard output or error, caught in a file while a test
// runs code that writes to it. googletest's own capture makes its file in
// /tmp on Linux whatever TEST_TMPDIR or TMPDIR say, so that a full or
// unwritable /tmp would fail every test that reads what was caught: this
// one makes it in the test's scratch folder, TEST_TMPDIR (which the suite
// sets for each test), or else in the temporary folder that TMPDIR names.
// A failure throws std::runtime_error, in one line that names the call.
#pragma once

#include <string>

namespace tqtest {

// What the process writes to standard output (or error) from here goes to
// the file, until captured_stdout() (or captured_stderr()).
void capture_stdout();
void capture_stderr();

// Gives the stream back and returns what was written to it meanwhile.
std::string captured_stdout();
std::string captured_stderr();

} // namespace tqtest

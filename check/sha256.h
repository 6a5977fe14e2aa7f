// SHA-256 of a file's bytes, for the kept report's name of the library it checked.
#pragma once

#include <string>

namespace tqcheck {

// The digest of the bytes of `text`, as 64 hex digits.
std::string sha256(const std::string &text);

} // namespace tqcheck

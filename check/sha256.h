// SHA-256 of a file, for the kept report's name of the library it checked.
#pragma once

#include <cstdint>
#include <string>

namespace tqcheck {

// The digest of the bytes of `text`, as 64 hex digits.
std::string sha256(const std::string &text);

// The size and digest of the file at `path`; false when it cannot be read.
bool file_digest(const std::string &path, std::uint64_t &size, std::string &digest);

} // namespace tqcheck

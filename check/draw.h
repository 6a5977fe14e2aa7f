// How the explorer draws a sequence: from a seed, by weights that make long
// runs of cycles, reopens and repeated reads come often, and only calls
// that the contract defines.
#pragma once

#include "model.h"

#include <cstddef>
#include <cstdint>

namespace tqcheck {

// splitmix64: the same numbers from a seed on every platform and standard
// library, so that a seed gives the same sequences everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // A number from 0 to `count` - 1.
    unsigned below(unsigned count) { return static_cast<unsigned>(next() % count); }

private:
    std::uint64_t state_;
};

// The longest sequence the explorer draws.
inline constexpr std::size_t kLongestDrawn = 40;

// A sequence of 1 to kLongestDrawn calls, each one the contract defines
// were every call before it to succeed.
Sequence draw_sequence(Random &random);

} // namespace tqcheck

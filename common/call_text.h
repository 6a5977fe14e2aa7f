// How a trace spells the key library's calls and their arguments, the same
// for every library that writes one and on every platform.
#pragma once

namespace common {

// A pointer as plain lower-case hexadecimal, the same on every platform.
struct Hex {
    char text[2 + 2 * sizeof(void *) + 1];
    explicit Hex(const void *pointer);
};

// A traced call with its arguments, as the trace shows it: the call's
// part of its line, before the arrow.
struct GetSerialCall {
    char text[96];
    GetSerialCall(const void *key, int index, int flags, const void *serial);
};
struct CloseKeyCall {
    char text[64];
    explicit CloseKeyCall(const void *key);
};

} // namespace common

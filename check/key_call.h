// The key library's calls as a case's steps and the explorer's sequences
// make them, on the first handle (0) or the second (1) of the keys opened.
#pragma once

#include "cases.h"
#include "spy/loader.h"
#include "tqcore/tqcore.h"

#include <cstdint>

namespace tqcheck {

// What *serial holds before each read: a failed read must leave it so.
constexpr std::uint32_t kSerialCanary = 0xA5A5A5A5U;

// Makes `call`, any but a read, on `keys[handle]` through `calls`: what it
// returned, an open as 1 for a handle and 0 for NULL, with the handle kept
// in `keys[handle]`.
int call_key(const tqspy::KeyCalls &calls, Call call, TQ_KEY *(&keys)[2], int handle);

} // namespace tqcheck

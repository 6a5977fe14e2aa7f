// Allocation that a test can make fail, as when memory runs out. Linked
// into a test program, it replaces every form of the global operator new
// and delete that pairs with malloc and free, so that no block from one
// form meets another's delete (the standard library and googletest call
// the nothrow forms too).
#pragma once

#include <cstddef>

namespace tqtest {

// Where `refuse` is set, each allocation first asks it with the block's
// size and fails where it says true; null, none fails.
void refuse_allocations(bool (*refuse)(std::size_t size));

} // namespace tqtest

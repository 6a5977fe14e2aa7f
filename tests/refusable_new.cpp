#include "refusable_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool (*)(std::size_t)> g_refuse{nullptr};

} // namespace

namespace tqtest {

void refuse_allocations(bool (*refuse)(std::size_t size))
{
    g_refuse = refuse;
}

} // namespace tqtest

// Kept out of line, so that the compiler does not pair an inlined malloc
// or free with a new or delete of its own.
[[gnu::noinline]] void *operator new(std::size_t size)
{
    bool (*refuse)(std::size_t) = g_refuse.load();
    if (refuse != nullptr && refuse(size))
        throw std::bad_alloc();
    if (void *block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

[[gnu::noinline]] void *operator new(std::size_t size, const std::nothrow_t & /*tag*/) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

[[gnu::noinline]] void operator delete(void *block) noexcept
{
    std::free(block);
}

[[gnu::noinline]] void operator delete(void *block, std::size_t /*size*/) noexcept
{
    std::free(block);
}

[[gnu::noinline]] void operator delete(void *block, const std::nothrow_t & /*tag*/) noexcept
{
    std::free(block);
}

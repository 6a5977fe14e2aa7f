#include "common/call_text.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace common {

Hex::Hex(const void *pointer)
{
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
}

GetSerialCall::GetSerialCall(const void *key, int index, int flags, const void *serial)
{
    std::snprintf(text, sizeof text, "tq_get_serial(%s, %d, %d, %s)", Hex(key).text, index, flags,
                  Hex(serial).text);
}

CloseKeyCall::CloseKeyCall(const void *key)
{
    std::snprintf(text, sizeof text, "tq_close_key(%s)", Hex(key).text);
}

} // namespace common

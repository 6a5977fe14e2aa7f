#include "key_call.h"

#include "cases.h"

namespace tqcheck {

int call_key(const tqspy::KeyCalls &calls, Call call, TQ_KEY *(&keys)[2], int handle)
{
    switch (call) {
    case Call::init:
        return calls.init();
    case Call::open:
        keys[handle] = calls.open_first_key();
        return keys[handle] != nullptr ? 1 : 0;
    case Call::close:
        return calls.close_key(keys[handle]);
    case Call::release:
        return calls.release();
    case Call::read:
        break;
    }
    return 0;
}

} // namespace tqcheck

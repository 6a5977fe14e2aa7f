/* Compiled as C11, never linked: the key library's header stands on its own in C. */
#include "tqcore/tqcore.h"

#include <stdint.h>

int tqcore_c_check(TQ_KEY *key, uint32_t *serial);

int tqcore_c_check(TQ_KEY *key, uint32_t *serial)
{
    return tq_get_serial(key, 0, 0, serial) && tq_close_key(key);
}

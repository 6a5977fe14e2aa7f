/* Compiled as C11: the key library's header stands on its own in C. */
#include "tqcore/tqcore.h"

#include <stddef.h>

int tqcore_c_check(void);

int tqcore_c_check(void)
{
    uint32_t serial = 0;
    TQ_KEY *key = NULL;
    int (*read)(TQ_KEY *, int, int, uint32_t *) = tq_get_serial;
    return read != NULL && key == NULL && serial == 0;
}

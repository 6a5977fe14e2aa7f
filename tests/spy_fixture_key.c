/*
 * A small key library for the spy's tests, built twice from this file.
 *
 * As it is, its tq_open_first_key starts the library again through its own
 * exported tq_init, as a real key library may: loaded by the spy, which the
 * program has loaded first under the same names, that call must reach this
 * library itself and not come back through the spy.
 *
 * Its calls succeed with results other than 1, which the spy must hand back
 * and trace as they came.
 *
 * With SPY_FIXTURE_WITHOUT_CLOSE it has no tq_close_key: a key library with
 * one of the five calls missing.
 */
#include "tqcore/tqcore.h"

#include <stddef.h>

struct tq_key_st {
    int open;
};

static TQ_KEY the_key;

TQCORE_API int tq_init(void)
{
    return 2;
}

TQCORE_API TQ_KEY *tq_open_first_key(void)
{
    if (tq_init() == 0)
        return NULL;
    the_key.open = 1;
    return &the_key;
}

/* The key answers no read. */
TQCORE_API int tq_get_serial(TQ_KEY *key, int index, int flags, uint32_t *serial)
{
    (void)key;
    (void)index;
    (void)flags;
    (void)serial;
    return 0;
}

#ifndef SPY_FIXTURE_WITHOUT_CLOSE
TQCORE_API int tq_close_key(TQ_KEY *key)
{
    const int was_open = key == &the_key && the_key.open;
    the_key.open = 0;
    return was_open ? 3 : 0;
}
#endif

TQCORE_API int tq_release(void)
{
    the_key.open = 0;
    return -1;
}

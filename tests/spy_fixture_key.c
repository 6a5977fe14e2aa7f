/*
 * A small key library for the spy's tests, built twice from this file.
 *
 * As it is, its tq_open_first_key starts the library again through its own
 * exported tq_init, as a real key library may, and each later call makes the
 * call before it the same way: tq_get_serial calls tq_open_first_key,
 * tq_close_key calls tq_get_serial and tq_release calls tq_close_key. Loaded
 * by the spy, which the program has loaded first under the same names, each
 * such call must reach this library itself, or come back through the spy
 * untraced.
 *
 * Its calls succeed with results other than 1, which the spy must hand back
 * and trace as they came.
 *
 * With SPY_FIXTURE_WITHOUT_CLOSE it has no tq_close_key: a key library with
 * one of the five calls missing.
 */
#include "tqcore/tqcore.h"

#include <stddef.h>
#include <stdint.h>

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
    (void)tq_open_first_key();
    return 0;
}

#ifndef SPY_FIXTURE_WITHOUT_CLOSE
TQCORE_API int tq_close_key(TQ_KEY *key)
{
    uint32_t serial = 0;
    const int was_open = key == &the_key && the_key.open;
    (void)tq_get_serial(key, 0, 0, &serial);
    the_key.open = 0;
    return was_open ? 3 : 0;
}
#endif

TQCORE_API int tq_release(void)
{
#ifndef SPY_FIXTURE_WITHOUT_CLOSE
    (void)tq_close_key(&the_key);
#endif
    the_key.open = 0;
    return -1;
}

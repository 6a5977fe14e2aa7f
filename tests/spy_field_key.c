/*
 * A key library as the spy meets them in the field, for the spy's tests.
 * SPY_FIELD_KEY, read at each tq_init, chooses how it misbehaves:
 *
 *   slow   tq_init takes 200 ms and tq_release 300 ms
 *   hang   the third tq_get_serial never returns
 *   abort  the third tq_get_serial ends the process (SIGABRT)
 *   nest   tq_init calls the library's own exported tq_release
 *
 * SPY_FIELD_KEY_LOAD, read as the library is loaded, makes its start-up
 * code misbehave before any call can be made:
 *
 *   hang   loading it never ends
 *   abort  loading it ends the process (SIGABRT)
 *   call   its start-up code calls its own exported tq_release
 *
 * Its results are all unusual, so that a caller sees whether they came
 * back as they were: tq_init gives 2, a read 7 (success, though not 1)
 * with the serial 1000 * n + 31 * index + flags for the n-th read, as
 * unsigned 32-bit arithmetic gives it, and 0 from the third read on;
 * tq_close_key gives 42, tq_release -1.
 */
#include "tqcore/tqcore.h"

#include "fixture_platform.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct tq_key_st {
    int open;
};

static TQ_KEY the_key;
static char mode[8];
static unsigned reads;

static int is_mode(const char *name)
{
    return strcmp(mode, name) == 0;
}

/* Run by the system's loader as it loads the library. */
__attribute__((constructor)) static void start_up(void)
{
    const char *setting = getenv("SPY_FIELD_KEY_LOAD");
    if (setting != NULL && strcmp(setting, "hang") == 0)
        fixture_wait_for_ever();
    if (setting != NULL && strcmp(setting, "abort") == 0)
        abort();
    if (setting != NULL && strcmp(setting, "call") == 0)
        (void)tq_release();
}

TQCORE_API int tq_init(void)
{
    const char *setting = getenv("SPY_FIELD_KEY");
    mode[0] = '\0';
    if (setting != NULL)
        strncat(mode, setting, sizeof mode - 1);
    reads = 0;
    if (is_mode("slow"))
        fixture_sleep_ms(200);
    if (is_mode("nest"))
        (void)tq_release();
    return 2;
}

TQCORE_API TQ_KEY *tq_open_first_key(void)
{
    the_key.open = 1;
    return &the_key;
}

TQCORE_API int tq_get_serial(TQ_KEY *key, int index, int flags, uint32_t *serial)
{
    (void)key;
    if (++reads < 3) {
        *serial = 1000U * reads + 31U * (uint32_t)index + (uint32_t)flags;
        return 7;
    }
    if (is_mode("hang"))
        fixture_wait_for_ever();
    if (is_mode("abort"))
        abort();
    return 0;
}

TQCORE_API int tq_close_key(TQ_KEY *key)
{
    (void)key;
    the_key.open = 0;
    return 42;
}

TQCORE_API int tq_release(void)
{
    if (is_mode("slow"))
        fixture_sleep_ms(300);
    return -1;
}

/*
 * A key library for the explorer's tests: it keeps every clause of
 * tqcore.h in the short sequences of tqcheck's cases, and breaks one only
 * in a longer sequence, the one that EXPLORE_FIXTURE_BUG, read at each
 * tq_init, names:
 *
 *   slot-leak        tq_close_key does not give back its slot, of two that
 *                    each tq_init makes: the third open of a cycle fails
 *   third-cycle      the third tq_init of the process gives the key another
 *                    serial
 *   reopen-read      once a handle was read three times and closed, a read
 *                    of a later handle writes 0 to *serial and fails
 *   close-after-two  tq_close_key of a handle read twice, no more, no
 *                    fewer, crashes
 *   fifth-read-hang  the fifth read of one handle never returns
 *   read-exits       a read ends the process with status 0
 *   load-crash       its constructor raises a fault
 *   unload-crash     its destructor raises a fault
 *   once             the second read of a cycle's second handle makes the
 *                    file that EXPLORE_FIXTURE_MARK names, and gives another
 *                    serial, where that file was not there yet: the break
 *                    does not come again
 *
 * Unset, it keeps the contract: one key, serial 4242, that one handle at a
 * time holds, and every read of an open handle succeeds.
 */
#include "tqcore/tqcore.h"

#include "fixture_platform.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct tq_key_st {
    int open;
};

static TQ_KEY the_key;
static char bug[32];
static int started;
static unsigned inits, opens_of_cycle, free_slots, reads_of_handle;
static int read_three_and_closed;

static int has(const char *name)
{
    return strcmp(bug, name) == 0;
}

#if defined(__GNUC__)
__attribute__((constructor)) static void loaded(void)
{
    const char *setting = getenv("EXPLORE_FIXTURE_BUG");
    if (setting != NULL && strcmp(setting, "load-crash") == 0)
        fixture_crash();
}

__attribute__((destructor)) static void unloaded(void)
{
    if (has("unload-crash"))
        fixture_crash();
}
#endif

/* Whether the mark was not there yet; it is now. */
static int first_without_mark(void)
{
    const char *mark = getenv("EXPLORE_FIXTURE_MARK");
    FILE *file = mark != NULL ? fopen(mark, "r") : NULL;
    if (mark == NULL)
        return 0;
    if (file != NULL) {
        fclose(file);
        return 0;
    }
    file = fopen(mark, "w");
    if (file != NULL)
        fclose(file);
    return 1;
}

TQCORE_API int tq_init(void)
{
    const char *setting = getenv("EXPLORE_FIXTURE_BUG");
    strncpy(bug, setting != NULL ? setting : "", sizeof bug - 1);
    ++inits;
    started = 1;
    free_slots = 2;
    opens_of_cycle = 0;
    the_key.open = 0;
    return 1;
}

TQCORE_API TQ_KEY *tq_open_first_key(void)
{
    if (!started || the_key.open)
        return NULL;
    if (has("slot-leak") && free_slots == 0)
        return NULL;
    --free_slots;
    ++opens_of_cycle;
    the_key.open = 1;
    reads_of_handle = 0;
    return &the_key;
}

TQCORE_API int tq_get_serial(TQ_KEY *key, int index, int flags, uint32_t *serial)
{
    if (key != &the_key || !the_key.open || serial == NULL || index != 0 || flags != 0)
        return 0;
    if (has("reopen-read") && read_three_and_closed) {
        *serial = 0;
        return 0;
    }
    if (has("read-exits"))
        exit(0);
    if (++reads_of_handle == 5 && has("fifth-read-hang"))
        fixture_wait_for_ever();
    if (has("once") && opens_of_cycle == 2 && reads_of_handle == 2 && first_without_mark()) {
        *serial = 4343U;
        return 1;
    }
    *serial = has("third-cycle") && inits >= 3 ? 4343U : 4242U;
    return 1;
}

TQCORE_API int tq_close_key(TQ_KEY *key)
{
    if (key != &the_key || !the_key.open)
        return 0;
    if (has("close-after-two") && reads_of_handle == 2)
        fixture_crash();
    the_key.open = 0;
    if (!has("slot-leak"))
        ++free_slots;
    if (reads_of_handle >= 3)
        read_three_and_closed = 1;
    return 1;
}

TQCORE_API int tq_release(void)
{
    started = 0;
    the_key.open = 0;
    return 1;
}

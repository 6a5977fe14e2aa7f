/*
 * A program of a user's own, built against the installed software key: it
 * makes each of the five calls once and prints their results on one line.
 */
#include <tqcore/tqcore.h>

#include <inttypes.h>
#include <stdio.h>

int main(void)
{
    uint32_t serial = 0;
    const int started = tq_init();
    TQ_KEY *key = tq_open_first_key();
    const int read = tq_get_serial(key, 0, 0, &serial);
    const int closed = tq_close_key(key);
    const int released = tq_release();
    printf("init %d open %d read %d serial %" PRIu32 " close %d release %d\n", started, key != NULL,
           read, serial, closed, released);
    return 0;
}

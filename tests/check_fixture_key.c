/*
 * A key library for tqcheck's tests, which keeps the contract of tqcore.h
 * but for the one clause that CHECK_FIXTURE_BREAK, read at each call, names:
 *
 *   again            a tq_init after tq_release gives the key another serial
 *   release-unopened tq_release crashes when no key was opened since tq_init
 *   release-open     tq_release leaves an open key open
 *   serial           each read of a handle gives another serial
 *   canary           a failed read writes 0 to *serial
 *   close            tq_close_key fails and leaves the key open
 *   failed-init      tq_init fails, and a tq_open_first_key after it crashes
 *   read-crash       every read crashes
 *   open-hang        the second tq_open_first_key of a process never returns
 *   open-hang-deaf   the same, and from its load on it ignores the
 *                    console's Ctrl-C and Ctrl-Break, which on Windows reach
 *                    every process of the console: only tqcheck can end it
 *   again-read-fails a read after a tq_release fails
 *   slow-read        each read takes 1 ms
 *   rare-slow-read   every fiftieth read takes 10 ms, the others none
 *   late-read-hang   each read takes 1 ms, and the 1200th of a process
 *                    never returns
 *   flags-crash      a read with non-zero flags crashes
 *   read-exit        every read ends the process with status 3
 *   read-exit-0      every read ends the process with status 0
 *   read-signal      every read ends the process by a real-time signal
 *   null-serial      a read into a null serial succeeds, and every other
 *                    read fails
 *
 * and the hostile ones, which keep every clause but behave as a vendor's
 * library may around its calls:
 *
 *   load-thread      starts a thread when it is loaded, which tq_init
 *                    needs running
 *   load-hang        its constructor never returns
 *   load-crash       its constructor raises a fault
 *   load-slow        its constructor takes 200 ms
 *   load-hang-later  its constructor never returns, but in the first
 *                    process that loads it, which makes the file that
 *                    CHECK_FIXTURE_MARK names
 *   load-crash-later the same, with a fault
 *   load-no-sigchld  its constructor ignores SIGCHLD, and every read
 *                    raises a fault
 *   unload-hang      its destructor never returns
 *   unload-exit      its destructor ends the process with status 7
 *   unload-slow      its destructor takes 1.5 s (on Windows, in
 *                    DLL_PROCESS_DETACH, where a DLL's destructors run)
 *   init-forks       tq_init starts a process that sleeps 2 s
 *   init-detaches    tq_init starts a process left to run 30 s on its own
 *   init-tree        tq_init starts a process that starts two: one that
 *                    runs 30 s, and one that ends at once and stays a
 *                    zombie
 *   init-daemon      tq_init starts a daemon, in a session of its own, that
 *                    runs 30 s; as many as CHECK_FIXTURE_DAEMONS says, if set
 *   init-prints      tq_init writes "keylib: ready " to standard output
 *   init-prints-byte tq_init writes "." to standard output, one byte
 *   init-closes      tq_init closes every descriptor from 3 up
 *   init-makes-file  tq_init adds a line to the file CHECK_FIXTURE_FILE
 *                    names, making it: a file that appears while tqcheck
 *                    runs
 *   misuse-canary    a read that fails for a misuse (a closed handle, a
 *                    non-zero index or flags) writes 0xdeadbeef to *serial
 *   read-200ms       each read takes 200 ms
 *   batch-slow       the first 16 reads of a process are as short as a
 *                    real library's (tens of ns, which tqcheck times in
 *                    batches of about 128), the next 128 take 20 ms each,
 *                    and the rest are short again
 *   read-2us         each read works 2 microseconds
 *   read-20us        each read works 20 microseconds
 *
 * Unset, it keeps the contract: one key, serial 4242, that one handle at a
 * time holds; the first three reads of a handle succeed and the rest fail,
 * leaving *serial as it was.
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
static unsigned inits, opens, reads_of_handle, reads, releases;
static int opened_since_init;

static int breaks(const char *clause)
{
    const char *setting = getenv("CHECK_FIXTURE_BREAK");
    return setting != NULL && strcmp(setting, clause) == 0;
}

static volatile unsigned ticks;

/* Whether a process loaded the library before this one: the first makes
 * the file that CHECK_FIXTURE_MARK names, which the others find. */
static int loaded_before(void)
{
    const char *mark = getenv("CHECK_FIXTURE_MARK");
    FILE *file = mark == NULL ? NULL : fopen(mark, "r");
    if (file != NULL) {
        fclose(file);
        return 1;
    }
    file = mark == NULL ? NULL : fopen(mark, "w");
    if (file != NULL)
        fclose(file);
    return 0;
}

#if defined(__GNUC__)
__attribute__((constructor)) static void loaded(void)
{
    if (breaks("load-thread"))
        fixture_start_ticker(&ticks);
    if (breaks("load-hang"))
        fixture_wait_for_ever();
    if (breaks("load-crash"))
        fixture_crash();
    if (breaks("load-slow"))
        fixture_sleep_ms(200);
    if (breaks("load-hang-later") && loaded_before())
        fixture_wait_for_ever();
    if (breaks("load-crash-later") && loaded_before())
        fixture_crash();
    if (breaks("load-no-sigchld"))
        fixture_ignore_children();
    if (breaks("open-hang-deaf"))
        fixture_ignore_console_interrupts();
}

__attribute__((destructor)) static void unloaded(void)
{
    if (breaks("unload-hang"))
        fixture_wait_for_ever();
    if (breaks("unload-exit"))
        fixture_exit_now(7);
    if (breaks("unload-slow"))
        fixture_sleep_ms(1500);
}
#endif

TQCORE_API int tq_init(void)
{
    if (breaks("load-thread")) {
        /* Its thread does the work: without it, nothing moves. */
        const unsigned before = ticks;
        while (ticks == before)
            fixture_sleep_ms(1);
    }
    if (breaks("init-forks"))
        fixture_start_sleeper(2000, 0);
    if (breaks("init-detaches"))
        fixture_start_sleeper(30000, 1);
    if (breaks("init-tree"))
        fixture_start_tree(30000);
    if (breaks("init-daemon")) {
        const char *count = getenv("CHECK_FIXTURE_DAEMONS");
        for (int i = count == NULL ? 1 : atoi(count); i > 0; --i)
            fixture_start_daemon(30);
    }
    if (breaks("init-prints")) {
        fputs("keylib: ready ", stdout);
        fflush(stdout);
    }
    if (breaks("init-prints-byte")) {
        fputs(".", stdout);
        fflush(stdout);
    }
    if (breaks("init-closes"))
        fixture_close_descriptors();
    if (breaks("init-makes-file")) {
        FILE *made = fopen(getenv("CHECK_FIXTURE_FILE"), "ab");
        if (made != NULL) {
            fputs("made by the library\n", made);
            fclose(made);
        }
    }
    ++inits;
    opened_since_init = 0;
    return breaks("failed-init") ? 0 : 1;
}

TQCORE_API TQ_KEY *tq_open_first_key(void)
{
    if (breaks("failed-init") && inits > 0)
        fixture_crash();
    if (++opens == 2 && (breaks("open-hang") || breaks("open-hang-deaf"))) {
        fixture_wait_for_ever();
    }
    if (the_key.open)
        return NULL;
    the_key.open = 1;
    opened_since_init = 1;
    reads_of_handle = 0;
    return &the_key;
}

/* A read that keeps the contract and does nothing else. */
static int plain_read(TQ_KEY *key, int index, int flags, uint32_t *serial)
{
    if (key != &the_key || !the_key.open || serial == NULL || index != 0 || flags != 0 ||
        ++reads_of_handle > 3)
        return 0;
    *serial = 4242U;
    return 1;
}

/* batch-slow, read once: the setting's look-up alone would make each read
 * too long to be batched by 128. */
static int batch_slow(void)
{
    static int setting = -1;
    if (setting < 0)
        setting = breaks("batch-slow");
    return setting;
}

TQCORE_API int tq_get_serial(TQ_KEY *key, int index, int flags, uint32_t *serial)
{
    if (batch_slow()) {
        if (++reads > 16 && reads <= 16 + 128)
            fixture_sleep_ms(20);
        return plain_read(key, index, flags, serial);
    }
    if (breaks("read-crash"))
        fixture_crash();
    if (breaks("read-exit"))
        exit(3);
    if (breaks("read-exit-0"))
        exit(0);
    if (breaks("read-signal"))
        fixture_real_time_signal();
    if (breaks("load-no-sigchld"))
        fixture_crash();
    if (breaks("read-200ms"))
        fixture_sleep_ms(200);
    if (breaks("read-2us"))
        fixture_spin_ns(2000);
    if (breaks("read-20us"))
        fixture_spin_ns(20000);
    ++reads;
    if (breaks("slow-read"))
        fixture_sleep_ms(1);
    if (breaks("rare-slow-read") && reads % 50 == 0)
        fixture_sleep_ms(10);
    if (breaks("late-read-hang")) {
        fixture_sleep_ms(1);
        if (reads == 1200)
            fixture_wait_for_ever();
    }
    if (breaks("flags-crash") && flags != 0)
        fixture_crash();
    if (breaks("null-serial"))
        return serial == NULL;
    if (breaks("again-read-fails") && releases > 0)
        return 0;
    if (key != &the_key || !the_key.open || serial == NULL || index != 0 || flags != 0 ||
        ++reads_of_handle > 3) {
        if (breaks("canary") && serial != NULL)
            *serial = 0;
        if (breaks("misuse-canary") && serial != NULL && reads_of_handle <= 3)
            *serial = 0xdeadbeefU;
        return 0;
    }
    *serial = 4242U;
    if (breaks("again"))
        *serial += inits;
    if (breaks("serial"))
        *serial += reads_of_handle;
    return 1;
}

TQCORE_API int tq_close_key(TQ_KEY *key)
{
    if (key != &the_key || !the_key.open)
        return 0;
    if (breaks("close"))
        return 0;
    the_key.open = 0;
    return 1;
}

TQCORE_API int tq_release(void)
{
    ++releases;
    if (breaks("release-unopened") && !opened_since_init)
        fixture_crash();
    if (!breaks("release-open"))
        the_key.open = 0;
    return 1;
}

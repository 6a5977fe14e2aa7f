/* The fixture key libraries' platform operations on POSIX. */
#define _POSIX_C_SOURCE 200809L /* nanosleep, pause and SIGRTMIN, in strict C */
#include "fixture_platform.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

void fixture_sleep_ms(unsigned ms)
{
    struct timespec left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

void fixture_wait_for_ever(void)
{
    for (;;)
        pause();
}

void fixture_crash(void)
{
    raise(SIGSEGV);
}

void fixture_real_time_signal(void)
{
    raise(SIGRTMIN);
}

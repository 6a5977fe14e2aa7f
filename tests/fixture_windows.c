/* The fixture key libraries' platform operations on Windows. */
#include "fixture_platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

void fixture_sleep_ms(unsigned ms)
{
    Sleep(ms);
}

void fixture_wait_for_ever(void)
{
    for (;;)
        Sleep(INFINITE);
}

void fixture_crash(void)
{
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, NULL);
}

void fixture_real_time_signal(void) {}

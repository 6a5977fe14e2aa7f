/* What the fixture key libraries ask of the platform, one file for each
 * behind this header: fixture_posix.c and fixture_windows.c. */
#ifndef TQ_TESTS_FIXTURE_PLATFORM_H
#define TQ_TESTS_FIXTURE_PLATFORM_H

/* Waits `ms` milliseconds, resumed across signals. */
void fixture_sleep_ms(unsigned ms);

/* Waits for good, without spinning, as a hung library's thread does. */
void fixture_wait_for_ever(void);

/* The fault that a store through a null pointer raises (SIGSEGV, or an
 * access violation); a sanitized build would catch the store itself. */
void fixture_crash(void);

/* Ends the process by a real-time signal where the platform has them;
 * Windows has none, and there it returns. */
void fixture_real_time_signal(void);

#endif

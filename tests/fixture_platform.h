/* What the fixture key libraries ask of the platform, one file for each
 * behind this header: fixture_posix.c and fixture_windows.c. */
#ifndef TQ_TESTS_FIXTURE_PLATFORM_H
#define TQ_TESTS_FIXTURE_PLATFORM_H

/* Waits `ms` milliseconds, resumed across signals. */
void fixture_sleep_ms(unsigned ms);

/* Spins for `ns` nanoseconds on the monotonic clock, as a call that works
 * that long does. */
void fixture_spin_ns(unsigned ns);

/* Waits for good, without spinning, as a hung library's thread does. */
void fixture_wait_for_ever(void);

/* The fault that a store through a null pointer raises (SIGSEGV, or an
 * access violation); a sanitized build would catch the store itself. */
void fixture_crash(void);

/* Ends the process by a real-time signal where the platform has them;
 * Windows has none, and there it returns. */
void fixture_real_time_signal(void);

/* Starts a thread that adds one to *counter every millisecond, for good. */
void fixture_start_ticker(volatile unsigned *counter);

/* Starts a process that sleeps `ms` milliseconds and ends; `orphaned`, its
 * parent ends at once, so that it is left to run on its own. Windows: none
 * is started. */
void fixture_start_sleeper(unsigned ms, int orphaned);

/* Starts a daemon as a service does: in a session (POSIX) or a console
 * group (Windows) of its own, apart from the process, which it outlives by
 * `seconds`: "sleep" after a double fork, or a cmd.exe that never runs. */
void fixture_start_daemon(unsigned seconds);

/* Starts a helper that starts two processes of its own, one that sleeps
 * `ms` milliseconds as it does, and one that ends at once and is never
 * waited for; it returns once all three are there. Windows: none is
 * started. */
void fixture_start_tree(unsigned ms);

/* Closes every descriptor from 3 up, as a library that "cleans up" does;
 * Windows has nothing alike, and there it returns. */
void fixture_close_descriptors(void);

/* Ignores the end of child processes (SIGCHLD set to SIG_IGN); Windows has
 * no such setting, and there it returns. */
void fixture_ignore_children(void);

/* Ignores the console's Ctrl-C and Ctrl-Break (Windows), or SIGINT. */
void fixture_ignore_console_interrupts(void);

/* Ends the process at once with `status`, no exit handler run. */
void fixture_exit_now(int status);

#endif

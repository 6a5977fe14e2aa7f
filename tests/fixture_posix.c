/* The fixture key libraries' platform operations on POSIX. */
#define _POSIX_C_SOURCE 200809L /* nanosleep, pause and SIGRTMIN, in strict C */
#include "fixture_platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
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

static void *tick(void *counter)
{
    for (;;) {
        ++*(volatile unsigned *)counter;
        fixture_sleep_ms(1);
    }
    return NULL;
}

void fixture_start_ticker(volatile unsigned *counter)
{
    pthread_t thread;
    if (pthread_create(&thread, NULL, tick, (void *)(uintptr_t)counter) == 0)
        pthread_detach(thread);
}

void fixture_start_sleeper(unsigned ms, int orphaned)
{
    const pid_t pid = fork();
    if (pid != 0)
        return;
    if (orphaned && fork() != 0)
        _exit(0);
    fixture_sleep_ms(ms);
    _exit(0);
}

void fixture_start_daemon(unsigned seconds)
{
    const pid_t pid = fork();
    if (pid > 0)
        waitpid(pid, NULL, 0);
    if (pid != 0)
        return;
    setsid();
    /* Its parent ends once it runs "sleep", whose start closes the pipe. */
    int started[2];
    if (pipe(started) != 0 || fcntl(started[1], F_SETFD, FD_CLOEXEC) != 0)
        _exit(1);
    if (fork() != 0) {
        char byte;
        close(started[1]);
        while (read(started[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    char lasting[16];
    snprintf(lasting, sizeof lasting, "%u", seconds);
    execlp("sleep", "sleep", lasting, (char *)NULL);
    _exit(127);
}

void fixture_start_tree(unsigned ms)
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    const pid_t helper = fork();
    if (helper != 0) {
        char byte;
        close(ready[1]);
        while (helper > 0 && read(ready[0], &byte, 1) < 0) {
        }
        close(ready[0]);
        return;
    }
    close(ready[0]);
    if (fork() == 0) {
        fixture_sleep_ms(ms);
        _exit(0);
    }
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    /* The one that ended stays a zombie: it is waited for, but not reaped. */
    siginfo_t info;
    while (waitid(P_PID, (id_t)ended, &info, WEXITED | WNOWAIT) != 0) {
    }
    if (write(ready[1], "", 1) != 1)
        _exit(1);
    fixture_sleep_ms(ms);
    _exit(0);
}

void fixture_close_descriptors(void)
{
    struct rlimit limit;
    const int most = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                         ? (int)limit.rlim_cur
                         : 65536;
    for (int fd = 3; fd < most; ++fd)
        close(fd);
}

void fixture_ignore_children(void)
{
    signal(SIGCHLD, SIG_IGN);
}

void fixture_ignore_console_interrupts(void)
{
    signal(SIGINT, SIG_IGN);
}

void fixture_exit_now(int status)
{
    _exit(status);
}

void fixture_spin_ns(unsigned ns)
{
    struct timespec start;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do
        clock_gettime(CLOCK_MONOTONIC, &now);
    while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < (long)ns);
}

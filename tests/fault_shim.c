/* Preloaded into a program under test (after nothing, before libfiu's
 * fiu_posix_preload.so): fails the Nth call of one failure point with one
 * errno, and reports what the run did.
 *
 *   TQ_FAULT_POINT   the failure point: one of libfiu's POSIX wrappers
 *                    (posix/io/oc/open, posix/io/rw/write, ...) or one of
 *                    this file's own (tqfault/...)
 *   TQ_FAULT_NTH     which call of it fails, counting from 1
 *   TQ_FAULT_ERRNO   the errno it fails with
 *   TQ_FAULT_REPORT  the file this writes its report to
 *
 * libfiu counts and fails its own wrappers' calls through the callback
 * below. This file wraps what libfiu does not: fstat, stat, fcntl, flock,
 * pthread_sigmask, sigpending, realpath, dlopen, dladdr and dlsym,
 * memfd_create, posix_fallocate and prctl, a short write
 * (tqfault/write/short: half the bytes, which libfiu's write/reduce cuts
 * by a random amount instead) and a short write followed by a failure of
 * the write that goes on with the rest (tqfault/write/short-then-fail: an
 * interruption or a full disk after partial progress).
 *
 * The report has "fired" once the failure was made, and, after the
 * program's tq_release, one "fd TARGET" line for each descriptor opened
 * since the start and still open, one "object PATH" line for each shared
 * object loaded since then and still loaded, "mask changed" if the signal
 * mask is not what it was at the start, then "released". It is written with plain
 * system calls, which no wrapper sees. */
#define _GNU_SOURCE
/* This file defines the C library's own functions, which a fortified
 * build's headers declare as inline wrappers of their checked forms: it is
 * built unfortified, whatever the build asks. */
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <features.h>
#include <fiu-control.h>
#include <fiu.h>
#include <link.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
/* <sys/syscall.h> is the header that syscall(2) names for the SYS_ numbers,
 * which include-what-you-use 0.18 takes for an internal one of <syscall.h>. */
/* IWYU pragma: no_include <syscall.h> */

#define MAX_FDS 64
#define TARGET_SIZE 256

struct open_fd {
    int fd;
    char target[TARGET_SIZE];
};

static const char *point = "";
static long nth;
static long calls;
static int report = -1;
static sigset_t start_mask;
static struct open_fd start_fds[MAX_FDS];
static int start_count;

/* The real dlsym, found by its version: dlsym itself is wrapped here. It
 * is first needed by libfiu's start-up, which may come before this file's.
 * A C library without glibc's symbol versions (dlvsym) has no other way
 * to reach it from here: there dlsym is not wrapped, and the point
 * tqfault/dlsym never fires. */
typedef void *(*lookup)(void *, const char *);
#ifdef __GLIBC__
static lookup real_dlsym(void)
{
    static lookup found;
    if (found == NULL)
        found = __extension__(lookup) dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    return found;
}
#else
static lookup real_dlsym(void)
{
    return dlsym;
}
#endif

/* The next definition of `name`: libfiu's, or the C library's. */
#define REAL(name) (__extension__(__typeof__(&name)) real_dlsym()(RTLD_NEXT, #name))

static void say(const char *text)
{
    if (report >= 0)
        syscall(SYS_write, report, text, strlen(text));
}

/* The descriptors open now, but for the one that lists them. */
static int list_fds(struct open_fd *fds)
{
    char entries[4096];
    int count = 0;
    const int dir = (int)syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        return 0;
    for (long got; (got = syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0;) {
        for (long at = 0; at < got;) {
            const unsigned short size = *(unsigned short *)(entries + at + 16);
            const char *name = entries + at + 19;
            const int fd = atoi(name);
            at += size;
            if (name[0] < '0' || name[0] > '9' || fd == dir || fd == report || count == MAX_FDS)
                continue;
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            const long length =
                syscall(SYS_readlinkat, AT_FDCWD, link, fds[count].target, TARGET_SIZE - 1);
            fds[count].target[length < 0 ? 0 : length] = '\0';
            fds[count++].fd = fd;
        }
    }
    syscall(SYS_close, dir);
    return count;
}

#define MAX_OBJECTS 64

struct objects {
    int count;
    const char *names[MAX_OBJECTS];
};

static struct objects start_objects;

static int note_object(struct dl_phdr_info *info, size_t size, void *data)
{
    (void)size;
    struct objects *objects = data;
    if (objects->count < MAX_OBJECTS)
        objects->names[objects->count++] = info->dlpi_name;
    return 0;
}

static int was_loaded(const char *name)
{
    for (int n = 0; n < start_objects.count; ++n)
        if (strcmp(start_objects.names[n], name) == 0)
            return 1;
    return 0;
}

static int was_open(const struct open_fd *fd)
{
    for (int n = 0; n < start_count; ++n)
        if (start_fds[n].fd == fd->fd && strcmp(start_fds[n].target, fd->target) == 0)
            return 1;
    return 0;
}

/* Picks the Nth call of the point; libfiu sets errno from the failinfo. */
static int nth_call(const char *name, int *failnum, void **failinfo, unsigned int *flags)
{
    (void)name;
    (void)failnum;
    (void)failinfo;
    (void)flags;
    if (++calls != nth)
        return 0;
    say("fired\n");
    return 1;
}

__attribute__((constructor)) static void start(void)
{
    const char *path = getenv("TQ_FAULT_REPORT");
    const char *wanted = getenv("TQ_FAULT_POINT");
    const char *which = getenv("TQ_FAULT_NTH");
    const char *error = getenv("TQ_FAULT_ERRNO");
    if (path != NULL)
        report = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                              0644);
    REAL(pthread_sigmask)(SIG_BLOCK, NULL, &start_mask);
    start_count = list_fds(start_fds);
    dl_iterate_phdr(note_object, &start_objects);
    if (wanted == NULL || which == NULL)
        return;
    point = wanted;
    nth = atol(which);
    fiu_init(0);
    fiu_enable_external(point, 1, (void *)(error == NULL ? 0L : atol(error)), 0, nth_call);
}

/* Whether this call of `name`, one of this file's points, is to fail. */
static int fails(const char *name)
{
    return strcmp(point, name) == 0 && fiu_fail(name) != 0;
}

static int fault_errno(void)
{
    return (int)(long)fiu_failinfo();
}

int fstat(int fd, struct stat *st)
{
    if (fails("tqfault/fstat")) {
        errno = fault_errno();
        return -1;
    }
    return REAL(fstat)(fd, st);
}

int stat(const char *path, struct stat *st)
{
    if (fails("tqfault/stat")) {
        errno = fault_errno();
        return -1;
    }
    return REAL(stat)(path, st);
}

int fcntl(int fd, int command, ...)
{
    va_list args;
    va_start(args, command);
    const long argument = va_arg(args, long);
    va_end(args);
    if (fails("tqfault/fcntl")) {
        errno = fault_errno();
        return -1;
    }
    return REAL(fcntl)(fd, command, argument);
}

int flock(int fd, int operation)
{
    if (fails("tqfault/flock")) {
        errno = fault_errno();
        return -1;
    }
    return REAL(flock)(fd, operation);
}

/* It gives the error as its result, and leaves errno alone. */
int pthread_sigmask(int how, const sigset_t *set, sigset_t *old)
{
    if (fails("tqfault/pthread_sigmask"))
        return fault_errno();
    return REAL(pthread_sigmask)(how, set, old);
}

int sigpending(sigset_t *set)
{
    if (fails("tqfault/sigpending")) {
        errno = fault_errno();
        return -1;
    }
    return REAL(sigpending)(set);
}

char *realpath(const char *path, char *resolved)
{
    if (fails("tqfault/realpath")) {
        errno = fault_errno();
        return NULL;
    }
    return REAL(realpath)(path, resolved);
}

void *dlopen(const char *path, int flags)
{
    if (fails("tqfault/dlopen"))
        return NULL;
    return REAL(dlopen)(path, flags);
}

int dladdr(const void *address, Dl_info *info)
{
    if (fails("tqfault/dladdr"))
        return 0;
    return REAL(dladdr)(address, info);
}

int memfd_create(const char *name, unsigned int flags)
{
    if (fails("tqfault/memfd_create")) {
        errno = fault_errno();
        return -1;
    }
    return REAL(memfd_create)(name, flags);
}

/* It gives the error as its result, and leaves errno alone. */
int posix_fallocate(int fd, off_t offset, off_t length)
{
    if (fails("tqfault/posix_fallocate"))
        return fault_errno();
    return REAL(posix_fallocate)(fd, offset, length);
}

/* Every option's arguments are words, which the call passes on whole. */
int prctl(int option, ...)
{
    va_list args;
    va_start(args, option);
    const unsigned long second = va_arg(args, unsigned long);
    const unsigned long third = va_arg(args, unsigned long);
    const unsigned long fourth = va_arg(args, unsigned long);
    const unsigned long fifth = va_arg(args, unsigned long);
    va_end(args);
    if (fails("tqfault/prctl")) {
        errno = fault_errno();
        return -1;
    }
    return REAL(prctl)(option, second, third, fourth, fifth);
}

/* A lookup of RTLD_NEXT is made for the object that called dlsym: the
 * call on to the real one must be a jump (a tail call), which leaves the
 * caller's return address in place. This file is built optimised for it. */
#ifdef __GLIBC__
void *dlsym(void *handle, const char *name)
{
    if (handle != RTLD_NEXT && fails("tqfault/dlsym"))
        return NULL;
    return real_dlsym()(handle, name);
}
#endif

/* A short write: half the bytes (at least one). With short-then-fail, the
 * next write, which the writer makes for the rest, fails. */
static int fail_next_write;

ssize_t write(int fd, const void *data, size_t size)
{
    ssize_t (*real)(int, const void *, size_t) = REAL(write);
    if (fail_next_write) {
        fail_next_write = 0;
        errno = fault_errno();
        return -1;
    }
    if (size > 1 && (fails("tqfault/write/short") || fails("tqfault/write/short-then-fail"))) {
        fail_next_write = strcmp(point, "tqfault/write/short-then-fail") == 0;
        return real(fd, data, size / 2);
    }
    return real(fd, data, size);
}

/* Checked when the library's last call has returned. */
int tq_release(void)
{
    const int result = REAL(tq_release)();
    struct open_fd now[MAX_FDS];
    const int count = list_fds(now);
    for (int n = 0; n < count; ++n) {
        if (was_open(&now[n]))
            continue;
        say("fd ");
        say(now[n].target);
        say("\n");
    }
    struct objects now_loaded = {0, {0}};
    dl_iterate_phdr(note_object, &now_loaded);
    for (int n = 0; n < now_loaded.count; ++n) {
        if (was_loaded(now_loaded.names[n]))
            continue;
        say("object ");
        say(now_loaded.names[n]);
        say("\n");
    }
    sigset_t mask;
    REAL(pthread_sigmask)(SIG_BLOCK, NULL, &mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&mask, signal) != sigismember(&start_mask, signal)) {
            say("mask changed\n");
            break;
        }
    say("released\n");
    // With TQ_FAULT_LIFT_FSIZE set, the file size limit is lifted to its
    // hard limit here, before the program's last flush of its output.
    if (getenv("TQ_FAULT_LIFT_FSIZE") != NULL) {
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    return result;
}

/* Preloaded into tqcheck by check_test, a filesystem as tqcheck may meet
 * one: renameat2's RENAME_NOREPLACE fails with EINVAL, as on some network
 * and FUSE filesystems, and link(2) stands in for it. Each setting adds:
 *   CHECK_SHIM_RENAME_FAILS    renameat2 fails with this error instead:
 *                              ENOSYS, a kernel without it, where link(2)
 *                              stands in too, or EACCES, which refuses
 *   CHECK_SHIM_NO_LINK         no second names either, as on FAT: link(2)
 *                              fails with EPERM
 *   CHECK_SHIM_WRITE_NOTHING   each write writes nothing
 *   CHECK_SHIM_WRITE_HALF      each write writes half of what it is given
 *                              (one byte at least), as an interrupted one
 *   CHECK_SHIM_WRITE_PAUSE     the first write makes the file this names,
 *                              then waits up to 20 s for a signal to
 *                              interrupt it, then writes
 * tqcheck's own writes of its kept files are the only ones it makes through
 * write(2): its standard streams go through the C library's own calls. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <syscall.h>
#include <time.h>
#include <unistd.h>

int renameat2(int from_folder, const char *from, int to_folder, const char *to, unsigned flags)
{
    (void)from_folder;
    (void)from;
    (void)to_folder;
    (void)to;
    (void)flags;
    const char *fails = getenv("CHECK_SHIM_RENAME_FAILS");
    errno = fails == NULL                  ? EINVAL
            : strcmp(fails, "ENOSYS") == 0 ? ENOSYS
            : strcmp(fails, "EACCES") == 0 ? EACCES
                                           : EINVAL;
    return -1;
}

int link(const char *from, const char *to)
{
    if (getenv("CHECK_SHIM_NO_LINK") != NULL) {
        errno = EPERM;
        return -1;
    }
    return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

static void pause_once(const char *mark)
{
    static int paused;
    if (paused++ > 0)
        return;
    close((int)syscall(SYS_openat, AT_FDCWD, mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    const struct timespec wait = {20, 0};
    nanosleep(&wait, NULL);
}

ssize_t write(int fd, const void *bytes, size_t size)
{
    const char *mark = getenv("CHECK_SHIM_WRITE_PAUSE");
    if (getenv("CHECK_SHIM_WRITE_NOTHING") != NULL)
        return 0;
    if (getenv("CHECK_SHIM_WRITE_HALF") != NULL && size > 1)
        size /= 2;
    if (mark != NULL)
        pause_once(mark);
    return (ssize_t)syscall(SYS_write, fd, bytes, size);
}

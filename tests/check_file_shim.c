/* Preloaded into tqcheck by check_test: a filesystem that renames only by
 * replacing, as some network and FUSE filesystems do, where renameat2's
 * RENAME_NOREPLACE fails with EINVAL. With CHECK_SHIM_NO_LINK set, one that
 * has no second names either, as FAT, where link(2) fails with EPERM; with
 * CHECK_SHIM_WRITE_NOTHING set, one whose writes make no progress, each
 * writing nothing. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

int renameat2(int from_folder, const char *from, int to_folder, const char *to, unsigned flags)
{
    (void)from_folder;
    (void)from;
    (void)to_folder;
    (void)to;
    (void)flags;
    errno = EINVAL;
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

ssize_t write(int fd, const void *bytes, size_t size)
{
    if (getenv("CHECK_SHIM_WRITE_NOTHING") != NULL)
        return 0;
    return (ssize_t)syscall(SYS_write, fd, bytes, size);
}

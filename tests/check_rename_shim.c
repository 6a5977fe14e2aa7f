/* Preloaded into tqcheck by check_test: a filesystem that renames only by
 * replacing, as some network and FUSE filesystems do, where renameat2's
 * RENAME_NOREPLACE fails with EINVAL; with CHECK_SHIM_NO_LINK set, one
 * that has no second names either, as FAT, where link(2) fails with EPERM. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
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

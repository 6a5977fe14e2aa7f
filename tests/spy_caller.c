/*
 * Calls the five key library calls once each, with the index and flags
 * given as its two arguments, and prints each result as it came back, one
 * line a call: so that a test sees what a caller of the spy gets, beyond the
 * 0, 0 and the compare with 0 that tq_test makes.
 *   spy_caller INDEX FLAGS [read-first]
 * With read-first, a read of no key comes before them all, as the first
 * call a library gets. With SPY_CALLER_FOLDER set, it first moves to that
 * folder, as a program may before its first call.
 */
#include "tqcore/tqcore.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#  include <direct.h>
#  define chdir _chdir
#else
#  include <unistd.h>
#endif

int main(int argc, char *argv[])
{
    TQ_KEY *key;
    uint32_t serial = 0;
    int result;
    const char *folder = getenv("SPY_CALLER_FOLDER");

    if (folder != NULL && chdir(folder) != 0) {
        perror("spy_caller: SPY_CALLER_FOLDER");
        return 4;
    }
    if (argc < 3 || argc > 4 || (argc == 4 && strcmp(argv[3], "read-first") != 0)) {
        fputs("usage: spy_caller INDEX FLAGS [read-first]\n", stderr);
        return 2;
    }
    if (argc == 4) {
        result = tq_get_serial(NULL, 0, 0, &serial);
        printf("tq_get_serial -> %d serial=%lu\n", result, (unsigned long)serial);
    }
    printf("tq_init -> %d\n", tq_init());
    key = tq_open_first_key();
    printf("tq_open_first_key -> %s\n", key == NULL ? "null" : "a key");
    result = tq_get_serial(key, atoi(argv[1]), atoi(argv[2]), &serial);
    printf("tq_get_serial -> %d serial=%lu\n", result, (unsigned long)serial);
    printf("tq_close_key -> %d\n", tq_close_key(key));
    printf("tq_release -> %d\n", tq_release());
    return 0;
}

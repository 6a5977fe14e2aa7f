/*
 * A program of a user's own for the tests of tqtrace and tqsoftkey, built
 * without a run path, so that it loads whichever key library the loader
 * finds: it prints tq_init's result, then its arguments one a line, then
 * what it reads on standard input, writes one line on standard error and
 * exits with status 3. With ECHO_KEY_FOLDER set, it first moves to that
 * folder, as a program may before its first call.
 */
#include <tqcore/tqcore.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *folder = getenv("ECHO_KEY_FOLDER");
    if (folder != NULL && chdir(folder) != 0) {
        perror("echo_key: ECHO_KEY_FOLDER");
        return 4;
    }
    printf("tq_init %d\n", tq_init());
    tq_release();
    for (int i = 1; i < argc; ++i)
        printf("%s\n", argv[i]);
    for (int c; (c = getchar()) != EOF;)
        putchar(c);
    fputs("echo_key: done\n", stderr);
    return 3;
}

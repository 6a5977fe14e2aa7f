#!/bin/sh
# Runs one of the Windows tests, or skips it (status 77) with one line saying
# why when a file of the Windows build that it runs on is missing. With
# TQ_WINDOWS_TESTS=required (tools/check) a missing build fails instead, so
# that the whole suite never passes without its Windows half.
#   windows_test.sh FILE... -- COMMAND [ARG...]
set -eu
while [ "$1" != -- ]; do
    file=$1
    shift
    if [ ! -f "$file" ]; then
        line="no Windows build ($file is missing): build it first with cmake --workflow --preset ci-windows"
        if [ "${TQ_WINDOWS_TESTS:-}" = required ]; then
            echo "$line" >&2
            exit 1
        fi
        echo "skipped: $line"
        exit 77
    fi
done
shift
exec "$@"

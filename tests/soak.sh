#!/usr/bin/env bash
# Soak: 10^7 reads on the software key, every line checked, then the one
# failure report and exit status 0.   soak.sh PROGRAM
set -euo pipefail
err=$(mktemp)
trap 'rm -f "$err"' EXIT
status=0
summary=$(TQCFG_SCRIPT=reads=9999999x7,4294967295 "$1" 2>"$err" | awk '
    NR < 10000000 && $0 != "Serial number: 7 (" NR - 1 ")" { print "line " NR ": " $0; exit 1 }
    { last = $0 }
    END { print NR " lines, last: " last }') || status=$?
echo "$summary"
[ "$status" -eq 0 ] || { echo "a line is wrong, or the program failed" >&2; exit 1; }
[ "$summary" = "10000000 lines, last: Serial number: -1 (9999999)" ] || { echo "wrong count or last line" >&2; exit 1; }
[ "$(cat "$err")" = "tq_get_serial failed" ] || { echo "standard error: $(cat "$err")" >&2; exit 1; }

#!/usr/bin/env bash
# Each Linux binary given is hardened as Debian builds its own: hardening-check
# finds its stack protector, fortified calls, read-only relocations and
# immediate binding. Where the binary has debug information, every compile
# unit of it was also built with -fstack-clash-protection and -fcf-protection,
# which its code cannot show: our functions have no frame large enough to
# probe, and Debian 12's own start files carry no IBT/SHSTK note, so the
# linker leaves it out of every program (hardening-check's control flow
# check is off for that reason).
#   hardening_check.sh HARDENING_CHECK READELF FILE...
set -euo pipefail
hardening_check=$1 readelf=$2
shift 2
status=0
for file in "$@"; do
    "$hardening_check" --quiet --nocfprotection "$file" || status=1
    producers=$("$readelf" --debug-dump=info "$file" 2>/dev/null | grep 'DW_AT_producer' || true)
    [ -n "$producers" ] || continue
    for flag in -fstack-clash-protection -fcf-protection; do
        if grep -v -e "$flag" <<<"$producers" | grep -q .; then
            echo "$file: a compile unit without $flag:" >&2
            grep -v -e "$flag" <<<"$producers" | head -n 3 >&2
            status=1
        fi
    done
done
exit $status

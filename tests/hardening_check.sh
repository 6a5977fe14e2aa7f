#!/usr/bin/env bash
# Each Linux binary given is hardened as Debian builds its own: hardening-check
# finds its stack protector, fortified calls, read-only relocations and
# immediate binding. Where the binary has debug information, every compile
# unit of it was also built with -fstack-clash-protection and the
# architecture's control-flow protection, CONTROL_FLOW_FLAG (-fcf-protection
# on x86, -mbranch-protection=standard on 64-bit Arm; empty where there is
# none), which its code cannot show: our functions have no frame large
# enough to probe, and Debian 12's own start files carry no IBT/SHSTK or
# BTI/PAC note, so the linker leaves it out of every program
# (hardening-check's control flow check, which knows x86 alone, is off for
# that reason). A newer hardening-check (Debian 13's) also checks for 64-bit
# Arm's branch protection, which is no x86 property and which the Arm build's
# CONTROL_FLOW_FLAG checks as above: its check is off too, where that
# hardening-check has it. hardening-check disassembles with the objdump it
# finds first on the path: OBJDUMP, the one for the binaries' architecture,
# is put there.
#   hardening_check.sh HARDENING_CHECK READELF OBJDUMP CONTROL_FLOW_FLAG FILE...
set -euo pipefail
hardening_check=$1 readelf=$2 objdump=$3 control_flow_flag=$4
shift 4
tools=$(mktemp -d)
trap 'rm -rf "$tools"' EXIT
ln -s "$(command -v -- "$objdump")" "$tools/objdump"
options=(--quiet --nocfprotection)
if grep -q -e '--nobranchprotection' "$(command -v -- "$hardening_check")"; then
    options+=(--nobranchprotection)
fi
status=0
for file in "$@"; do
    PATH=$tools:$PATH "$hardening_check" "${options[@]}" "$file" || status=1
    producers=$("$readelf" --debug-dump=info "$file" 2>/dev/null | grep 'DW_AT_producer' || true)
    [ -n "$producers" ] || continue
    for flag in -fstack-clash-protection ${control_flow_flag:+"$control_flow_flag"}; do
        if grep -v -e "$flag" <<<"$producers" | grep -q .; then
            echo "$file: a compile unit without $flag:" >&2
            grep -v -e "$flag" <<<"$producers" | head -n 3 >&2
            status=1
        fi
    done
done
exit $status

#!/bin/sh
# tools/wine_run on a new Wine prefix: the first run makes the prefix, and
# nothing but the program's own lines reaches standard output and standard
# error; without the key library's folder on WINEPATH, the one line that says
# why the program did not start.
#   windows_quiet_run_test.sh WINE_RUN WINESERVER PROGRAM.exe SOFTKEY_DIR SCRATCH
set -eu
wine_run=$1
wineserver=$2
program=$3
softkey_dir=$4
scratch=$5

rm -rf "$scratch"
mkdir -p "$scratch"
export WINEPREFIX="$scratch/prefix"
unset WINEDEBUG WINEDLLOVERRIDES WINEPATH TQCFG_SCRIPT TQCFG_TRACE
trap '"$wineserver" -k 2>/dev/null || true' EXIT

fail() {
    echo "$1" >&2
    exit 1
}

status=0
WINEPATH=$softkey_dir "$wine_run" "$program" >"$scratch/out" 2>"$scratch/err" || status=$?
printf 'Serial number: 305419896 (%s)\r\n' 0 1 2 3 4 >"$scratch/expected_out"
printf 'tq_get_serial failed\r\n' >"$scratch/expected_err"
[ "$status" -eq 0 ] || fail "the run on a new prefix ended with status $status"
cmp -s "$scratch/out" "$scratch/expected_out" || fail "standard output was not the program's alone: $(cat "$scratch/out")"
cmp -s "$scratch/err" "$scratch/expected_err" || fail "standard error was not the program's alone: $(cat "$scratch/err")"

status=0
"$wine_run" "$program" >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" -eq 53 ] || fail "without its key library the program ended with status $status, not Wine's 53"
[ ! -s "$scratch/out" ] || fail "without its key library something reached standard output: $(cat "$scratch/out")"
[ "$(wc -l <"$scratch/err")" -eq 1 ] && grep -q 'did not start.*WINEPATH' "$scratch/err" ||
    fail "without its key library standard error was not the one line of tools/wine_run: $(cat "$scratch/err")"
echo "quiet on a new prefix; one line without the key library"

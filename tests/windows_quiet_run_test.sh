#!/bin/sh
# tools/wine_run on a new Wine prefix: the first run makes the prefix, and
# nothing but the program's own lines reaches standard output, and standard
# error has only one line more, before them, saying that Wine is being
# prepared; without the key library's folder on WINEPATH, the one line that
# says why the program did not start; with no program, or one that is not
# there or is a folder, the one line that says so. The prefix is removed at
# the end: it takes hundreds of MB.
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
# Without a runtime folder of the session, as on a console: tools/wine_run
# gives Wine one.
unset WINEDEBUG WINEDLLOVERRIDES WINEPATH TQCFG_SCRIPT TQCFG_TRACE XDG_RUNTIME_DIR
# The server may be gone already, which only clean-up would notice.
trap '"$wineserver" -k 2>/dev/null || true; "$wineserver" -w 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT

fail() {
    echo "$1" >&2
    exit 1
}

status=0
WINEPATH=$softkey_dir "$wine_run" "$program" >"$scratch/out" 2>"$scratch/err" || status=$?
printf 'Serial number: 305419896 (%s)\r\n' 0 1 2 3 4 >"$scratch/expected_out"
{
    echo "$wine_run: preparing Wine for its first run, in $WINEPREFIX (about 20 s)"
    printf 'tq_get_serial failed\r\n'
} >"$scratch/expected_err"
[ "$status" -eq 0 ] || fail "the run on a new prefix ended with status $status"
cmp -s "$scratch/out" "$scratch/expected_out" || fail "standard output was not the program's alone: $(cat "$scratch/out")"
cmp -s "$scratch/err" "$scratch/expected_err" || fail "standard error was not the program's and the one line of the first run: $(cat "$scratch/err")"

status=0
"$wine_run" "$program" >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" -eq 53 ] || fail "without its key library the program ended with status $status, not Wine's 53"
[ ! -s "$scratch/out" ] || fail "without its key library something reached standard output: $(cat "$scratch/out")"
[ "$(wc -l <"$scratch/err")" -eq 1 ] && grep -q 'did not start.*WINEPATH' "$scratch/err" ||
    fail "without its key library standard error was not the one line of tools/wine_run: $(cat "$scratch/err")"

# Before Wine is asked: the arguments | the status | the one line of
# standard error, with nothing on standard output. Wine given a folder opens
# it in a window and waits: the wait is bounded.
while IFS='|' read -r args expected_status expected; do
    status=0
    eval "timeout 60 \"\$wine_run\" $args" >"$scratch/out" 2>"$scratch/err" || status=$?
    expected=$(eval "echo \"$expected\"")
    [ "$status" -eq "$expected_status" ] && [ ! -s "$scratch/out" ] && [ "$(cat "$scratch/err")" = "$expected" ] ||
        fail "$wine_run $args ended with status $status and wrote: $(cat "$scratch/out" "$scratch/err")"
done <<'EOF'
|2|usage: [WINEPATH=FOLDER] $wine_run PROGRAM.exe [ARG...]
"$scratch/no such program.exe"|127|$wine_run: no program at $scratch/no such program.exe
"$scratch" arg|127|$wine_run: no program at $scratch
EOF
echo "quiet on a new prefix but for one line; one line without the key library, and one with no program or none there"

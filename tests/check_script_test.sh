#!/usr/bin/env bash
# tools/check, as it is in SOURCE_DIR, on stand-ins for cmake and ctest that
# write each call to a log (ctest's with the TQ_WINDOWS_TESTS it was given)
# and fail the one named by CHECK_FAILS. Each row gives the arguments, the
# exit status, the last line on standard error and the log: which builds
# run, which with their long tests, and that a failed step ends the suite.
#   check_script_test.sh SOURCE_DIR SCRATCH
set -euo pipefail
source_dir=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/bin"
for tool in cmake ctest; do
    cat >"$scratch/bin/$tool" <<'EOF'
#!/bin/sh
line="$(basename "$0") $*"
[ "$(basename "$0")" = ctest ] && line="$line (TQ_WINDOWS_TESTS=${TQ_WINDOWS_TESTS-})"
echo "$line" >>"$CHECK_LOG"
[ "$line" != "$CHECK_FAILS" ]
EOF
    chmod +x "$scratch/bin/$tool"
done

# Each port's three steps, with its long tests as $1.
ports() {
    local long=$1 build
    shift
    for build in "$@"; do
        printf '%s\n' "cmake --preset $build -DTQ_LONG_TESTS=$long" "cmake --build --preset $build" \
            "ctest --preset $build (TQ_WINDOWS_TESTS=required)"
    done
}
# The suite up to the ports, ci-linux's clang-tidy over the tests as $1 and
# ci-aarch64's long tests as $2.
suite() {
    local tidy=$1 long=$2
    printf '%s\n' "cmake --workflow --preset ci-windows" "cmake --preset ci-linux -DTQ_TIDY_TESTS=$tidy" \
        "cmake --build --preset ci-linux" "ctest --preset ci-linux (TQ_WINDOWS_TESTS=required)" \
        "cmake --workflow --preset ci-asan" "cmake --workflow --preset ci-clang-asan"
    ports "$long" ci-aarch64
    printf '%s\n' "cmake --workflow --preset no-deepbind" "cmake --workflow --preset ci-musl"
}
ci=$(suite OFF OFF)
all=$(suite ON ON && ports ON ci-i686 ci-clang ci-armhf ci-s390x)
left="tools/check: ci-aarch64's long tests, ci-i686, ci-clang, ci-armhf and ci-s390x are left to tools/check --all"

failed=0
# name | arguments | the call that fails | status | last line on standard error | log
row() {
    local name=$1 arguments=$2 fails=$3 status=$4 said=$5 expected=$6 got=0
    : >"$scratch/log"
    # shellcheck disable=SC2086 # the arguments are split on purpose
    PATH=$scratch/bin:$PATH CHECK_LOG=$scratch/log CHECK_FAILS=$fails TQ_WINDOWS_TESTS='' \
        "$source_dir/tools/check" $arguments >/dev/null 2>"$scratch/err" || got=$?
    if [ "$got" != "$status" ] || [ "$(tail -n 1 "$scratch/err")" != "$said" ] ||
        [ "$(cat "$scratch/log")" != "$expected" ]; then
        echo "FAILED $name: status $got (expected $status), standard error:" >&2
        cat "$scratch/err" >&2
        diff <(echo "$expected") "$scratch/log" >&2 || true
        failed=1
    else
        echo "ok $name"
    fi
}

row "as CI runs it" "" "" 0 "$left" "$ci"
row "all of it" "--all" "" 0 "" "$all"
# A failed step ends the suite there, with its status.
row "a failed step" "" "cmake --workflow --preset ci-asan" 1 "" "$(echo "$ci" | sed '/ci-asan/q')"
row "a failed port" "--all" "ctest --preset ci-armhf (TQ_WINDOWS_TESTS=required)" 1 "" \
    "$(echo "$all" | sed '/^ctest --preset ci-armhf/q')"
exit "$failed"

#!/usr/bin/env bash
# tools/check, as it is in SOURCE_DIR, linked into a scratch tree beside
# stand-ins for tools/deps and tools/try-debian, on stand-ins for cmake and
# ctest that write each call to a log (ctest's with the TQ_WINDOWS_TESTS it
# was given) and fail the one named by CHECK_FAILS, and for id and dpkg.
# Each row gives the machine, the arguments, the exit status, standard error
# and the logs: which builds run, which with their long tests, that a failed
# step ends the suite, the other Debian release's run and when it goes on,
# and the missing tools named before anything runs.
#   check_script_test.sh SOURCE_DIR SCRATCH
set -euo pipefail
source_dir=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/bin" "$scratch/tree/tools"
ln -s "$source_dir/tools/check" "$scratch/tree/tools/check"
for tool in cmake ctest; do
    cat >"$scratch/bin/$tool" <<'EOF'
#!/bin/sh
line="$(basename "$0") $*"
[ "$(basename "$0")" = ctest ] && line="$line (TQ_WINDOWS_TESTS=${TQ_WINDOWS_TESTS-})"
echo "$line" >>"$CHECK_LOG"
[ "$line" != "$CHECK_FAILS" ]
EOF
done
printf '#!/bin/sh\necho "$CHECK_UID"\n' >"$scratch/bin/id"
printf '#!/bin/sh\n[ "$1" = --print-architecture ] && echo "$CHECK_ARCH"\n' >"$scratch/bin/dpkg"
# tools/deps --missing --all names CHECK_MISSING.
cat >"$scratch/tree/tools/deps" <<'EOF'
#!/bin/sh
[ "$*" = "--missing --all" ] && echo "$CHECK_MISSING"
EOF
# tools/try-debian logs its arguments, its scratch folder written SCRATCH,
# and writes a line on standard error (which tools/check keeps in its log);
# then waits for its --wait file, logs how many of the suite's steps had run
# by then and ends with CHECK_OTHER_STATUS; or logs the TERM that ends it.
# With CHECK_OTHER_EARLY set it ends with that status at once.
# Where tools/check neither lets it go on nor ends it, it gives up after a
# minute, so that no row leaves it running.
cat >"$scratch/tree/tools/try-debian" <<'EOF'
#!/bin/bash
for root; do :; done
folder=${root%/root}
echo "$folder" >"$CHECK_OTHER_LOG.folder"
args="$*"
echo "try-debian ${args//$folder/SCRATCH}" >>"$CHECK_OTHER_LOG"
echo "try-debian's standard error" >&2
[ -z "$CHECK_OTHER_EARLY" ] || exit "$CHECK_OTHER_EARLY"
trap 'echo "ended by TERM" >>"$CHECK_OTHER_LOG"; exit 143' TERM
for ((tries = 0; tries < 600; tries++)); do
    [ ! -e "$folder/go" ] || break
    sleep 0.1
done
[ -e "$folder/go" ] || { echo "gave up waiting" >>"$CHECK_OTHER_LOG"; exit 1; }
echo "went on after $(wc -l <"$CHECK_LOG") steps" >>"$CHECK_OTHER_LOG"
[ "$CHECK_OTHER_STATUS" -eq 0 ] || echo "tools/try-debian: trixie: failed with status $CHECK_OTHER_STATUS in 12 s: ctest --preset default"
exit "$CHECK_OTHER_STATUS"
EOF
chmod +x "$scratch/bin/"* "$scratch/tree/tools/deps" "$scratch/tree/tools/try-debian"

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

# The other release, and what tools/try-debian is given for it.
case $(. /etc/os-release && echo "$VERSION_CODENAME") in
    bookworm) other=13 codename=trixie ;;
    *) other=12 codename=bookworm ;;
esac
other_log=build/check-debian-$other.log
checks="clang_tidy:.*|cppcheck|clang_format|hardening_test"
linux_checks="cmake --build --preset ci-linux --target tq_test softkey spy && TQ_WINDOWS_TESTS=required ctest --preset ci-linux -R"
try="try-debian --first --base /var/cache/tq_test/$codename.tar --setup tools/deps --all --wait SCRATCH/go"
try_ci="$try --run ctest --preset default --run cmake --workflow --preset ci-windows --run cmake --preset ci-linux && $linux_checks '^($checks|windows_imports_test)\$' $other SCRATCH/root"
try_all="$try --run TQ_CHECK_OTHER_RELEASE=no tools/check --all $other SCRATCH/root"
# went_on STEPS: the other release's line when it went on after STEPS.
went_on() {
    echo "went on after $(echo "$1" | wc -l) steps"
}
ended="tools/check: Debian $other's step was ended with tools/check (log: $other_log)"

failed=0
# row NAME 'MACHINE' ARGUMENTS STATUS 'STANDARD ERROR' 'LOG' 'OTHER LOG':
# MACHINE sets uid, arch, missing (the packages tools/deps names), fails
# (the call that fails), other_status (tools/try-debian's), other_early (its
# status where it ends before it waits) and env (the caller's settings).
# The root's folder must be gone at the end, and where it ran, its log
# must hold what it wrote on standard error.
row() {
    local name=$1 machine=$2 arguments=$3 status=$4 expected_err=$5 expected=$6 expected_other=$7 got=0
    local uid=0 arch=amd64 missing= fails= other_status=0 other_early= env= left_behind=no
    eval "$machine"
    : >"$scratch/log"
    : >"$scratch/other"
    rm -f "$scratch/other.folder" "$scratch/tree/build/check-debian-$other.log"
    # shellcheck disable=SC2086 # the arguments and settings are split on purpose
    env $env PATH="$scratch/bin:$PATH" CHECK_LOG="$scratch/log" CHECK_FAILS="$fails" CHECK_UID=$uid \
        CHECK_ARCH=$arch CHECK_MISSING="$missing" CHECK_OTHER_LOG="$scratch/other" \
        CHECK_OTHER_STATUS=$other_status CHECK_OTHER_EARLY="$other_early" TQ_WINDOWS_TESTS='' \
        "$scratch/tree/tools/check" $arguments >/dev/null 2>"$scratch/err" || got=$?
    if [ -f "$scratch/other.folder" ] && [ -e "$(cat "$scratch/other.folder")" ]; then
        left_behind=yes
    fi
    if [ -f "$scratch/other.folder" ] && ! grep -qx "try-debian's standard error" "$scratch/tree/build/check-debian-$other.log"; then
        left_behind="its standard error is not in its log"
    fi
    if [ "$got" != "$status" ] || [ "$(cat "$scratch/err")" != "$expected_err" ] ||
        [ "$(cat "$scratch/log")" != "$expected" ] || [ "$(cat "$scratch/other")" != "$expected_other" ] ||
        [ "$left_behind" != no ]; then
        echo "FAILED $name: status $got (expected $status), left behind: $left_behind" >&2
        diff <(echo "$expected_err") "$scratch/err" >&2 || true
        diff <(echo "$expected") "$scratch/log" >&2 || true
        diff <(echo "$expected_other") "$scratch/other" >&2 || true
        failed=1
    else
        echo "ok $name"
    fi
}

row "as CI runs it: the other release goes on once the suite here is done" \
    '' "" 0 "$left" "$ci" "$try_ci
$(went_on "$ci")"
row "all of it, and the whole suite in the other release" \
    '' --all 0 "" "$all" "$try_all
$(went_on "$all")"
# A failed step ends the suite there, with its status, and the other
# release's run with it.
row "a failed step" \
    "fails='cmake --workflow --preset ci-asan'" "" 1 "$ended" \
    "$(echo "$ci" | sed '/ci-asan/q')" "$try_ci
ended by TERM"
row "a failed port" \
    "fails='ctest --preset ci-armhf (TQ_WINDOWS_TESTS=required)'" --all 1 "$ended" \
    "$(echo "$all" | sed '/^ctest --preset ci-armhf/q')" "$try_all
ended by TERM"
row "the other release fails: one line naming it and the command" \
    'other_status=3' "" 1 "$left
tools/check: Debian $other failed with status 3: ctest --preset default (log: $other_log)" "$ci" "$try_ci
$(went_on "$ci")"
row "the other release ends before the suite here, which fails: nothing left to end" \
    "other_early=5 fails='cmake --workflow --preset ci-asan'" "" 1 '' \
    "$(echo "$ci" | sed '/ci-asan/q')" "$try_ci"
row "the other release ends before the suite here, which passes: its status" \
    'other_early=5' "" 1 "$left
tools/check: Debian $other failed with status 5: making its root (log: $other_log)" "$ci" "$try_ci"
row "not root: the other release left out, in one line" \
    'uid=1000' "" 0 "tools/check: Debian $other's step needs root (debootstrap, mount, chroot): it is left out
$left" "$ci" ''
row "TQ_CHECK_OTHER_RELEASE=no, as in the other release's root: left out, in one line" \
    'env=TQ_CHECK_OTHER_RELEASE=no' --all 0 \
    "tools/check: the other Debian release's step is left out (TQ_CHECK_OTHER_RELEASE=no)" "$all" ''
# Missing tools are all named at once, before anything runs.
row "the suite's tools missing: one line naming them, nothing run" \
    "missing='g++-mingw-w64-x86-64 wine valgrind'" "" 1 \
    "tools/check: this machine lacks the suite's g++-mingw-w64-x86-64 wine valgrind: install them with tools/deps --all" '' ''

# An arm64 host leaves out what runs x86 programs: the Windows tests under
# Wine, here and in the other release, and ci-i686.
arm64_suite() {
    echo "$1" | sed -e 's/^cmake --preset ci-linux .*/& -DTQ_WINE_PROGRAM=/' -e 's/(TQ_WINDOWS_TESTS=required)/(TQ_WINDOWS_TESTS=)/'
}
arm64_ci=$(arm64_suite "$ci")
arm64_all=$(arm64_suite "$(suite ON ON && ports ON ci-clang ci-armhf ci-s390x)")
row "an arm64 host: no Windows tests under Wine, here or in the other release" \
    'arch=arm64' "" 0 "tools/check: an arm64 host runs no x86 program: ci-linux's Windows tests under Wine are left out
$left" "$arm64_ci" "$try --run ctest --preset default --run cmake --preset ci-linux -DTQ_WINE_PROGRAM= && $linux_checks '^($checks)\$' $other SCRATCH/root
$(went_on "$arm64_ci")"
row "an arm64 host, all of it: no ci-i686" \
    'arch=arm64' --all 0 \
    "tools/check: an arm64 host runs no x86 program: ci-linux's Windows tests under Wine and ci-i686 are left out" \
    "$arm64_all" "$try_all
$(went_on "$arm64_all")"
exit "$failed"

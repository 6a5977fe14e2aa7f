#!/usr/bin/env bash
# tools/try-debian, as it is in SOURCE_DIR, on stand-ins for id, debootstrap,
# mount, umount, chroot and git, which write each call to a log, and on apt
# sources of the test's own (APT_CONFIG moves apt's Dir::Etc). Each row gives
# the sources, the arguments, the exit status, what the script writes
# (standard error first, its lines marked "2> ", then standard output) and
# the log: the archive it takes,
# the mounts and their undoing in reverse, the clone and the README's
# commands run in the root, and where it refuses having run nothing.
#   try_debian_test.sh SOURCE_DIR SCRATCH
set -euo pipefail
source_dir=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/bin" "$scratch/etc/sources.list.d" "$scratch/etc/apt.conf.d"
log=$scratch/log
export TRY_LOG=$log

cat >"$scratch/bin/id" <<'EOF'
#!/bin/sh
echo "$TRY_UID"
EOF
# debootstrap makes the root's mount points.
cat >"$scratch/bin/debootstrap" <<'EOF'
#!/bin/sh
echo "debootstrap $*" >>"$TRY_LOG"
mkdir -p "$3/proc" "$3/dev/pts" "$3/root"
EOF
# umount fails on a folder that TRY_FAILS names.
for tool in mount umount; do
    printf '#!/bin/sh\necho "%s $*" >>"$TRY_LOG"\n' "$tool" >"$scratch/bin/$tool"
done
echo '[ "$1" != "$TRY_FAILS" ]' >>"$scratch/bin/umount"
# chroot logs the shell command it is given, with the numbers of jobs
# passed in, and fails one that TRY_FAILS names.
cat >"$scratch/bin/chroot" <<'EOF'
#!/bin/bash
jobs=
for command; do
    [[ $command != *_PARALLEL_LEVEL=* ]] || jobs+=" ($command)"
done
echo "chroot $1:$jobs $command" >>"$TRY_LOG"
[ -z "$TRY_FAILS" ] || [[ $command != *"$TRY_FAILS"* ]] || exit 7
EOF
# git names the branch checked out, and a clone is the README alone.
cat >"$scratch/bin/git" <<EOF
#!/bin/sh
if [ "\$3" = rev-parse ]; then echo checked-out; exit 0; fi
echo "git \$*" >>"\$TRY_LOG"
for dest; do :; done
mkdir -p "\$dest" && cp "$source_dir/README.md" "\$dest/"
EOF
# readlink, as a function that the script's shell takes in from the
# environment, says that the process TRY_LINGER, a child of this test, runs
# in the root.
readlink() {
    if [ -n "$TRY_LINGER" ] && [ "$1" = "/proc/$TRY_LINGER/root" ]; then
        (cd "$TRY_ROOT" && pwd -P)
    else
        command readlink "$@"
    fi
}
export -f readlink
# kill, in the same way, signals the test's own TRY_LINGER alone, and logs
# each signal it sends: a script that took the machine's other processes for
# the root's would end them all, this test's shell and the suite among them.
# Any other process is logged as refused, and nothing is sent.
kill() {
    local pid
    for pid in "${@:3}"; do
        if [ "$1" != -s ] || [ -z "$TRY_LINGER" ] || [ "$pid" != "$TRY_LINGER" ]; then
            echo "kill refused: $*" >>"$TRY_LOG"
            return 1
        fi
    done
    echo "kill $*" >>"$TRY_LOG"
    command kill "$@"
}
export -f kill
chmod +x "$scratch/bin/"*
echo "Dir::Etc \"$scratch/etc/\";" >"$scratch/apt.conf"
export APT_CONFIG=$scratch/apt.conf

first=$(sed -n '/^```sh$/{n;p;q}' "$source_dir/README.md")
second=$(sed -n '/^```sh$/{n;n;p;q}' "$source_dir/README.md")
deb822='Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main

Types: deb-src
URIs: http://sources.example/debian
Suites: bookworm

Enabled: no
Types: deb
URIs: http://off.example/debian
Suites: bookworm

Types: deb
# a comment in the stanza
URIs: http://archive.example/debian
Components: main
Suites: bookworm bookworm-updates'

failures=0
# row NAME 'SETUP' 'ARGS' STATUS 'OUTPUT' 'LOG': SETUP sets uid, fails (a
# word of the command in the root that fails), sources (a deb822 file),
# list (a one-line sources.list), jobs (settings of the caller's
# environment); ROOT is $scratch/root.
row() {
    local name=$1 setup=$2 args=$3 expected_status=$4 expected_output=$5 expected_log=$6
    local uid=0 fails= linger= sources=$deb822 list= jobs= status=0 output
    rm -rf "$scratch/root" "$scratch/etc/sources.list" "$scratch/etc/sources.list.d/"*
    eval "$setup"
    [ -z "$sources" ] || printf '%s\n' "$sources" >"$scratch/etc/sources.list.d/debian.sources"
    [ -z "$list" ] || printf '%s\n' "$list" >"$scratch/etc/sources.list"
    : >"$log"
    # shellcheck disable=SC2086 # ARGS are words
    env -u CMAKE_BUILD_PARALLEL_LEVEL -u CTEST_PARALLEL_LEVEL $jobs PATH="$scratch/bin:$PATH" \
        TRY_UID=$uid TRY_FAILS=$fails TRY_LINGER=$linger TRY_ROOT=$scratch/root bash "$source_dir/tools/try-debian" $args >"$scratch/out" 2>"$scratch/err" ||
        status=$?
    # The seconds that each command took are written N.
    output=$(sed 's/^/2> /' "$scratch/err" && sed -E 's/ in [0-9]+ s: / in N s: /' "$scratch/out")
    if [ "$status" != "$expected_status" ] || [ "$output" != "$expected_output" ] || [ "$(cat "$log")" != "$expected_log" ]; then
        printf '%s: status %s (expected %s)\n--- output:\n%s\n--- expected:\n%s\n--- log:\n%s\n--- expected:\n%s\n' \
            "$name" "$status" "$expected_status" "$output" "$expected_output" "$(cat "$log")" "$expected_log" >&2
        failures=$((failures + 1))
    fi
}

root=$scratch/root
me=tools/try-debian
mounts="mount -t proc proc $root/proc
mount --bind /dev $root/dev
mount --bind /dev/pts $root/dev/pts"
unmounts="umount $root/dev/pts
umount $root/dev
umount $root/proc"
git_install="chroot $root: apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -q git"
clone="git clone --quiet --branch checked-out $source_dir $root/root/tq_test"

row "a whole run: the archive of the first deb stanza of Debian's own suites, both commands" \
    "list='# deb http://commented.example/debian bookworm main'" "13 $root" 0 \
    "$me: making a trixie root in $root from http://archive.example/debian
$me: trixie: $first
$me: trixie: passed in N s: $first
$me: trixie: $second
$me: trixie: passed in N s: $second" \
    "debootstrap --variant=minbase trixie $root http://archive.example/debian
$mounts
$git_install
$clone
chroot $root: cd /root/tq_test && $first
chroot $root: cd /root/tq_test && $second
$unmounts"
row "--first, a release by name, the clone and branch given, a one-line sources.list first" \
    "list='# deb http://old.example/debian bookworm main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://list.example/debian bookworm main'" \
    "--first --repo /some/clone --branch topic bookworm $root" 0 \
    "$me: making a bookworm root in $root from http://list.example/debian
$me: bookworm: $first
$me: bookworm: passed in N s: $first" \
    "debootstrap --variant=minbase bookworm $root http://list.example/debian
$mounts
$git_install
git clone --quiet --branch topic /some/clone $root/root/tq_test
chroot $root: cd /root/tq_test && $first
$unmounts"
row "CMake's and CTest's jobs passed into the root" \
    "jobs='CMAKE_BUILD_PARALLEL_LEVEL=3 CTEST_PARALLEL_LEVEL=2'" "--first 13 $root" 0 \
    "$me: making a trixie root in $root from http://archive.example/debian
$me: trixie: $first
$me: trixie: passed in N s: $first" \
    "debootstrap --variant=minbase trixie $root http://archive.example/debian
$mounts
${git_install/: /: (CMAKE_BUILD_PARALLEL_LEVEL=3) (CTEST_PARALLEL_LEVEL=2) }
$clone
chroot $root: (CMAKE_BUILD_PARALLEL_LEVEL=3) (CTEST_PARALLEL_LEVEL=2) cd /root/tq_test && $first
$unmounts"
# What a run of the first command alone on Debian 13 writes, and its log.
first_13_output="$me: making a trixie root in $root from http://archive.example/debian
$me: trixie: $first
$me: trixie: passed in N s: $first"
first_13_log="debootstrap --variant=minbase trixie $root http://archive.example/debian
$mounts
$git_install
$clone
chroot $root: cd /root/tq_test && $first
$unmounts"
row "a mount that stays: one line, the others unmounted, the run's status kept" \
    "fails=$root/dev" "--first 13 $root" 0 \
    "2> $me: could not unmount $root/dev
$first_13_output" "$first_13_log"
# ended NAME PID: checks that the row NAME ended the process PID, left
# running as in the root (gone, or a zombie that this shell has not reaped).
ended() {
    local stat=
    read -r stat 2>/dev/null <"/proc/$2/stat" || true
    stat=${stat##*) }
    if [ -n "$stat" ] && [ "${stat%% *}" != Z ]; then
        echo "$1: the process left in the root still runs" >&2
        command kill -s KILL "$2"
        failures=$((failures + 1))
    fi
}
# The second one ignores TERM. Each is disowned, so that the shell does not
# report how it ended.
# KILL is sent only to the one that TERM left running.
for how in TERM KILL; do
    if [ "$how" = TERM ]; then sleep 300 & else bash -c 'trap "" TERM; while :; do sleep 0.1; done' & fi
    linger=$!
    disown
    signals="kill -s TERM $linger"
    [ "$how" = TERM ] || signals+=$'\n'"kill -s KILL $linger"
    row "a process left in the root, ended by $how before the unmounts" \
        "linger=$linger" "--first 13 $root" 0 \
        "2> $me: ending what still runs in the root: $linger
$first_13_output" "${first_13_log%"$unmounts"}$signals
$unmounts"
    ended "the $how row" "$linger"
done
row "the first command fails: its status, the second not run, everything unmounted" \
    'fails=tools/deps' "12 $root" 7 \
    "$me: making a bookworm root in $root from http://archive.example/debian
$me: bookworm: $first
$me: bookworm: failed with status 7 in N s: $first" \
    "debootstrap --variant=minbase bookworm $root http://archive.example/debian
$mounts
$git_install
$clone
chroot $root: cd /root/tq_test && $first
$unmounts"
row "git not installed in the root: stopped, everything unmounted" \
    'fails=git' "12 $root" 7 \
    "$me: making a bookworm root in $root from http://archive.example/debian" \
    "debootstrap --variant=minbase bookworm $root http://archive.example/debian
$mounts
$git_install
$unmounts"
# --base, --setup, --wait and --run, as tools/check gives them: the root's
# base kept on the first run and copied and brought up to date on the next,
# the setup before the wait, the commands after it.
base=$scratch/cache/trixie.tar go=$scratch/go
touch "$go"
ci_args="--first --base $base --setup setup-step --wait $go --run run-step-1 --run run-step-2 13 $root"
ci_output() {
    printf '%s\n' "$1" "$me: trixie: setup-step" "$me: trixie: passed in N s: setup-step" "$me: trixie: waiting for $go"
    for command in "$first" run-step-1 run-step-2; do
        printf '%s\n' "$me: trixie: $command" "$me: trixie: passed in N s: $command"
    done
}
ci_log() {
    printf '%s\n' "$1" "$mounts" "$2" "$clone" "chroot $root: cd /root/tq_test && setup-step"
    printf '%s\n' "chroot $root: cd /root/tq_test && $first" "chroot $root: cd /root/tq_test && run-step-1" \
        "chroot $root: cd /root/tq_test && run-step-2" "$unmounts"
}
row "--base not there yet: debootstrap's root kept in it, then the setup, the wait and the commands" \
    '' "$ci_args" 0 "$(ci_output "$me: making a trixie root in $root from http://archive.example/debian
$me: kept the root's base in $base")" \
    "$(ci_log "debootstrap --variant=minbase trixie $root http://archive.example/debian" "$git_install")"
[ -f "$base" ] && [ ! -e "$base.partial" ] || { echo "no base kept in $base" >&2; failures=$((failures + 1)); }
row "--base there: a copy of it, brought up to date from the archive" \
    '' "$ci_args" 0 "$(ci_output "$me: making a trixie root in $root from $base, updated from http://archive.example/debian")" \
    "$(ci_log "" "chroot $root: apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get dist-upgrade -y -q && ${git_install#"chroot $root: "}" | sed 1d)"
[ -d "$root/root" ] || { echo "the root is not the base's copy" >&2; failures=$((failures + 1)); }
row "a setup that fails: no wait, no command, everything unmounted" \
    'fails=setup-step' "$ci_args" 7 "$me: making a trixie root in $root from $base, updated from http://archive.example/debian
$me: trixie: setup-step
$me: trixie: failed with status 7 in N s: setup-step" \
    "$mounts
chroot $root: apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get dist-upgrade -y -q && ${git_install#"chroot $root: "}
$clone
chroot $root: cd /root/tq_test && setup-step
$unmounts"
# A base that cannot be kept, its folder a file or its disk full (its file
# written to /dev/full): one line, nothing left in its place, and the run
# goes on.
for kept in file/base.tar full/base.tar; do
    row "a base that cannot be kept ($kept): one line, and the run goes on" \
        "touch '$scratch/file'; mkdir -p '$scratch/full'; ln -sf /dev/full '$scratch/full/base.tar.partial'" \
        "--first --base $scratch/$kept 13 $root" 0 \
        "2> $me: could not keep the root's base in $scratch/$kept: the next run makes its root anew
$first_13_output" "$first_13_log"
    if [ -e "$scratch/$kept" ] || [ -L "$scratch/$kept.partial" ]; then
        echo "a base that cannot be kept ($kept): something left in its place" >&2
        failures=$((failures + 1))
    fi
done
# A base that does not unpack, a file or a folder: one line, nothing
# mounted, nothing made in its place.
for junk in "echo junk >'$scratch/junk.tar'" "mkdir -p '$scratch/junk.tar'"; do
    rm -rf "$scratch/junk.tar"
    row "a base that does not unpack ($junk): one line, nothing mounted" \
        "$junk" "--base $scratch/junk.tar 13 $root" 1 \
        "2> $me: could not unpack $scratch/junk.tar: remove it, for a fresh one
$me: making a trixie root in $root from $scratch/junk.tar, updated from http://archive.example/debian" ''
done
# TERM while it waits (tools/check ending first): the mounts undone, and
# the status of TERM.
rm -rf "$root" && : >"$log"
PATH="$scratch/bin:$PATH" TRY_UID=0 TRY_FAILS= TRY_LINGER= TRY_ROOT=$root \
    bash "$source_dir/tools/try-debian" --base "$base" --wait "$scratch/never" --first 13 "$root" >"$scratch/out" 2>&1 &
waiting=$!
for ((tries = 0; tries < 300; tries++)); do
    grep -q "waiting for" "$scratch/out" && break
    sleep 0.1
done
command kill -s TERM "$waiting"
status=0
wait "$waiting" || status=$?
if [ "$status" != 143 ] || [ "$(tail -n 3 "$log")" != "$unmounts" ]; then
    echo "TERM while waiting: status $status (expected 143), log:" >&2
    cat "$log" >&2
    failures=$((failures + 1))
fi

row "not root: one line, nothing run" \
    'uid=1000' "13 $root" 1 "2> $me: debootstrap, mount and chroot need root: run it as root" ''
row "no Debian archive in the sources: one line, nothing run" \
    "sources='Types: deb
URIs: http://security.example/debian-security
Suites: trixie-security'" "13 $root" 1 \
    "2> $me: no Debian archive in this machine's apt sources ($scratch/etc/sources.list, $scratch/etc/sources.list.d/*.sources, $scratch/etc/sources.list.d/*.list)" ''
row "a release that is not one of the two" \
    '' "14 $root" 2 "2> $me: no Debian release '14': give 12, 13, bookworm or trixie" ''
row "a root that is there already: one line, nothing run" \
    "mkdir -p '$root'" "13 $root" 1 \
    "2> $me: $root is there already: give a folder that is not, for a fresh root" ''
usage="2> usage: $me [--first] [--repo URL] [--branch NAME] [--base TARBALL] [--setup COMMAND] [--wait FILE] [--run COMMAND]... 12|13|bookworm|trixie ROOT"
row "no root given" '' "13" 2 "$usage" ''
row "--repo without its clone" '' "--repo" 2 "$usage" ''
row "--branch without its name" '' "--branch" 2 "$usage" ''
row "an unknown option" '' "--second 13 $root" 2 "$usage" ''

[ "$failures" -eq 0 ] || exit 1
echo "tools/try-debian: every row as expected"

#!/usr/bin/env bash
# tools/deps, as it is in SOURCE_DIR, on stand-ins for apt-get, apt-cache,
# dpkg, dpkg-query, id and sudo, which play a machine and its archive and
# write each call that would change something (or refresh apt's lists) to a
# log. Each row gives the machine, the arguments, the exit status, what the
# script writes (standard error first, its lines marked "2> ", then standard
# output) and the log: what it installs and where it stops having changed
# nothing.
#   deps_test.sh SOURCE_DIR SCRATCH
set -euo pipefail
source_dir=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/bin" "$scratch/sudo" "$scratch/base" "$scratch/state"
for tool in bash env grep sed cat; do
    ln -s "$(command -v "$tool")" "$scratch/base/$tool"
done

# The machine, of architecture DEPS_ARCH: every package is installed but
# those that DEPS_MISSING's patterns match; the archive offers every package
# but those that DEPS_ABSENT's match, one of another architecture only where
# apt is told of it (by -o or dpkg's architectures). clang's version installed is DEPS_CLANG_INSTALLED,
# offered DEPS_CLANG_CANDIDATE. apt-get update fails where DEPS_UPDATE_FAILS
# is "all", or "arm64" with arm64 asked for.
cat >"$scratch/bin/dpkg-query" <<'EOF'
#!/bin/bash
set -f # the patterns are matched, never expanded
for pattern in $DEPS_MISSING; do
    case $3 in $pattern) echo "dpkg-query: no packages found matching $3" >&2; exit 1 ;; esac
done
case $2 in
    '-f=${Status}') printf 'install ok installed' ;;
    '-f=${Version}') printf '%s' "$DEPS_CLANG_INSTALLED" ;;
esac
EOF
cat >"$scratch/bin/apt-cache" <<'EOF'
#!/bin/bash
set -f
architectures=()
while [ "$1" = -o ]; do
    architectures+=("${2#APT::Architectures::=}")
    shift 2
done
[ ${#architectures[@]} -gt 0 ] || architectures=("$DEPS_ARCH" $(cat "$DEPS_STATE/foreign"))
[ "$1 $2" = "show --no-all-versions" ] || exit 100
name=$3 architecture=$DEPS_ARCH
[[ $name != *:* ]] || architecture=${name#*:}
absent() {
    echo "E: No packages found" >&2
    exit 100
}
[[ " ${architectures[*]} " == *" $architecture "* ]] || absent
for pattern in $DEPS_ABSENT; do
    case $name in $pattern) absent ;; esac
done
echo "Package: ${name%:*}"
[ "$name" != clang ] || echo "Version: $DEPS_CLANG_CANDIDATE"
EOF
cat >"$scratch/bin/apt-get" <<'EOF'
#!/bin/bash
echo "${DEPS_VIA_SUDO:+sudo }apt-get $*${DEBIAN_FRONTEND:+ (DEBIAN_FRONTEND=$DEBIAN_FRONTEND)}" >>"$DEPS_STATE/log"
case $DEPS_UPDATE_FAILS in
    all) exit 100 ;;
    arm64) [[ " $* " != *" APT::Architectures::=arm64 "* ]] || exit 100 ;;
esac
EOF
cat >"$scratch/bin/dpkg" <<'EOF'
#!/bin/bash
case $1 in
    --print-architecture) echo "$DEPS_ARCH" ;;
    --print-foreign-architectures) cat "$DEPS_STATE/foreign" ;;
    *) echo "${DEPS_VIA_SUDO:+sudo }dpkg $*" >>"$DEPS_STATE/log"; echo "$2" >>"$DEPS_STATE/foreign" ;;
esac
EOF
cat >"$scratch/bin/id" <<'EOF'
#!/bin/bash
echo "$DEPS_UID"
EOF
cat >"$scratch/sudo/sudo" <<'EOF'
#!/bin/bash
DEPS_VIA_SUDO=yes exec "$@"
EOF
chmod +x "$scratch/bin/"* "$scratch/sudo/sudo"
export DEPS_STATE=$scratch/state

failures=0
# row NAME 'MACHINE' 'ARGS' STATUS 'OUTPUT' 'LOG': MACHINE sets arch (the
# host's), uid, sudo (yes/no), foreign (dpkg's foreign architectures),
# missing, absent, installed_clang, offered_clang, update_fails.
row() {
    local name=$1 machine=$2 args=$3 expected_status=$4 expected_output=$5 expected_log=$6
    local arch=amd64 uid=0 sudo=no foreign= missing= absent= installed_clang=1:14.0-55.7~deb12u1
    local offered_clang=1:14.0-55.7~deb12u1 update_fails=no status=0 output log
    eval "$machine"
    printf '%s' "$foreign" >"$DEPS_STATE/foreign"
    : >"$DEPS_STATE/log"
    local path=$scratch/bin:$scratch/base
    [ "$sudo" = no ] || path=$scratch/bin:$scratch/sudo:$scratch/base
    # shellcheck disable=SC2086 # ARGS are words
    env -i PATH="$path" DEPS_STATE="$DEPS_STATE" DEPS_ARCH="$arch" DEPS_UID="$uid" DEPS_MISSING="$missing" \
        DEPS_ABSENT="$absent" DEPS_CLANG_INSTALLED="$installed_clang" DEPS_CLANG_CANDIDATE="$offered_clang" \
        DEPS_UPDATE_FAILS="$update_fails" bash "$source_dir/tools/deps" $args >"$scratch/out" 2>"$scratch/err" ||
        status=$?
    output=$(sed 's/^/2> /' "$scratch/err" && cat "$scratch/out")
    log=$(cat "$DEPS_STATE/log")
    if [ "$status" != "$expected_status" ] || [ "$output" != "$expected_output" ] || [ "$log" != "$expected_log" ]; then
        printf '%s: status %s (expected %s)\n--- output:\n%s\n--- expected:\n%s\n--- log:\n%s\n--- expected:\n%s\n' \
            "$name" "$status" "$expected_status" "$output" "$expected_output" "$log" "$expected_log" >&2
        failures=$((failures + 1))
    fi
}

update='apt-get update -qq'
update_arm64='apt-get -o APT::Architectures::=amd64 -o APT::Architectures::=arm64 update -qq'
install='apt-get install -y -q --no-install-recommends'
front=' (DEBIAN_FRONTEND=noninteractive)'
foreign='libc6:arm64 libstdc++6:arm64 libgcc-s1:arm64'
left_out="2> tools/deps: Debian's archive here gave no $foreign: the arm64 package test is left out"

row "nothing missing: nothing is asked or changed" \
    'foreign=arm64' --all 0 '' ''
row "the build's packages missing, as root" \
    "missing='cmake ninja-build'" '' 0 \
    "tools/deps: installing from Debian's archive: cmake ninja-build" \
    "$update
$install cmake ninja-build$front"
row "missing, not root, through sudo" \
    "uid=1000 sudo=yes missing='ninja-build'" '' 0 \
    "tools/deps: installing from Debian's archive: ninja-build" \
    "sudo $update
sudo $install ninja-build$front"
row "missing, not root, no sudo: the command to run as root, and nothing run" \
    "uid=1000 missing='cmake g++'" '' 1 \
    "2> tools/deps: missing cmake g++; install them as root: su -c 'apt-get install --no-install-recommends cmake g++'" ''
row "arm64's libraries missing, not root, no sudo: the command adds arm64 first" \
    "uid=1000 missing='wine *:arm64'" --all 1 \
    "2> tools/deps: missing wine $foreign; install them as root: su -c 'dpkg --add-architecture arm64 && apt-get update && apt-get install --no-install-recommends wine $foreign'" ''
row "a name the archive lacks: one line naming it, and nothing installed" \
    "missing='lintian cmake *:arm64' absent=lintian" --all 1 \
    "2> tools/deps: Debian's archive here has no package lintian: nothing was installed" \
    "$update_arm64"
row "arm64 missing and offered: dpkg takes arm64, then its libraries install" \
    "missing='*:arm64'" --all 0 \
    "tools/deps: installing from Debian's archive: $foreign
tools/deps: adding arm64 to dpkg's architectures, for its libraries" \
    "$update_arm64
dpkg --add-architecture arm64
$update
$install $foreign$front"
row "arm64 in dpkg's architectures already: its libraries install with no other step" \
    "foreign=arm64 missing='libc6:arm64'" --all 0 \
    "tools/deps: installing from Debian's archive: libc6:arm64" \
    "$update
$install libc6:arm64$front"
row "an archive without arm64: the rest installs, dpkg's architectures are left as they were" \
    "missing='zip *:arm64' absent='*:arm64'" --all 0 \
    "$left_out
tools/deps: installing from Debian's archive: zip" \
    "$update_arm64
$install zip$front"
row "an archive without arm64 and nothing else missing: nothing installed" \
    "missing='*:arm64' absent='*:arm64'" --all 0 "$left_out" "$update_arm64"
row "an archive whose update fails with arm64: asked again without it" \
    "missing='zip *:arm64' update_fails=arm64" --all 0 \
    "$left_out
tools/deps: installing from Debian's archive: zip" \
    "$update_arm64
$update
$install zip$front"
row "an update that fails: one line, and nothing installed" \
    "missing=cmake update_fails=all" '' 1 \
    "2> tools/deps: apt-get update failed: nothing was installed" "$update"
row "Debian 12: clang 14 offered, and its libraries" \
    "foreign=arm64 missing='clang libfuzzer-* libclang-rt-*' installed_clang=" --all 0 \
    "tools/deps: installing from Debian's archive: clang libfuzzer-14-dev libclang-rt-14-dev" \
    "$update
$install clang libfuzzer-14-dev libclang-rt-14-dev$front"
row "Debian 13: clang 19 offered, and its libraries" \
    "foreign=arm64 missing='clang libfuzzer-* libclang-rt-*' installed_clang= offered_clang=1:19.0-63 absent='lib*-14-dev'" --all 0 \
    "tools/deps: installing from Debian's archive: clang libfuzzer-19-dev libclang-rt-19-dev" \
    "$update
$install clang libfuzzer-19-dev libclang-rt-19-dev$front"
row "clang 14 installed, 19 offered: the libraries of the clang installed" \
    "foreign=arm64 missing='libfuzzer-* libclang-rt-*' offered_clang=1:19.0-63" --all 0 \
    "tools/deps: installing from Debian's archive: libfuzzer-14-dev libclang-rt-14-dev" \
    "$update
$install libfuzzer-14-dev libclang-rt-14-dev$front"
row "the libraries of clang 19 installed: nothing missing" \
    "foreign=arm64 missing='lib*-14-dev lib*-rt-dev libfuzzer-dev' installed_clang=1:19.0-63 offered_clang=1:19.0-63" \
    --all 0 '' ''
row "no versioned libraries in the archive: the unversioned ones" \
    "foreign=arm64 missing='libfuzzer-* libclang-rt-*' absent='lib*-14-dev'" --all 0 \
    "tools/deps: installing from Debian's archive: libfuzzer-dev libclang-rt-dev" \
    "$update
$install libfuzzer-dev libclang-rt-dev$front"
row "neither in the archive: one line naming both, and nothing installed" \
    "foreign=arm64 missing='cmake libfuzzer*' absent='libfuzzer*'" --all 1 \
    "2> tools/deps: Debian's archive here has none of libfuzzer-14-dev libfuzzer-dev: clang's fuzzer library" \
    "$update"
row "clang's libraries are not asked for by the build alone" \
    "missing='libfuzzer-* libclang-rt-*'" '' 0 '' ''
# Each host's whole list, on a machine that lacks all of it.
build='cmake ninja-build g++ libgtest-dev pkg-config nlohmann-json3-dev'
suite='g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 qemu-user googletest g++-arm-linux-gnueabihf g++-s390x-linux-gnu
libc++-dev valgrind clang-tidy cppcheck clang-format iwyu clang mandoc lintian file dpkg-dev strace time zip devscripts
fiu-utils libfiu-dev debootstrap python3'
amd64_suite='wine wine64 g++-aarch64-linux-gnu g++-i686-linux-gnu libc6-i386 lib32stdc++6 lib32gcc-s1 musl-dev'
clang_14='libfuzzer-14-dev libclang-rt-14-dev'
amd64_all=$(echo $build $suite $amd64_suite $clang_14 $foreign)
arm64_all=$(echo $build $suite $clang_14 musl-dev:amd64)
row "an amd64 host lacking everything: the build, the suite with Wine and the x86 and aarch64 compilers, arm64's libraries" \
    "missing='*'" --all 0 \
    "tools/deps: installing from Debian's archive: $amd64_all
tools/deps: adding arm64 to dpkg's architectures, for its libraries" \
    "$update_arm64
dpkg --add-architecture arm64
$update
$install $amd64_all$front"
row "an arm64 host lacking everything: no Wine or i686 build, its own g++ for aarch64, amd64's musl headers" \
    "arch=arm64 missing='*'" --all 0 \
    "2> tools/deps: an arm64 host runs no x86 program: wine, wine64 and the i686 build's libc6-i386, lib32stdc++6 and lib32gcc-s1 are left out, and with them the Windows tests under Wine and ci-i686 (tools/check says so)
tools/deps: installing from Debian's archive: $arm64_all
tools/deps: adding amd64 to dpkg's architectures, for its libraries" \
    "apt-get -o APT::Architectures::=arm64 -o APT::Architectures::=amd64 update -qq
dpkg --add-architecture amd64
$update
$install $arm64_all$front"
row "an arm64 host with all of its list: what only amd64 takes is not asked for" \
    "arch=arm64 foreign=amd64 missing='wine* g++-aarch64-linux-gnu *i386 lib32* musl-dev musl-dev:arm64'" --all 0 \
    "2> tools/deps: an arm64 host runs no x86 program: wine, wine64 and the i686 build's libc6-i386, lib32stdc++6 and lib32gcc-s1 are left out, and with them the Windows tests under Wine and ci-i686 (tools/check says so)" ''
row "another host's suite: one line, nothing asked or changed" \
    "arch=ppc64el missing='*'" --all 1 \
    "2> tools/deps: the suite's packages are those of an amd64 or arm64 host, and this one is ppc64el: tools/deps alone installs the build's" ''
row "another host's build" \
    "arch=ppc64el missing=cmake" '' 0 \
    "tools/deps: installing from Debian's archive: cmake" \
    "$update
$install cmake$front"

# --missing names, on one line, what the set lacks, and asks and changes
# nothing: neither the foreign architecture's libraries, whose test an
# archive may leave out, nor what the host does not take.
row "--missing: the build's alone" \
    "missing='cmake wine'" --missing 0 'cmake' ''
row "--missing --all: the suite's too, clang's libraries by the clang offered, not arm64's" \
    "missing='cmake wine clang libfuzzer-* *:arm64' installed_clang= offered_clang=1:19.0-63" '--missing --all' 0 \
    'cmake clang wine libfuzzer-19-dev' ''
row "--missing on an arm64 host: amd64's part is not named" \
    "arch=arm64 missing='wine* libc6-i386 g++-aarch64-linux-gnu lintian'" '--all --missing' 0 'lintian' ''
row "--missing with nothing missing: an empty line" \
    'foreign=arm64' '--missing --all' 0 '' ''
row "an unknown argument: the usage" \
    '' --none 2 '2> usage: tools/deps [--all] [--missing]' ''

[ "$failures" -eq 0 ] || exit 1
echo "tools/deps: every row as expected"

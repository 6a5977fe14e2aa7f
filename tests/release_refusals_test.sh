#!/usr/bin/env bash
# tools/release's checks, on the script as it is in SOURCE_DIR now, changes
# not committed included: it is copied with CMakeLists.txt and .gitignore
# into a scratch git clone of its own (its path holds a blank), committed,
# and run there from a folder whose path holds a blank. Each row gives the
# setup, the command and what it writes on standard error. A refusal is one
# line and status 1; inputs that pass every check reach the first build step,
# where a stand-in cmake shows the settings the build gets and fails it. In
# every row the clone and the case's folder are left as they were, file for
# file and byte for byte: a refusal and a failed build touch nothing. Then
# releases on a stand-in build whose moving in fails (a copy cut short by a
# file size limit, a copy that differs, a rename that fails, an
# interruption): each leaves the earlier release as it was, with no hidden
# folder, in one line of its own; and whole releases, which replace an
# earlier one whole, make a new folder, and go through a link.
#   release_refusals_test.sh SOURCE_DIR SCRATCH
set -euo pipefail
source_dir=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/bin"

# The first build step stops here, naming what it was given; with
# STAND_IN_BUILD set to a version it and cpack stand in for a build that
# succeeds, with a file for each install and package (the package 200 kB,
# whatever the caller's file size limit). The stand-ins in poison/ make a
# step of moving in fail.
mkdir -p "$scratch/poison"
# pause WHERE: with PAUSE set to a folder and PAUSE_AT to WHERE, makes
# PAUSE/reached and waits, a minute at most, for PAUSE/go. The stand-in
# build pauses at "build", and poison/pause/mkdir once it has made the
# folder PAUSE_AT.
cat >"$scratch/bin/pause" <<'EOF'
#!/bin/sh
[ -n "${PAUSE-}" ] && [ "$1" = "${PAUSE_AT-}" ] || exit 0
touch "$PAUSE/reached"
for _ in $(seq 600); do [ ! -e "$PAUSE/go" ] || exit 0; sleep 0.1; done
echo "pause: no $PAUSE/go in a minute" >&2
exit 1
EOF
cat >"$scratch/bin/cmake" <<'EOF'
#!/bin/sh
if [ -n "${STAND_IN_BUILD-}" ]; then
    case $1 in
        --preset) pause build && mkdir -p "$4" ;;
        --install) mkdir -p "$4/bin" && echo "$2" >"$4/bin/tq_test" ;;
    esac
    exit 0
fi
flags=
for setting in CC CXX CMAKE_TOOLCHAIN_FILE CFLAGS CXXFLAGS CPPFLAGS LDFLAGS DESTDIR; do
    if eval "[ -n \"\${$setting+set}\" ]"; then flags="$flags $setting"; fi
done
echo "cmake: the build starts at SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH, with${flags:- none} of the caller's settings" >&2
exit 1
EOF
cat >"$scratch/bin/cpack" <<'EOF'
#!/bin/bash
ulimit -S -f unlimited
mkdir -p "$6" && head -c 200000 /dev/zero >"$6/tqcfg-softkey_${STAND_IN_BUILD}_amd64.deb"
EOF
# differs/cp: copies, then changes the ZIP it copied.
mkdir -p "$scratch/poison/differs" "$scratch/poison/mv" "$scratch/poison/kill"
cat >"$scratch/poison/differs/cp" <<'EOF'
#!/bin/sh
/bin/cp "$@" || exit
for folder; do :; done
echo changed >>"$(ls -d "$folder"/*.zip)"
EOF
# mv/mv: fails its calls that MV_FAILS lists (counted in MV_CALLS; the
# first moves the packages); interrupts the release at its call MV_KILLS,
# once the rename is made.
cat >"$scratch/poison/mv/mv" <<'EOF'
#!/bin/sh
calls=$(($(cat "$MV_CALLS" 2>/dev/null || echo 0) + 1))
echo "$calls" >"$MV_CALLS"
if [ "$calls" = "${MV_KILLS-}" ]; then
    /bin/mv "$@" && kill -TERM "$PPID"
    exit
fi
case " ${MV_FAILS-} " in
    *" $calls "*) echo "mv: made to fail" >&2 && exit 1 ;;
esac
exec /bin/mv "$@"
EOF
# pause/mkdir: pauses once it has made a folder.
mkdir -p "$scratch/poison/pause"
cat >"$scratch/poison/pause/mkdir" <<'EOF'
#!/bin/sh
/bin/mkdir "$@" || exit
for folder; do :; done
pause "$folder"
EOF
# kill/cp: the release is interrupted while it copies.
cat >"$scratch/poison/kill/cp" <<'EOF'
#!/bin/sh
kill -TERM "$PPID"
exec /bin/cp "$@"
EOF
chmod +x "$scratch/bin/cmake" "$scratch/bin/cpack" "$scratch/bin/pause" "$scratch/poison"/*/*
export PATH=$scratch/bin:$PATH
git() { command git -c user.name=release -c user.email=release@localhost "$@"; }

clone="$scratch/a clone"
mkdir -p "$clone/tools" "$clone/cmake"
cp "$source_dir/tools/release" "$clone/tools/"
cp "$source_dir/CMakeLists.txt" "$source_dir/.gitignore" "$clone/"
git -C "$clone" init -q
git -C "$clone" add -A
GIT_COMMITTER_DATE=@1700000000 git -C "$clone" commit -q -m 'the tree as it is'
version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' "$clone/CMakeLists.txt")
[ -n "$version" ] || { echo "no VERSION in $source_dir/CMakeLists.txt" >&2; exit 1; }
# A source tarball's tree: no git, and the commit's date in a file.
tarball="$scratch/a source tarball"
mkdir -p "$tarball/cmake"
cp -r "$clone/tools" "$clone/CMakeLists.txt" "$tarball/"
echo 1700000000 >"$tarball/cmake/source_date_epoch"

release() { "$clone/tools/release" "$@"; }
# by_modes COMMAND...: COMMAND bound by the modes of files and folders, as a
# user other than root is; root runs it without the capabilities that pass
# over them (no mount namespace, which a chroot's root cannot have).
by_modes() {
    if [ "$(id -u)" = 0 ]; then
        setpriv --bounding-set -dac_override,-dac_read_search -- "$@"
    else
        "$@"
    fi
}
# earlier FOLDER: an earlier release in FOLDER, SHA256SUMS and all.
earlier() {
    mkdir -p "$1"
    echo package >"$1/tqcfg-softkey_${version}_amd64.deb"
    echo archive >"$1/tq_test-$version-win64.zip"
    (cd "$1" && sha256sum -- * >SHA256SUMS)
}
# snapshot: every file and folder of the case, the clone and the source
# tarball (but .git, which git status refreshes, and build/dist-work, the
# release's own), with its type and mode, and a file's size, time, target
# and SHA-256.
snapshot() {
    local tree
    for tree in "$case" "$clone" "$tarball"; do
        (cd "$tree" && find . \( -path ./.git -o -path ./build/dist-work \) -prune -o \
            \( -type d -printf '%p %y %m\n' \) -o -printf '%p %y %m %s %T@ %l\n' | LC_ALL=C sort &&
            find . \( -path ./.git -o -path ./build/dist-work \) -prune -o -type f -exec sha256sum {} + | LC_ALL=C sort)
    done
}

fixed="name a new folder, an empty one or an earlier release"
not_seconds="is not a count of seconds: set it, or release from a git clone or a source tarball"
range="is not between 315532800 (1980-01-01) and 4354819198 (2107-12-31), the times a ZIP holds"
starts="cmake: the build starts at SOURCE_DATE_EPOCH"
failed="tools/release: making the release failed:"
usage="tools/release: usage: tools/release [FOLDER], where FOLDER is a path (./-NAME for a name that starts with -)"
# name | setup, run in the case's folder | the command | its standard error
# ($case, $clone and $version stand for themselves; \n parts lines).
rows=$(
    cat <<'EOF'
two folders | : | release d e | $usage
an empty FOLDER | : | release '' | $usage
an option | : | release --help | $usage
a folder named as an option | : | release ./-d | $starts=1700000000, with none of the caller's settings\n$failed $case/-d is left as it was
a file as FOLDER | echo precious >f | release f | tools/release: '$case/f' is not a folder: $fixed
a link to a file as FOLDER | echo precious >f; ln -s f link | release link | tools/release: '$case/link' is not a folder: $fixed
a link to nothing as FOLDER | ln -s nowhere link | release link | tools/release: '$case/link' is not a folder: $fixed
a folder in a file | echo precious >f | release f/dist | tools/release: '$case/f' is not a folder: $fixed
a folder of the user's | mkdir 'my dist'; echo mine >'my dist/notes.txt' | release 'my dist' | tools/release: '$case/my dist' holds files that are not a release's: notes.txt; $fixed
an earlier release and the user's notes | earlier 'my dist'; echo mine >'my dist/notes.txt' | release 'my dist' | tools/release: '$case/my dist' holds files that are not a release's: notes.txt; $fixed
an earlier release and five of the user's files | earlier d; touch d/a d/b d/c d/.d d/e | release d | tools/release: '$case/d' holds files that are not a release's: .d a b and 2 more; $fixed
a SHA256SUMS of the user's | mkdir d; echo 'my list  notes.txt' >d/SHA256SUMS; echo mine >d/notes.txt | release d | tools/release: '$case/d' holds files that are not a release's: notes.txt; $fixed
a folder of the user's that its SHA256SUMS lists | mkdir d; echo mine >d/thesis.txt; (cd d && sha256sum thesis.txt >SHA256SUMS) | release d | tools/release: '$case/d' holds files that are not a release's: thesis.txt; $fixed
names near a release's, listed | mkdir d; cd d; touch tq_test-1.0.0.tar.gz.part tq_test-latest.tar.gz tqcfg-softkey_1.0.0_amd64.deb.1 tq_test-1.0-Linux.tar.gz~ tq_test-1..0.tar.gz; sha256sum -- * >SHA256SUMS | release d | tools/release: '$case/d' holds files that are not a release's: tq_test-1..0.tar.gz tq_test-1.0-Linux.tar.gz~ tq_test-1.0.0.tar.gz.part and 2 more; $fixed
an earlier release and a package it does not list | earlier d; echo mine >"d/tqcfg-softkey-dev_${version}_amd64.deb" | release d | tools/release: '$case/d' holds files that are not a release's: tqcfg-softkey-dev_$version_amd64.deb; $fixed
a SHA256SUMS of the user's alone | mkdir d; printf '%064d  thesis.txt\nmy notes\n%064d *tq_test-1.0.0.tar.gz\n' 0 0 >d/SHA256SUMS | release d | tools/release: '$case/d' holds a SHA256SUMS that lists files that are not a release's: thesis.txt my notes; $fixed
an earlier release whose SHA256SUMS lists the user's file | earlier d; printf '%064d  thesis.txt\n' 0 >>d/SHA256SUMS | release d | tools/release: '$case/d' holds a SHA256SUMS that lists files that are not a release's: thesis.txt; $fixed
an earlier release holding a folder | earlier d; mkdir d/sub d/.git | release d | tools/release: '$case/d' holds folders, so it is not a release: .git sub; $fixed
a folder that the user cannot write in | earlier d; chmod 555 d | by_modes "$clone/tools/release" d | tools/release: '$case/d' is a folder that you cannot write in: name a folder you can write in
a new folder in one that the user cannot write in | mkdir p; chmod 555 p | by_modes "$clone/tools/release" p/dist | tools/release: '$case/p' is a folder that you cannot write in: name a folder you can write in
the release's scratch folder | : | release "$clone/build/dist-work/out" | tools/release: '$clone/build/dist-work/out' is in build/dist-work, which each release empties: name another folder
SOURCE_DATE_EPOCH that is a word | : | SOURCE_DATE_EPOCH=yesterday release d | tools/release: SOURCE_DATE_EPOCH 'yesterday' $not_seconds
SOURCE_DATE_EPOCH that is empty | : | SOURCE_DATE_EPOCH= release d | tools/release: SOURCE_DATE_EPOCH '' $not_seconds
SOURCE_DATE_EPOCH below zero | : | SOURCE_DATE_EPOCH=-1 release d | tools/release: SOURCE_DATE_EPOCH '-1' $not_seconds
SOURCE_DATE_EPOCH with a blank | : | SOURCE_DATE_EPOCH='1700000000 ' release d | tools/release: SOURCE_DATE_EPOCH '1700000000 ' $not_seconds
SOURCE_DATE_EPOCH past what touch takes | : | SOURCE_DATE_EPOCH=99999999999999999999 release d | tools/release: SOURCE_DATE_EPOCH '99999999999999999999' $range
SOURCE_DATE_EPOCH past 2107 | : | SOURCE_DATE_EPOCH=4354819199 release d | tools/release: SOURCE_DATE_EPOCH '4354819199' $range
SOURCE_DATE_EPOCH before 1980 | : | SOURCE_DATE_EPOCH=315532799 release d | tools/release: SOURCE_DATE_EPOCH '315532799' $range
SOURCE_DATE_EPOCH that is 2023 plus 2 to the 64 | : | SOURCE_DATE_EPOCH=18446744075409551616 release d | tools/release: SOURCE_DATE_EPOCH '18446744075409551616' $range
SOURCE_DATE_EPOCH of eleven digits | : | SOURCE_DATE_EPOCH=01700000000 release d | tools/release: SOURCE_DATE_EPOCH '01700000000' $range
a clone with changes not committed | echo >>"$clone/CMakeLists.txt"; touch "$clone/trace" "$clone/field.trace"; mkdir "$clone/inst"; touch "$clone/inst/x" | release d | tools/release: the clone has changes not committed: CMakeLists.txt field.trace inst/ and 1 more; commit them, or release from a clean clone
a clone with one file not committed | touch "$clone/my notes" | release d | tools/release: the clone has changes not committed: "my notes"; commit them, or release from a clean clone
a clone with no version | sed -i /VERSION/d "$clone/CMakeLists.txt"; git -C "$clone" commit -qam 'no version' | release d | tools/release: no VERSION line in $clone/CMakeLists.txt, so the release has no name
a source tarball with no date | rm "$tarball/cmake/source_date_epoch" | "$tarball/tools/release" d | tools/release: SOURCE_DATE_EPOCH '' $not_seconds
a source tarball | : | "$tarball/tools/release" d | $starts=1700000000, with none of the caller's settings\n$failed $case/d is left as it was
the caller's settings | : | CFLAGS=-O1 CXXFLAGS= LDFLAGS=-s DESTDIR="$case/stage" release d | tools/release: CFLAGS CXXFLAGS LDFLAGS DESTDIR cleared: the release is built with the project's own settings\n$starts=1700000000, with none of the caller's settings\n$failed $case/d is left as it was
the caller's compilers and toolchain | : | CC=clang CXX= CMAKE_TOOLCHAIN_FILE="$clone/cmake/toolchain-aarch64-linux-gnu.cmake" release d | tools/release: CC CXX CMAKE_TOOLCHAIN_FILE cleared: the release is built with the project's own settings\n$starts=1700000000, with none of the caller's settings\n$failed $case/d is left as it was
the caller's settings and a refusal | : | CPPFLAGS=-DX SOURCE_DATE_EPOCH=x release d | tools/release: CPPFLAGS cleared: the release is built with the project's own settings\ntools/release: SOURCE_DATE_EPOCH 'x' $not_seconds
the release's tools, none there | mkdir bare; ln -s "$(command -v bash)" bare/bash | PATH="$case/bare" release d | tools/release: a release needs x86_64-w64-mingw32-g++, file, dpkg-shlibdeps, lintian, zip, which this machine lacks: install them with tools/deps --all, or apt-get install g++-mingw-w64-x86-64 file dpkg-dev lintian zip
the release's tools, zip and file there | mkdir bare; for tool in bash zip file; do ln -s "$(command -v $tool)" bare/; done | PATH="$case/bare" release d | tools/release: a release needs x86_64-w64-mingw32-g++, dpkg-shlibdeps, lintian, which this machine lacks: install them with tools/deps --all, or apt-get install g++-mingw-w64-x86-64 dpkg-dev lintian
the release's tools, all but lintian there | mkdir bare; for tool in bash x86_64-w64-mingw32-g++ file dpkg-shlibdeps zip; do ln -s "$(command -v $tool)" bare/; done | PATH="$case/bare" release d | tools/release: a release needs lintian, which this machine lacks: install them with tools/deps --all, or apt-get install lintian
the caller's settings and the release's tools missing | mkdir bare; ln -s "$(command -v bash)" bare/bash | CFLAGS= PATH="$case/bare" release d | tools/release: CFLAGS cleared: the release is built with the project's own settings\ntools/release: a release needs x86_64-w64-mingw32-g++, file, dpkg-shlibdeps, lintian, zip, which this machine lacks: install them with tools/deps --all, or apt-get install g++-mingw-w64-x86-64 file dpkg-dev lintian zip
a release already being made in the clone | : | flock "$clone" "$clone/tools/release" d | tools/release: another tools/release is making a release in $clone: let it end, then run this one again
a release already being made in the folder | earlier d | flock d "$clone/tools/release" d | tools/release: another tools/release holds '$case/d', making a release in it or in a folder it makes there: let it end, then run this one again
a release already being made in a new folder beside it | : | flock . "$clone/tools/release" new/dist | tools/release: another tools/release holds '$case', making a release in it or in a folder it makes there: let it end, then run this one again
a folder that the user cannot read | mkdir d; chmod 333 d | by_modes "$clone/tools/release" d | tools/release: '$case/d' cannot be read, so no lock can be held on it: name a folder you can read
a new folder in the clone, which its own lock holds | : | release "$clone/new/dist" | $starts=1700000000, with none of the caller's settings\n$failed $clone/new/dist is left as it was
a clone reached through a link | ln -s "$clone" linked | linked/tools/release d | $starts=1700000000, with none of the caller's settings\n$failed $case/d is left as it was
build/dist | : | release | $starts=1700000000, with none of the caller's settings\n$failed $clone/build/dist is left as it was
an earlier release in build/dist | earlier "$clone/build/dist" | release | $starts=1700000000, with none of the caller's settings\n$failed the earlier release in $clone/build/dist is left as it was
an earlier release | earlier 'my dist' | release 'my dist' | $starts=1700000000, with none of the caller's settings\n$failed the earlier release in $case/my dist is left as it was
an empty folder | mkdir 'my dist' | release 'my dist' | $starts=1700000000, with none of the caller's settings\n$failed $case/my dist is left as it was
a folder in a new folder | : | release new/dist | $starts=1700000000, with none of the caller's settings\n$failed $case/new/dist is left as it was
a link to an earlier release | earlier d; ln -s d link | release link | $starts=1700000000, with none of the caller's settings\n$failed the earlier release in $case/link is left as it was
SOURCE_DATE_EPOCH in 1980 | : | SOURCE_DATE_EPOCH=315532800 release d | $starts=315532800, with none of the caller's settings\n$failed $case/d is left as it was
SOURCE_DATE_EPOCH in 2107 | : | SOURCE_DATE_EPOCH=4354819198 release d | $starts=4354819198, with none of the caller's settings\n$failed $case/d is left as it was
SOURCE_DATE_EPOCH with a leading 0 | : | SOURCE_DATE_EPOCH=0315532800 release d | $starts=315532800, with none of the caller's settings\n$failed $case/d is left as it was
EOF
)

# expand TEXT: TEXT with the names above in it replaced, and its lines parted.
# shellcheck disable=SC2016
expand() {
    local text=$1
    text=${text//'$fixed'/$fixed}
    text=${text//'$not_seconds'/$not_seconds}
    text=${text//'$range'/$range}
    text=${text//'$starts'/$starts}
    text=${text//'$usage'/$usage}
    text=${text//'$failed'/$failed}
    text=${text//'$case'/$case}
    text=${text//'$clone'/$clone}
    text=${text//'$version'/$version}
    printf '%b' "$text"
}

failures=0 n=0
while IFS='|' read -r name setup command expected; do
    n=$((n + 1))
    name=${name% } setup=${setup# } command=${command# } expected=${expected# }
    case="$scratch/case $n"
    mkdir "$case"
    git -C "$clone" reset -q --hard && git -C "$clone" clean -qfdx
    # As after a build: the release's own scratch folder is made in it.
    mkdir -p "$clone/build" "$tarball/build"
    (cd "$case" && eval "$setup")
    expected=$(expand "$expected")
    before=$(snapshot)
    status=0
    (cd "$case" && eval "$command") >"$scratch/out" 2>"$scratch/err" || status=$?
    problems=()
    [ "$status" = 1 ] || problems+=("status $status, expected 1")
    [ ! -s "$scratch/out" ] || problems+=("standard output: $(cat "$scratch/out")")
    [ "$(cat "$scratch/err")" = "$expected" ] ||
        problems+=("standard error:" "$(cat "$scratch/err")" "expected:" "$expected")
    diff <(echo "$before") <(snapshot) >"$scratch/diff" || problems+=("files changed:" "$(cat "$scratch/diff")")
    if [ ${#problems[@]} -gt 0 ]; then
        failures=$((failures + 1))
        printf '%s\n' "FAILED: $name: $command" "${problems[@]}" >&2
    else
        echo "ok: $name"
    fi
    git -C "$clone" reset -q --hard "$(git -C "$clone" rev-list --max-parents=0 HEAD)"
    echo 1700000000 >"$tarball/cmake/source_date_epoch"
done <<<"$rows"

# Releases on the stand-in build whose moving in fails, into a folder that
# holds a release of another version, or into a new folder: each leaves the
# case as it was, with no hidden folder, and its last line says so. The
# rows: name | stand-ins, in poison/ | the command | its last line.
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
export STAND_IN_BUILD=$version MV_CALLS=$scratch/mv-calls
left="the earlier release in \$case/my dist is left as it was"
failed_rows=$(
    cat <<'EOF'
a copy cut short by a file size limit | . | ulimit -S -f 64; release 'my dist' | tools/release: the release could not be copied into '$case/my dist': $left
a copy that differs from the release | differs | release 'my dist' | tools/release: the release copied into '$case/my dist' does not match its SHA256SUMS: $left
a copy that differs, into a new folder | differs | release new/dist | tools/release: the release copied into '$case/new/dist' does not match its SHA256SUMS: $case/new/dist is left as it was
an interruption once an earlier file is set aside | mv | MV_KILLS=2 release 'my dist' | tools/release: interrupted: $left
an interruption once the new SHA256SUMS is in | mv | MV_KILLS=4 release 'my dist' | tools/release: interrupted: $left
an interruption | kill | release 'my dist' | tools/release: interrupted: $left
the earlier release's SHA256SUMS set aside | mv | MV_FAILS=3 release 'my dist' | tools/release: the earlier release's SHA256SUMS could not be set aside: $left
the new release's second file moved in | mv | MV_FAILS=5 release 'my dist' | tools/release: the new tq_test-$version-Linux.tar.gz could not be moved in: $left
a package made of another version | . | STAND_IN_BUILD=0.9.0 release 'my dist' | tools/release: the build made tqcfg-softkey_0.9.0_amd64.deb, which is not one of release $version's files: is_artifact does not know its name
EOF
)
case="$scratch/failed releases"
while IFS='|' read -r name poison command expected; do
    name=${name% } poison=${poison# } poison=${poison% } command=${command# } expected=${expected# }
    rm -rf "$case" "$MV_CALLS" && mkdir -p "$case/my dist"
    git -C "$clone" clean -qfdx && mkdir -p "$clone/build"
    echo earlier >"$case/my dist/tq_test-0.9.0-win64.zip"
    (cd "$case/my dist" && sha256sum -- * >SHA256SUMS)
    before=$(snapshot) failed_before=$failures
    status=0
    (cd "$case" && PATH=$scratch/poison/$poison:$PATH && eval "$command") >"$scratch/out" 2>"$scratch/err" || status=$?
    # shellcheck disable=SC2016
    expected=$(expand "${expected//'$left'/$left}")
    [ "$status" = 1 ] || fail "$name: status $status, expected 1: $(cat "$scratch/err")"
    [ ! -s "$scratch/out" ] || fail "$name: standard output: $(cat "$scratch/out")"
    [ "$(tail -n 1 "$scratch/err")" = "$expected" ] || fail "$name: standard error:" "$(cat "$scratch/err")" "expected last:" "$expected"
    diff <(echo "$before") <(snapshot) >"$scratch/diff" || fail "$name: files changed: $(cat "$scratch/diff")"
    [ "$failures" != "$failed_before" ] || echo "ok: $name"
done <<<"$failed_rows"
# When the earlier release cannot be put back (the new SHA256SUMS cannot
# be moved out, or the earlier ZIP cannot be moved back), the line says
# where its files are, and none is lost.
for calls in "5 6" "5 7"; do
    rm -rf "$case" "$MV_CALLS" && mkdir -p "$case/my dist"
    echo earlier >"$case/my dist/tq_test-0.9.0-win64.zip"
    (cd "$case/my dist" && sha256sum -- * >SHA256SUMS)
    (cd "$case" && PATH=$scratch/poison/mv:$PATH MV_FAILS=$calls release 'my dist') >"$scratch/out" 2>"$scratch/err" &&
        fail "a release that could not put back the earlier one (mv calls $calls failing) succeeded"
    hidden=$(cd "$case/my dist" && echo .tools-release.*)
    [ "$(tail -n 1 "$scratch/err")" = "tools/release: the new tq_test-$version-Linux.tar.gz could not be moved in, and the earlier release could not be put back whole: its files are in $case/my dist and $case/my dist/$hidden/.earlier" ] ||
        fail "a release that could not put back the earlier one (mv calls $calls failing): $(cat "$scratch/err")"
    [ "$(cat "$case/my dist/tq_test-0.9.0-win64.zip" "$case/my dist/$hidden/.earlier/tq_test-0.9.0-win64.zip" 2>/dev/null)" = earlier ] ||
        fail "a release that could not put back the earlier one (mv calls $calls failing) lost it"
done

# Whole releases: one replaces an earlier release of another version, one
# makes a new folder, and one through a link replaces a release of its own
# version, the link left a link.
# whole FOLDER: FOLDER holds the release of the stand-in build and no more.
whole() {
    local made
    made=$(cd "$1" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
    if [ "$made" != "SHA256SUMS tq_test-$version-Linux.tar.gz tq_test-$version-win64.zip tq_test-$version.tar.gz tqcfg-softkey_${version}_amd64.deb " ]; then
        echo "'$1' holds: $made" >&2
        return 1
    fi
    (cd "$1" && sha256sum --quiet -c SHA256SUMS)
}
case="$scratch/whole releases"
rm -rf "$case" && mkdir -p "$case/my dist"
git -C "$clone" clean -qfdx
echo earlier >"$case/my dist/tq_test-0.9.0-win64.zip"
(cd "$case/my dist" && sha256sum -- * >SHA256SUMS)
ln -s 'my dist' "$case/link"
for folder in 'my dist' 'new/dist' link; do
    if ! (cd "$case" && release "$folder") >"$scratch/out" 2>&1 ||
        [ "$(cat "$scratch/out")" != "tools/release: made $case/${folder/link/my dist}" ]; then
        fail "a release in '$folder': $(cat "$scratch/out")"
    fi
    whole "$case/$folder/" || fail "a release in '$folder' is not whole"
done
[ -L "$case/link" ] || fail "a release through a link replaced the link"

# Two releases at once into one folder, from two clones of the commit: the
# first pauses in its build or once it has made the new folder, the second
# starts then, and they end in turn. One of them makes the folder one whole
# release; the other is refused, in one line, and leaves it as it is.
# The rows: name | setup, in the case's folder | FOLDER | where the first
# pauses | where the second does | the last line of each.
other="$scratch/another clone"
git -C "$clone" clean -qfdx
rm -rf "$other" && cp -a "$clone" "$other"
declare -A pids=()
# started NAME WHERE COMMAND...: starts COMMAND in the case's folder, to
# pause at WHERE, and waits, a minute at most, until it is there or ends.
started() {
    local pause=$scratch/pause-$1
    rm -rf "$pause" && mkdir "$pause"
    (cd "$case" && export PATH=$scratch/poison/pause:$PATH PAUSE=$pause PAUSE_AT=$2 && "${@:3}") >"$pause/out" 2>&1 &
    pids[$1]=$!
    for _ in $(seq 600); do
        [ ! -e "$pause/reached" ] && kill -0 "${pids[$1]}" 2>/dev/null || return 0
        sleep 0.1
    done
    fail "$1 neither paused at $2 nor ended in a minute"
}
# ended NAME EXPECTED: lets NAME go on, waits for its end, and checks its
# last line.
ended() {
    touch "$scratch/pause-$1/go"
    wait "${pids[$1]}" || true
    [ "$(tail -n 1 "$scratch/pause-$1/out")" = "$2" ] || fail "$name: the $1 release said:" "$(cat "$scratch/pause-$1/out")" "expected last:" "$2"
}
held="tools/release: another tools/release holds '\$locked', making a release in it or in a folder it makes there: let it end, then run this one again"
taken="tools/release: another tools/release made '\$case/new/dist' while this one was being built: \$case/new/dist is left as it was"
# expand_at_once TEXT: expand, after the two lines above, with $locked as
# the folder that the first release holds.
# shellcheck disable=SC2016
expand_at_once() {
    local text=${1//'$held'/$held}
    text=${text//'$taken'/$taken}
    expand "${text//'$locked'/$locked}"
}
at_once_rows=$(
    cat <<'EOF'
an earlier release | earlier 'my dist' | my dist | build | build | tools/release: made $case/my dist | $held
a new folder | : | new/dist | build | build | tools/release: made $case/new/dist | $held
a new folder that the second locks first | : | new/dist | $case/new/dist | build | $taken | tools/release: made $case/new/dist
a new folder that the second fills first | : | new/dist | $case/new/dist | none | $taken | tools/release: made $case/new/dist
EOF
)
case="$scratch/releases at once"
while IFS='|' read -r name setup folder first second first_says second_says; do
    name=${name% } setup=${setup# } setup=${setup% } folder=${folder# } folder=${folder% } first=${first# } first=${first% }
    second=${second# } second=${second% } first_says=${first_says# } first_says=${first_says% } second_says=${second_says# }
    rm -rf "$case" && mkdir -p "$case"
    (cd "$case" && eval "$setup")
    # shellcheck disable=SC2016
    first=${first//'$case'/$case} locked=$case
    [ "$folder" != "my dist" ] || locked="$case/my dist"
    failed_before=$failures
    started first "$first" release "$folder"
    started second "$second" "$other/tools/release" "$folder"
    ended first "$(expand_at_once "$first_says")"
    ended second "$(expand_at_once "$second_says")"
    whole "$case/$folder" || fail "$name: '$folder' is not one whole release"
    [ "$failures" != "$failed_before" ] || echo "ok: two releases at once: $name"
done <<<"$at_once_rows"
[ "$failures" = 0 ] || { echo "$failures failed: see above" >&2; exit 1; }
echo "all $n rows as expected, the failed and the whole releases"

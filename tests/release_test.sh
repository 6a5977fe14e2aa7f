#!/usr/bin/env bash
# The release: tools/release run in two clones of the commit that differ in
# folder, umask, locale, time zone, home, parallel jobs and time of day (as
# Debian's reprotest varies them) makes the same bytes, SHA-256 for SHA-256;
# on a difference, the file and its first difference are shown. Its Linux
# binaries are hardened. Its source tarball, unpacked with no git around it,
# holds the commit's files and no others (no build output), and makes the
# same binaries again with tools/release. The second release is
# made with the caller's compile and install settings set, which it clears,
# after a release of its that failed half-way left the earlier one there as
# it was. (The refusals, on the tree's script: release_refusals_test.)
# It tests the commit checked out in SOURCE_DIR, not changes left uncommitted.
# The release is this machine's own: its packages are for its architecture,
# and OBJDUMP and CONTROL_FLOW_FLAG are those of tests/hardening_check.sh.
#   release_test.sh SOURCE_DIR SCRATCH HARDENING_CHECK READELF OBJDUMP CONTROL_FLOW_FLAG
set -euo pipefail
source_dir=$1 scratch=$2 hardening_check=$3 readelf=$4 objdump=$5 control_flow_flag=$6
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch"
mkdir -p "$scratch"

one=$scratch/one/tq_test
other=$scratch/other/a/much/longer/folder/tq_test
git clone -q "$source_dir" "$one"
git clone -q "$source_dir" "$other"
echo "release of $(git -C "$one" log -1 --format='%h %s')"
if [ -n "$(git -C "$source_dir" status --porcelain)" ]; then
    echo "note: the changes not committed in $source_dir are not in it"
fi
# The first release is made while the second clone's are, since that one
# builds with one job: together they take what two processors give.
(cd "$one" && umask 022 && env LC_ALL=C TZ=UTC HOME="$scratch/one" \
    tools/release) >"$scratch/one.log" 2>&1 &
one_release=$!
trap 'kill "$one_release" 2>/dev/null || true' EXIT
# A release that fails half-way (its packaging does) leaves the earlier one
# as it was, and says so in its last line; the next one replaces it whole.
mkdir -p "$scratch/poison" "$other/build/dist"
printf '#!/bin/sh\necho "cpack: made to fail" >&2\nexit 1\n' >"$scratch/poison/cpack"
chmod +x "$scratch/poison/cpack"
echo earlier >"$other/build/dist/tq_test-0.9.0-win64.zip"
(cd "$other/build/dist" && sha256sum -- * >SHA256SUMS)
earlier=$(cd "$other/build/dist" && ls -l --full-time && sha256sum -- *)
if (cd "$other" && PATH=$scratch/poison:$PATH tools/release) >"$scratch/failed.log" 2>&1; then
    echo "tools/release succeeded with a cpack that fails" >&2
    exit 1
fi
grep -qx "cpack: made to fail" "$scratch/failed.log" &&
    [ "$(tail -n 1 "$scratch/failed.log")" = "tools/release: making the release failed: the earlier release in $other/build/dist is left as it was" ] ||
    { cat "$scratch/failed.log"; exit 1; }
[ "$(cd "$other/build/dist" && ls -l --full-time && sha256sum -- *)" = "$earlier" ] ||
    { echo "a release that failed half-way changed the earlier one:" >&2; ls -l "$other/build/dist" >&2; exit 1; }
(cd "$other" && umask 077 && env LC_ALL=C.UTF-8 LANGUAGE=fr_CH:fr TZ=Pacific/Kiritimati \
    HOME="$scratch/other" CMAKE_BUILD_PARALLEL_LEVEL=1 \
    CFLAGS=-O1 CXXFLAGS='-O1 -DNDEBUG' CPPFLAGS=-DTQ_OTHER LDFLAGS=-s DESTDIR="$scratch/stage" \
    CC=clang CXX=clang++ CMAKE_TOOLCHAIN_FILE="$other/cmake/toolchain-aarch64-linux-gnu.cmake" \
    tools/release) >"$scratch/other.log" 2>&1 || { cat "$scratch/other.log"; exit 1; }
grep -qx "tools/release: CC CXX CMAKE_TOOLCHAIN_FILE CFLAGS CXXFLAGS CPPFLAGS LDFLAGS DESTDIR cleared: the release is built with the project's own settings" \
    "$scratch/other.log" || { cat "$scratch/other.log"; exit 1; }
[ "$(find "$other/build/dist" -mindepth 1 ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort)" = \
    "$(cut -d' ' -f3 "$other/build/dist/SHA256SUMS" | LC_ALL=C sort)" ] ||
    { echo "the release did not replace the earlier one whole:" >&2; ls -l "$other/build/dist" >&2; exit 1; }
wait "$one_release" || { cat "$scratch/one.log"; exit 1; }
trap - EXIT

# unpack FILE FOLDER: what an artifact holds, as files in FOLDER, with the
# archive's listing (modes, owners, times) in FOLDER.list.
unpack() {
    mkdir -p "$2"
    case $1 in
        *.deb) dpkg-deb -R "$1" "$2" && dpkg-deb -c "$1" >"$2.list" ;;
        *.zip) unzip -q "$1" -d "$2" && zipinfo -T "$1" | tail -n +2 >"$2.list" ;;
        *.tar.gz) tar -xzf "$1" -C "$2" && tar -tvzf "$1" --full-time >"$2.list" ;;
        *) cp "$1" "$2/" && : >"$2.list" ;;
    esac
}
# show_difference A B: diffoscope's report where it is installed; otherwise
# the first differing byte, the archives' listings, the members that differ,
# and one of them, a binary where there is one, by its ELF or PE headers.
show_difference() {
    if command -v diffoscope >/dev/null; then
        diffoscope --text - "$1" "$2" | head -n 60 || true
        return
    fi
    cmp "$1" "$2" | head -n 1 || true
    local a=$scratch/diff/a b=$scratch/diff/b member members candidate
    rm -rf "$scratch/diff"
    unpack "$1" "$a" && unpack "$2" "$b"
    diff "$a.list" "$b.list" | head -n 10 || true
    mapfile -t members < <(diff -rq "$a" "$b" | sed -n 's/^Files \(.*\) and .* differ$/\1/p')
    [ ${#members[@]} -gt 0 ] || return 0
    echo "members that differ: ${members[*]#"$a"/}"
    member=${members[0]}
    for candidate in "${members[@]}"; do
        if file -b "$candidate" | grep -q '^\(ELF\|PE32\)'; then member=$candidate; break; fi
    done
    echo "first difference in ${member#"$a"/}:"
    cmp "$member" "$b/${member#"$a"/}" | head -n 1 || true
    case $(file -b "$member") in
        ELF*) diff <("$readelf" -aW "$member") <("$readelf" -aW "$b/${member#"$a"/}") | head -n 20 || true ;;
        PE32*) diff <(x86_64-w64-mingw32-objdump -p "$member") <(x86_64-w64-mingw32-objdump -p "$b/${member#"$a"/}") | head -n 20 || true ;;
    esac
}
# same_artifacts FOLDER_A FOLDER_B: every artifact of A is in B with the same
# SHA-256, and B has no other.
same_artifacts() {
    local status=0 file
    while read -r _ file; do
        if [ ! -e "$2/$file" ]; then
            echo "$file: in $1 only" >&2
            status=1
        elif ! cmp -s "$1/$file" "$2/$file"; then
            echo "$file differs between $1 and $2:" >&2
            show_difference "$1/$file" "$2/$file" >&2
            status=1
        fi
    done <"$1/SHA256SUMS"
    if ! diff <(cut -d' ' -f3 "$1/SHA256SUMS") <(cut -d' ' -f3 "$2/SHA256SUMS") >/dev/null; then
        echo "the two releases do not hold the same files" >&2
        status=1
    fi
    return $status
}

release=$one/build/dist
version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' "$one/CMakeLists.txt")
arch=$(dpkg --print-architecture)
expected="tq_test-$version-Linux.tar.gz tq_test-$version-win64.zip tq_test-$version.tar.gz tqcfg-softkey-dev_${version}_$arch.deb tqcfg-softkey_${version}_$arch.deb"
made=$(cut -d' ' -f3 "$release/SHA256SUMS" | tr '\n' ' ')
[ "$made" = "$expected " ] || { echo "the release holds '$made': expected '$expected'" >&2; exit 1; }
(cd "$release" && sha256sum --quiet -c SHA256SUMS)
same_artifacts "$release" "$other/build/dist"
echo "two releases, the same bytes: $made"

# The Linux binaries that ship, as the packages hold them.
shipped=$scratch/shipped
for artifact in "$release"/*.deb "$release/tq_test-$version-Linux.tar.gz"; do
    unpack "$artifact" "$shipped/$(basename "$artifact")"
done
mapfile -t binaries < <(find "$shipped" -type f \( -name tq_test -o -name 'libtqcfg.so.*' \) | sort)
[ ${#binaries[@]} -eq 6 ] || { echo "expected 6 shipped binaries, found: ${binaries[*]}" >&2; exit 1; }
"$here/hardening_check.sh" "$hardening_check" "$readelf" "$objdump" "$control_flow_flag" "${binaries[@]}"
echo "hardened: ${binaries[*]#"$shipped"/}"

# The source tarball on its own.
fresh=$scratch/fresh
mkdir -p "$fresh"
tar -xzf "$release/tq_test-$version.tar.gz" -C "$fresh"
tree=$fresh/tq_test-$version
if [ -e "$tree/build" ] || [ -e "$tree/.git" ]; then
    echo "the source tarball holds build output or .git" >&2
    exit 1
fi
# It holds every file of the commit and nothing else, so the tests that
# pass in the clone have all they need there.
(cd "$tree" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$scratch/tarball.files"
git -C "$one" ls-tree -r --name-only HEAD | LC_ALL=C sort >"$scratch/commit.files"
diff "$scratch/commit.files" "$scratch/tarball.files" >"$scratch/files.diff" || {
    echo "the source tarball's files are not the commit's (< the commit's alone, > the tarball's alone):" >&2
    cat "$scratch/files.diff" >&2
    exit 1
}
(cd "$tree" && tools/release) >"$scratch/fresh-release.log" 2>&1 || { cat "$scratch/fresh-release.log"; exit 1; }
grep -v " tq_test-$version.tar.gz\$" "$release/SHA256SUMS" >"$scratch/binaries.sums"
(cd "$tree/build/dist" && sha256sum -c --quiet "$scratch/binaries.sums") || {
    echo "the source tarball's release differs from the clone's:" >&2
    same_artifacts "$release" "$tree/build/dist" || true
    exit 1
}
echo "the source tarball holds the commit's files, and makes the same binaries"

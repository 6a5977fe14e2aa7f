#!/usr/bin/env bash
# Runs PROGRAM as on a machine whose /tmp is full and whose TMPDIR points
# elsewhere: in a mount namespace of its own with a read-only /tmp, TMPDIR
# on a folder of SCRATCH and TEST_TMPDIR as the suite gives it, which must
# name a folder outside /tmp. Where this machine lets no such namespace be
# made, it says so and skips (77).
#   without_tmp.sh SCRATCH [EMULATOR...] PROGRAM [ARGUMENT...]
set -euo pipefail
scratch=$1
shift
under_tmp() { case $1 in /tmp | /tmp/*) return 0 ;; esac; return 1; }

if under_tmp "$scratch"; then
    echo "skipped: the build is under /tmp, which this test takes away"
    exit 77
fi
if [ -z "${TEST_TMPDIR-}" ] || [ ! -d "$TEST_TMPDIR" ] || under_tmp "$TEST_TMPDIR"; then
    echo "without_tmp.sh: TEST_TMPDIR names no folder outside /tmp: '${TEST_TMPDIR-}'" >&2
    exit 1
fi
rm -rf "$scratch"
mkdir -p "$scratch"
export TMPDIR=$scratch

# As root, a mount namespace alone. Otherwise a user namespace too, whose
# root mounts the read-only /tmp and then runs PROGRAM with no capability
# left, so that it meets each file's permissions as its user would.
# shellcheck disable=SC2016 # expanded by the inner shell
hide='mount -t tmpfs -o ro tmpfs /tmp && exec "$@"'
if said=$(unshare --mount sh -c "$hide" sh true 2>&1); then
    exec unshare --mount sh -c "$hide" sh "$@"
fi
if unshare --map-root-user --mount sh -c "$hide" sh true 2>/dev/null; then
    exec unshare --map-root-user --mount sh -c "$hide" sh setpriv --bounding-set=-all --inh-caps=-all "$@"
fi
# A chroot's root is no mount point, whose mounts could be made private.
echo "skipped: no mount namespace of its own can be made here to take /tmp away (${said##*$'\n'})"
exit 77

#!/usr/bin/env bash
# Every source of the build, and every header of the tree that it includes,
# includes what it uses: one pass of include-what-you-use over the build's
# compile commands, as many at a time as there are processors, with the
# suite's mappings (tests/iwyu.imp). A missing include fails, named with
# the header to add, so that a file builds whatever its headers happen to
# bring with another compiler's library; an include that iwyu finds
# superfluous does not. Any other word from iwyu fails too: a file that it
# could not parse, a mapping file that it could not read or an assertion of
# its own, after which iwyu_tool may still end with status 0, leaves files
# unchecked.
#   iwyu_check.sh IWYU_TOOL BUILD_DIR SOURCE_DIR MAPPING_FILE
set -uo pipefail
iwyu_tool=$1 build=$2 source=$3 mapping=$4

# -w: the compiler's warnings are the build's to give, under its own flags.
said=$("$iwyu_tool" -j "$(nproc)" -p "$build" -o clang -- -w \
    -Xiwyu --mapping_file="$mapping" -Xiwyu --no_fwd_decls -Xiwyu "--check_also=$source/*" 2>&1)
status=$?
missing=$(grep -E ":1:1: error: add '" <<<"$said" | sed "s|^$source/||" | sort -u)
other=$(grep -vE "^$|: note: #includes/fwd-decls are correct$|:[0-9]+:1: error: (add|superfluous) '" <<<"$said")

if [ -n "$other" ]; then
    echo "include-what-you-use failed (status $status):" >&2
    echo "$other" >&2
fi
if [ -n "$missing" ]; then
    echo "$missing" >&2
    echo "$(wc -l <<<"$missing") missing includes" >&2
fi
if [ -n "$other" ] || [ -n "$missing" ]; then
    exit 1
fi
echo "every file includes what it uses"

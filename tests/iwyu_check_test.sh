#!/usr/bin/env bash
# tests/iwyu_check.sh on trees of its own, each a source or two and their
# compile_commands.json, with the suite's mappings: a missing include fails
# and is named, in a source or in a header of the tree; a superfluous one,
# a braced list beside <vector> and a compiler's warning (the build's to
# give) pass; a file that iwyu cannot parse fails, and so does a mapping
# file that it cannot read, though iwyu's status is 0 then. Each row gives
# the exit status, a line expected on standard error (or, on success,
# standard output) and the files; `map` before it names another mapping
# file.
#   iwyu_check_test.sh IWYU_TOOL CHECK MAPPING_FILE SCRATCH
set -euo pipefail
iwyu_tool=$1 check=$2 map=$3 scratch=$4

failed=0
# name | status | expected line | a.cpp | b.h (included by a.cpp where it is given)
row() {
    local name=$1 status=$2 line=$3 source=$4 header=${5-} tree=$scratch/$1 got=0
    rm -rf "$tree"
    mkdir -p "$tree"
    printf '%s\n' "$source" >"$tree/a.cpp"
    [ -z "$header" ] || printf '%s\n' "$header" >"$tree/b.h"
    printf '[{"directory": "%s", "command": "c++ -std=c++17 -c %s/a.cpp", "file": "%s/a.cpp"}]\n' \
        "$tree" "$tree" "$tree" >"$tree/compile_commands.json"
    "$check" "$iwyu_tool" "$tree" "$tree" "$map" >"$tree/out" 2>&1 || got=$?
    if [ "$got" != "$status" ] || ! grep -qxF -- "$line" "$tree/out"; then
        echo "FAILED $name: status $got (expected $status), said:" >&2
        cat "$tree/out" >&2
        failed=1
    else
        echo "ok $name"
    fi
}

row missing 1 "a.cpp:1:1: error: add '#include <string>' (for string)" \
    $'#include "b.h"\nstd::string g();' \
    $'#pragma once\n#include <string>\nstd::string f();'
row missing_in_header 1 "b.h:1:1: error: add '#include <string>' (for string)" \
    $'#include <string>\n#include "b.h"' \
    $'#pragma once\nstd::string g();'
row superfluous 0 "every file includes what it uses" \
    $'#include <cstdint>\n#include <string>\nstd::uint32_t f();'
row braced_list 0 "every file includes what it uses" \
    $'#include <vector>\nint f()\n{\n    int sum = 0;\n    for (int i : {1, 2})\n        sum += i;\n    return sum + static_cast<int>(std::vector<int>{}.size());\n}'
row compiler_warning 0 "every file includes what it uses" \
    $'int f()\n{\n    1 + 1;\n    return 0;\n}'
row unparsable 1 "include-what-you-use failed (status 1):" \
    $'int f() { return undeclared; }'
map=$scratch/absent.imp row unread_mapping 1 "include-what-you-use failed (status 0):" \
    $'int f();'
exit $failed

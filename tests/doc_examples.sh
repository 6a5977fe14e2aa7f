#!/bin/sh
# Runs the shell examples of the documentation and compares what each
# command writes, at a terminal, with the output the document shows under it.
#   doc_examples.sh build BUILD_DIR SCRATCH DOC...
#   doc_examples.sh prefix BUILD_DIR SCRATCH DOC...   (CMAKE names cmake)
#   doc_examples.sh installed ROOT SCRATCH DOC...
#   doc_examples.sh windows WINDOWS_BUILD_DIR SCRATCH DOC...
# An example is a block of a Markdown file (a fenced block) or of the
# EXAMPLES section of a manual page (.Bd -literal) that holds "$ " lines:
# each is a command, a line ending in a backslash goes on on the next line,
# and the lines up to the next command are what it writes to standard output
# and standard error together; a status other than 0 follows as "[N]".
# A block whose first line is "# not run: WHY" is skipped, and listed.
# Each example runs in a fresh folder of its own, in one of three roads:
#   build      the examples that name build/default/, with build/default
#              reaching BUILD_DIR;
#   prefix     the examples of the installed programs (those that name no
#              build/ folder), on BUILD_DIR installed into SCRATCH/prefix;
#   installed  the same examples on ROOT/bin, such as an unpacked package;
#   windows    the examples that name build/windows, with build/windows
#              reaching WINDOWS_BUILD_DIR and the clone's tools/ and tests/
#              beside it, run under Wine (WINEPREFIX names a ready prefix).
set -eu
if [ $# -lt 4 ]; then
    echo "usage: $0 build|prefix|installed|windows FOLDER SCRATCH DOC..." >&2
    exit 2
fi
road=$1 road_name=$1 folder=$(cd "$2" && pwd -P) scratch=$3
shift 3
rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd -P)
if [ "$road" = prefix ]; then
    "${CMAKE:-cmake}" --install "$folder" --prefix "$scratch/prefix" >/dev/null
    road=installed folder=$scratch/prefix
fi

# What may differ between a document and a run, and nothing else:
#   the CR a terminal writes before each line end;
#   addresses (0x and five or more hex digits), which read as 0xADDR;
#   durations (us=N), which read as us=N;
#   the real path of the folder the road runs on, which reads as
#   $PWD/build/default or $PWD/build/windows (a build folder) or /usr (an
#   install);
#   an install's library folder lib/, which reads as the Debian package's
#   lib/x86_64-linux-gnu/;
#   the example's own folder, where it runs, which reads as $PWD;
#   on the windows road, the controls with which Wine's console draws at a
#   terminal: each character between a cursor hidden and shown again, and a
#   space as a clear to the line's end and a step to the right, which read
#   as the text they draw.
case $road in
    build) shown_folder='$PWD/build/default' ;;
    windows) shown_folder='$PWD/build/windows' ;;
    *) shown_folder=/usr ;;
esac
clone=$(cd "$(dirname "$0")/.." && pwd -P)
esc=$(printf '\033')
if [ "$road" = windows ]; then
    drawn="s/$esc\\[?25[lh]//g;s/$esc\\[K$esc\\[1C/ /g"
else
    drawn=
fi
normalise() {
    sed -e "$drawn" -e 's/\r*$//' -e 's/0x[0-9a-f]\{5,\}/0xADDR/g' -e 's/ us=[0-9][0-9]*/ us=N/g' \
        -e "s|$run|\$PWD|g" \
        -e "s|$folder/lib/x86_64-linux-gnu/|$folder/lib/|g" -e "s|$folder/lib/|$folder/lib/x86_64-linux-gnu/|g" \
        -e "s|$folder|$shown_folder|g"
}

# The examples, one folder each: `where` (FILE:LINE), `skip` (why not run),
# and for each command K, K.cmd, K.line and K.out (the document's output).
examples=$scratch/examples
mkdir "$examples"
for doc in "$@"; do
    [ -f "$doc" ] || { echo "$0: no document $doc" >&2; exit 2; }
    awk -v doc="$doc" -v out="$examples" '
        function begin() { block = ++blocks; lines = 0 }
        function line(text) { held[++lines] = text; at[lines] = FNR }
        function end(   i, name, dir, k, continued, skipped) {
            for (i = 1; i <= lines && substr(held[i], 1, 2) != "$ "; i++) {}
            if (i > lines) return
            name = sprintf("%s.%03d", FILENAME, block)
            gsub(/[^A-Za-z0-9.]/, "_", name)
            dir = out "/" name
            system("mkdir \"" dir "\"")
            print doc ":" at[1] > (dir "/where")
            skipped = held[1] ~ /^# not run: /
            if (skipped) print substr(held[1], 12) > (dir "/skip")
            if (i > 1 + skipped) { print doc ":" at[1] ": output before the first command" > "/dev/stderr"; bad = 1 }
            k = 0
            for (; i <= lines; i++) {
                if (continued) {
                    print held[i] > (dir "/" k ".cmd")
                } else if (substr(held[i], 1, 2) == "$ ") {
                    k++
                    print at[i] > (dir "/" k ".line")
                    print substr(held[i], 3) > (dir "/" k ".cmd")
                    printf "" > (dir "/" k ".out")
                } else {
                    print held[i] > (dir "/" k ".out")
                }
                continued = continues(held[i], continued)
            }
        }
        function continues(text, continued) { return text ~ /\\$/ && (continued || substr(text, 1, 2) == "$ ") }
        # Markdown: fenced blocks.
        FILENAME ~ /\.md$/ && /^```/ { if (inside) end(); else begin(); inside = !inside; next }
        FILENAME ~ /\.md$/ { if (inside) line($0); next }
        # Manual pages: the literal displays of EXAMPLES, unescaped.
        /^\.Sh / { examples_section = ($0 == ".Sh EXAMPLES"); next }
        examples_section && /^\.Bd -literal/ { begin(); inside = 1; next }
        inside && /^\.Ed/ { end(); inside = 0; next }
        inside {
            text = $0
            gsub(/\\&/, "", text); gsub(/\\-/, "-", text); gsub(/\\\(aq/, "\047", text)
            gsub(/\\e/, "\\", text)
            line(text)
        }
        END { exit bad }
    ' "$doc"
done

# Each command runs at a pseudo-terminal of its own, made by script(1).
if ! script -qec true /dev/null </dev/null >/dev/null 2>&1; then
    echo "$0: cannot make a pseudo-terminal to run the examples at: $(script -qec true /dev/null </dev/null 2>&1 | head -n 1) (is /dev/pts mounted?)" >&2
    exit 1
fi

ran=0 failed=0
for dir in "$examples"/*; do
    [ -d "$dir" ] || continue
    where=$(cat "$dir/where")
    if [ -f "$dir/skip" ]; then
        echo "not run: $where: $(cat "$dir/skip")"
        continue
    fi
    if grep -qE 'build/windows([/ ]|$)' "$dir"/*.cmd; then
        example_road=windows
    elif grep -q 'build/' "$dir"/*.cmd; then
        example_road=build
    else
        example_road=installed
    fi
    [ "$example_road" = "$road" ] || continue
    run=$dir/run
    mkdir "$run"
    if [ "$road" = build ]; then
        mkdir "$run/build"
        ln -s "$folder" "$run/build/default"
        path=$PATH
    elif [ "$road" = windows ]; then
        mkdir "$run/build"
        ln -s "$folder" "$run/build/windows"
        ln -s "$clone/tools" "$run/tools"
        ln -s "$clone/tests" "$run/tests"
        path=$PATH
    else
        path=$folder/bin:$PATH
    fi
    k=1
    while [ -f "$dir/$k.cmd" ]; do
        status=0
        (cd "$run" && env -u TQCFG_SCRIPT -u TQCFG_TRACE -u TQCFG_REPLAY -u TQSPY_LIBRARY \
            -u TQSPY_TRACE -u LD_LIBRARY_PATH -u WINEPATH PATH="$path" LC_ALL=C SHELL=/bin/sh \
            script -qec "$(cat "$dir/$k.cmd")" /dev/null </dev/null >"$dir/$k.actual" 2>&1) || status=$?
        [ "$status" -eq 0 ] || echo "[$status]" >>"$dir/$k.actual"
        normalise <"$dir/$k.out" >"$dir/$k.expected"
        normalise <"$dir/$k.actual" >"$dir/$k.got"
        if ! cmp -s "$dir/$k.expected" "$dir/$k.got"; then
            echo "${where%:*}:$(cat "$dir/$k.line"): \$ $(head -n 1 "$dir/$k.cmd"): the output differs (- the document, + this run):"
            diff -u --label "${where%:*} (the document)" --label "this run ($road_name)" \
                "$dir/$k.expected" "$dir/$k.got" || true
            failed=$((failed + 1))
        fi
        k=$((k + 1))
    done
    ran=$((ran + 1))
done
if [ "$ran" -eq 0 ]; then
    echo "$0: no example to run on the $road_name road in $*" >&2
    exit 1
fi
echo "$ran examples run on the $road_name road; commands whose output differs: $failed"
[ "$failed" -eq 0 ]

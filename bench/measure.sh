# The benchmark's repeatable figures and their budgets, sourced by bench/run
# (which shows them beside the timings) and by bench/budget (the bench tests
# of CTest). The caller sets program (tq_test on the software key), floor
# (bench's tq_floor) and scratch (an empty folder), and for the spy's figure
# spy (the spy's libtqcfg.so.1) and key (the software key's, which it loads).

serial=305419896

# run_program N [command words...]: tq_test scripted for N reads, run through
# the given command (valgrind, strace, ...); run_floor likewise.
run_program() { local n=$1; shift; TQCFG_SCRIPT="reads=${n}x$serial" "$@" "$program" 2>/dev/null; }
run_floor() { local n=$1; shift; "$@" "$floor" "$n"; }
# run_spied N [command words...]: run_program with the spy, tracing off, in
# front of the software key.
run_spied() { TQSPY_LIBRARY=$key LD_LIBRARY_PATH=$(dirname "$spy") run_program "$@"; }

# Instructions counted by callgrind, with optional callgrind flags.
instructions() {
    local run=$1 n=$2; shift 2
    "$run" "$n" valgrind --tool=callgrind --callgrind-out-file="$scratch/cg" "$@" >/dev/null 2>&1
    awk '/^summary:/ { print $2 }' "$scratch/cg"
}
# Instructions per read: the difference between 10^5 and 10^3 reads, so that
# start-up costs drop out.
per_read() { local a b; a=$(instructions "$1" 1000 "${@:2}"); b=$(instructions "$1" 100000 "${@:2}"); awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", (b - a) / 99000 }'; }

# System calls other than writes, at N reads to /dev/null.
other_syscalls() {
    run_program "$1" strace -o "$scratch/calls" -e 'trace=!write' >/dev/null
    grep -c -v '^+++' "$scratch/calls"
}

# Heap use counted by memcheck at N reads, "ALLOCATIONS BYTES".
heap() {
    run_program "$1" valgrind --tool=memcheck --log-file="$scratch/heap" >/dev/null
    awk '/total heap usage:/ { gsub(",", ""); print $5, $9 }' "$scratch/heap"
}

ratio() { awk -v p="$1" -v f="$2" 'BEGIN { printf "%.3f", p / f }'; }
# verdict CONDITION: prints "pass" or "fall short", and fails in the second case.
verdict() { if awk "BEGIN { exit !($1) }"; then echo pass; else echo "fall short"; return 1; fi; }
row() { printf '%-46s %14s %14s %8s  %-18s %s\n' "$@"; }
header() { row "figure" "tq_test" "floor" "ratio" "budget" "verdict"; }

# budget NAME: measures one budget, prints its row and fails if it falls short.
#   instructions_per_read        tq_test's read loop beside the floor's
#   instructions_per_get_serial  the key library's share of a read
#   system_calls_per_read        calls other than writes, per read
#   spy_instructions_per_get_serial  what the spy, tracing off, adds to a read
#   heap_per_read                heap allocations beyond start-up: the same
#                                count and bytes at 10^3 and 10^5 reads
budget() {
    local verdict status=0
    case $1 in
    instructions_per_read)
        local program_ipr floor_ipr ipr_ratio most=1.05
        program_ipr=$(per_read run_program)
        floor_ipr=$(per_read run_floor)
        ipr_ratio=$(ratio "$program_ipr" "$floor_ipr")
        verdict=$(verdict "$ipr_ratio <= $most") || status=1
        row "instructions per read (callgrind)" "$program_ipr" "$floor_ipr" "$ipr_ratio" "ratio <= $most" "$verdict"
        ;;
    instructions_per_get_serial)
        local get_ipr most=25
        get_ipr=$(per_read run_program --toggle-collect=tq_get_serial)
        verdict=$(verdict "$get_ipr <= $most") || status=1
        row "instructions per tq_get_serial (callgrind)" "$get_ipr" "-" "-" "<= $most" "$verdict"
        ;;
    spy_instructions_per_get_serial)
        local plain spied added most=20
        if [ -z "${spy:-}" ] || [ -z "${key:-}" ]; then
            echo "budget: spy_instructions_per_get_serial needs the spy's and the software key's files" >&2
            return 2
        fi
        plain=$(per_read run_program --toggle-collect=tq_get_serial)
        spied=$(per_read run_spied --toggle-collect=tq_get_serial)
        added=$(awk -v a="$plain" -v b="$spied" 'BEGIN { printf "%.1f", b - a }')
        verdict=$(verdict "$added <= $most") || status=1
        row "instructions per tq_get_serial, spy untraced" "$spied (+$added)" "-" "-" "<= $plain + $most" "$verdict"
        ;;
    system_calls_per_read)
        local calls_small calls_large
        calls_small=$(other_syscalls 1000)
        calls_large=$(other_syscalls 100000)
        verdict=$(verdict "$calls_small == $calls_large") || status=1
        row "system calls per read" "$(awk -v a="$calls_small" -v b="$calls_large" 'BEGIN { printf "%.2f", (b - a) / 99000 }')" "-" "-" "0" "$verdict"
        ;;
    heap_per_read)
        local heap_small heap_large
        heap_small=$(heap 1000)
        heap_large=$(heap 100000)
        verdict=$(verdict "\"$heap_small\" == \"$heap_large\" && \"$heap_small\" != \"\"") || status=1
        row "heap allocs and bytes at 10^3 / 10^5 reads" "${heap_small/ /:} / ${heap_large/ /:}" "-" "-" "the same" "$verdict"
        ;;
    *)
        echo "budget: unknown budget '$1': expected instructions_per_read, instructions_per_get_serial, spy_instructions_per_get_serial, system_calls_per_read or heap_per_read" >&2
        return 2
        ;;
    esac
    return $status
}

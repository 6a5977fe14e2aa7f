# ---- What tqtrace and tqsoftkey share (commands/common.sh) ----

# The libraries are found from the command's own folder, through any link
# to it, so that the command works from any prefix it is installed in.
here=$(dirname -- "$(readlink -f -- "$0")")

usage() {
    echo "usage: $usage_line" >&2
    exit 2
}

# needs_value COUNT OPTION: the option has its value after it.
needs_value() {
    if [ "$1" -lt 2 ]; then
        echo "$command: $2 needs a value" >&2
        usage
    fi
}

# unknown_option OPTION: stops with the usage line.
unknown_option() {
    echo "$command: unknown option '$1'" >&2
    usage
}

# refuse MESSAGE: stops, before the program runs, with one line.
refuse() {
    echo "$command: $1" >&2
    exit 1
}

# readable_file OPTION FILE: FILE, which OPTION names, can be read.
readable_file() {
    if [ ! -e "$2" ]; then
        refuse "$1 $2: no such file"
    elif [ -d "$2" ]; then
        refuse "$1 $2: is a folder"
    elif [ ! -r "$2" ]; then
        refuse "$1 $2: cannot be read"
    fi
}

# writable_trace OPTION FILE: the trace FILE, which OPTION names, can be
# made: its folder is there and FILE is not a folder. The program's own
# library writes it, and is left to say why a write is refused.
writable_trace() {
    if [ -d "$2" ]; then
        refuse "$1 $2: is a folder"
    elif [ ! -d "$(dirname -- "$2")" ]; then
        refuse "$1 $2: no folder $(dirname -- "$2")"
    fi
}

# runnable FILE: FILE is a program that can be run, not a folder.
runnable() {
    [ -f "$1" ] && [ -x "$1" ]
}

# find_program PROGRAM...: stops, as the shell does, when there is no
# PROGRAM to run (127) or it cannot be run (126), and with the usage line
# when none is given. Sets program to its path: PROGRAM itself when it
# holds a '/', else the first that can be run in a folder of PATH, as exec
# looks for it: an empty entry is the current folder, and a command built
# into the shell is not a program.
find_program() {
    if [ $# -eq 0 ]; then
        echo "$command: no program to run" >&2
        usage
    fi
    case $1 in
    */*) program=$1 ;;
    *)
        program='' rest=${PATH-}
        while :; do
            entry=${rest%%:*}
            candidate=${entry:-.}/$1
            if runnable "$candidate"; then
                program=$candidate
                break
            fi
            [ ! -e "$candidate" ] || program=$candidate
            case $rest in *:*) rest=${rest#*:} ;; *) break ;; esac
        done
        ;;
    esac
    if [ ! -e "$program" ]; then
        echo "$command: $1: no such program" >&2
        exit 127
    fi
    if ! runnable "$program"; then
        echo "$command: $1: cannot be run" >&2
        exit 126
    fi
}

# secure_mode PROGRAM WHOSE: stops when the loader would run PROGRAM in its
# secure mode, which ignores LD_LIBRARY_PATH and so WHOSE libtqcfg.so.1 on
# it: a program that is set-user-ID to another user than the caller, or
# set-group-ID (with the group's execute bit, without which the system
# ignores it) to another group, or that a caller other than root would run
# with the file capabilities that getcap (of libcap2-bin, where it is
# installed) lists. The loader's own listing does not run in that mode,
# and would pass it.
secure_mode() {
    ids=$(stat -L -c '%f %u %g' -- "$1") || refuse "$1: cannot tell its owner and mode"
    mode=0x${ids%% *} ids=${ids#* }
    if [ $((mode & 04000)) -ne 0 ] && [ "${ids% *}" != "$(id -ru)" ]; then
        refuse "$1 is set-user-ID, so the loader would ignore LD_LIBRARY_PATH and with it $2: run a copy that is not"
    fi
    if [ $((mode & 02010)) -eq $((02010)) ] && [ "${ids#* }" != "$(id -rg)" ]; then
        refuse "$1 is set-group-ID, so the loader would ignore LD_LIBRARY_PATH and with it $2: run a copy that is not"
    fi
    if [ "$(id -ru)" != 0 ] && getcap=$(PATH=$PATH:/usr/sbin:/sbin command -v getcap) &&
        [ -n "$("$getcap" -- "$1" 2>/dev/null)" ]; then
        refuse "$1 has file capabilities, so the loader would ignore LD_LIBRARY_PATH and with it $2: run a copy that has none"
    fi
}

# put_first FOLDER WHOSE: the loader looks in FOLDER, the one of WHOSE
# libtqcfg.so.1, before anywhere else. The loader's path splits at ':' and
# ';' and reads '$' as the start of a name it substitutes ($ORIGIN, $LIB),
# so a FOLDER holding any of them cannot be put there. No empty entry is
# added, which the loader would read as the current folder.
put_first() {
    case $1 in
    *[:\;\$]*) refuse "$2 is in $1, whose ':', ';' or '\$' the loader's path cannot hold: install it in a folder without them" ;;
    esac
    LD_LIBRARY_PATH=$1${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
    export LD_LIBRARY_PATH
}

# absolute PATH: sets absolute to PATH as read from the current folder, so
# that a program that changes its folder before its first call finds the
# same file. The folder's own line ends are kept.
absolute() {
    case $1 in
    /*) absolute=$1 ;;
    *)
        folder=$(pwd -P && echo x) || refuse "cannot tell the current folder, from which $1 is read"
        folder=${folder%?x}
        absolute=${folder%/}/${1#./}
        ;;
    esac
}

# The five calls of tqcore/tqcore.h. A library that defines any of them
# answers the program's calls to it, whatever its name: it is a key
# library, even one that defines only some.
key_calls='tq_init tq_open_first_key tq_get_serial tq_close_key tq_release'

# needs_nm: stops unless nm, of binutils, is there to read which calls a
# library defines.
needs_nm() {
    command -v nm >/dev/null ||
        refuse "nm, of binutils, is not installed: without it the key library cannot be told by the calls it defines"
}

# calls_defined LIBRARY: the calls of key_calls that LIBRARY defines in its
# dynamic symbol table, one a line, each name without its version.
calls_defined() {
    nm -D --defined-only -- "$1" 2>/dev/null |
        awk -v calls=" $key_calls " '{ name = $NF; sub(/@.*/, "", name); if (index(calls, " " name " ")) print name }'
}

# key_libraries_for PROGRAM: each key library that the loader would load
# for PROGRAM under this environment, one a line, from the loader's own
# listing of the program's real file, whose folder is the $ORIGIN that the
# loader reads, not a link's: "NAME PATH" for one found by its name NAME,
# "/ PATH" for one that the program or a library names by its path (linked
# with one that has no soname), as a library of LD_PRELOAD is listed too.
# A library found as libtqcfg.so.1 is one whatever it defines. Nothing when
# the program loads none or is not one the loader lists (a script). The one
# place that asks the loader.
key_libraries_for() {
    ldd -- "$(readlink -f -- "$1")" 2>/dev/null | sed -n \
        -e 's/^[[:space:]]*\([^[:space:]]*\) => \(.*\) (0x[0-9a-f]*)$/\1 \2/p' -e t \
        -e 's/^[[:space:]]*\(\/.*\) (0x[0-9a-f]*)$/\/ \1/p' |
        while IFS= read -r line; do
            if [ "${line%% *}" = libtqcfg.so.1 ] || [ -n "$(calls_defined "${line#* }")" ]; then
                printf '%s\n' "$line"
            fi
        done
}

# real_paths LISTING: the real file of each library of a listing of
# key_libraries_for, one a line.
real_paths() {
    while IFS= read -r line; do
        [ -z "$line" ] || readlink -f -- "${line#* }"
    done <<EOF
$1
EOF
}

# loaded_first FOLDER WHOSE NAME PROGRAM: stops unless PROGRAM (typed as
# NAME), with FOLDER first on the loader's path, loads FOLDER's
# libtqcfg.so.1 (WHOSE's) and no other key library, or none at all. A
# library of LD_PRELOAD takes the place of any other of its name, a run
# path (DT_RPATH) comes before the loader's path, a library named by its
# path is loaded from there alone, and one of another name is loaded
# beside FOLDER's, which takes the place of libtqcfg.so.1 alone.
loaded_first() {
    picked=$(key_libraries_for "$4")
    if [ -n "${LD_PRELOAD+set}" ] &&
        [ "$(real_paths "$picked")" != "$(unset LD_PRELOAD; real_paths "$(key_libraries_for "$4")")" ]; then
        refuse "$3 would load a key library of LD_PRELOAD ($LD_PRELOAD), not $2: take it out of LD_PRELOAD"
    fi
    expected=$(readlink -f -- "$1/libtqcfg.so.1")
    while IFS= read -r line; do
        name=${line%% *} path=${line#* }
        if [ -z "$line" ] || [ "$(readlink -f -- "$path")" = "$expected" ]; then
            continue
        fi
        case $name in
        /) refuse "$3 would load $path, not $2: the program or one of its libraries is linked with it by its path, which the loader's path does not change" ;;
        libtqcfg.so.1) refuse "$3 would load $path, not $2: a run path (RPATH) of the program or of its libraries comes before the loader's path" ;;
        *) refuse "$3 would load $path, not $2: it is loaded as $name, not libtqcfg.so.1, and defines $(calls_defined "$path" | paste -sd ' ' -)" ;;
        esac
    done <<EOF
$picked
EOF
}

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

# find_program PROGRAM...: stops, as the shell does, when there is no
# PROGRAM to run, and with the usage line when none is given.
find_program() {
    if [ $# -eq 0 ]; then
        echo "$command: no program to run" >&2
        usage
    fi
    if ! command -v -- "$1" >/dev/null; then
        echo "$command: $1: no such program" >&2
        exit 127
    fi
}

# put_first FOLDER: the loader looks in FOLDER before anywhere else. No
# empty entry is added, which the loader would read as the current folder.
put_first() {
    LD_LIBRARY_PATH=$1${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
    export LD_LIBRARY_PATH
}

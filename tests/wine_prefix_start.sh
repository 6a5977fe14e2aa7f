#!/bin/sh
# Makes the Wine prefix that WINEPREFIX names and leaves a Wine server running
# in it, so that the Windows tests find a finished prefix and a live server.
#   wine_prefix_start.sh WINEBOOT WINESERVER
set -eu
wineboot=$1
wineserver=$2

# A server left from an earlier run may hold the prefix; none is no error.
"$wineserver" -k 2>/dev/null || true
# The first boot writes the prefix and prints Wine's first-run messages here,
# not in a test's output.
"$wineboot" --init >/dev/null 2>&1
# Wait until every process of that boot has ended ...
"$wineserver" -w
# ... then start a server that stays up between the tests (wine_prefix_stop
# ends it), saving each test the server's start.
"$wineserver" -p </dev/null >/dev/null 2>&1
# Start Wine's own services in it now, on /dev/null: started by a test's
# program instead, they would keep that test's output pipes open for as long
# as the server runs, and a test that waits for the end of its program's
# output (install_test.cmake's execute_process) would wait for ever.
"$wineboot" </dev/null >/dev/null 2>&1

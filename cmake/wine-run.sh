#!/bin/sh
# wine-run.sh PREFIX WINE PROGRAM [ARGS...]: runs a Windows program of the
# cross build under Wine, for CTest and GoogleTest's test discovery.
#
# Wine keeps to the given prefix, says nothing, needs no display and installs
# no Mono or Gecko. Its server and background processes are started first,
# with no link to our output: started by the program itself, they would
# inherit its output pipes and hold them open until the server exits, a few
# seconds after the program, and CTest would wait for them.
WINEPREFIX="$1"
wine="$2"
shift 2
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
DISPLAY=
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES DISPLAY
"$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1
exec "$wine" "$@"

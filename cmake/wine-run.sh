#!/bin/sh
# wine-run.sh PREFIX WINE PROGRAM [ARGS...]: runs a Windows program of the
# cross build under Wine, for CTest and GoogleTest's test discovery.
#
# Wine keeps to the given prefix, needs no display and installs no Mono or
# Gecko. Its server and background processes are started first, with no
# link to our output: started by the program itself, they would inherit its
# output pipes and hold them open until the server exits, a few seconds
# after the program, and CTest would wait for them.
#
# Wine's errors stay on, and so do its heap checks (memory used after it was
# freed, a damaged heap): they reach standard error beside the program's
# own, where a test that wants it empty sees them. Only the known lines
# below, of things this program does not depend on, are dropped. A
# timed-out wait for the loader lock (a deadlock at thread start or exit) or
# any heap message fails the run, whatever the program's status.
WINEPREFIX="$1"
wine="$2"
shift 2
WINEDLLOVERRIDES="mscoree,mshtml="
DISPLAY=
export WINEPREFIX WINEDLLOVERRIDES DISPLAY
# Wine keeps its server's socket in a folder under TMPDIR for as long as the
# server lives, a few seconds past the program; a test that hands the
# program a TMPDIR of its own and wants it empty afterwards would find that
# folder there. A Windows program takes its temporary folder from the
# prefix (or from TMP, set by whoever starts it), never from TMPDIR.
unset TMPDIR
WINEDEBUG=-all "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1

# Wine's defaults (err and fixme on) with the heap warnings added. The
# leading -all keeps Debian's launcher from advising a 32-bit Wine, which it
# does whenever errors are on and it finds none. A terminal (the console
# tests) must stay the program's standard error, so nothing can be filtered
# there: the fixme notes are turned off instead.
if [ -t 2 ]; then
    WINEDEBUG=-all,err+all,warn+heap exec "$wine" "$@"
fi
WINEDEBUG=-all,err+all,fixme+all,warn+heap
export WINEDEBUG

# Lines seen in these runs that tell of nothing the program relies on: the
# device enumeration of a starting Wine; symbolic links, which Wine does not
# make (the test that needs one skips itself); and a prefix with no display,
# where the desktop, its tray and the COM service Wine starts beside a
# program cannot start (the program opens no window and uses no COM).
harmless='^[0-9a-f]*:\(fixme:hid:handle_IRP_MN_QUERY_ID\|fixme:file:CreateSymbolicLinkW\|err:winediag:nodrv_CreateWindow\|err:systray:initialize_systray\|err:ole:start_rpcss\) '
# What fails the run: a deadlocked loader lock, or the heap checks.
fatal='loader_section\|:\(err\|warn\|fixme\|trace\):heap:'

log="$(mktemp)" || exit 125
trap 'rm -f "$log" "$log.status"' EXIT
trap 'exit 130' HUP INT TERM
# The program's standard error passes through a copy to the log and the
# filter as it comes; its standard output goes straight on (through 3), or
# stays closed when it came closed (as tests of a closed output start it).
stdout_open=
if { true 3>&1; } 2>/dev/null; then
    stdout_open=1
    exec 3>&1
fi
{
    if [ -n "$stdout_open" ]; then
        "$wine" "$@" 2>&1 1>&3 3>&-
    else
        "$wine" "$@" 2>&1 1>&-
    fi
    echo $? >"$log.status"
} | tee "$log" 3>&- | LC_ALL=C sed -u -e "/$harmless/d" >&2 3>&-
exec 3>&-

if LC_ALL=C grep -q -e "$fatal" "$log"; then
    echo "wine-run.sh: Wine reported a deadlock of the loader lock or a heap error (see above)" >&2
    exit 125
fi
status="$(cat "$log.status" 2>/dev/null)"
exit "${status:-125}"

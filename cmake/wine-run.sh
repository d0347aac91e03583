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
# No menu entries or file associations of the desktop: they would be
# written to the HOME of whichever test started the server first.
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
DISPLAY=
export WINEPREFIX WINEDLLOVERRIDES DISPLAY
# Wine keeps its server's socket in a folder under TMPDIR for as long as the
# server lives, a few seconds past the program; a test that hands the
# program a TMPDIR of its own and wants it empty afterwards would find that
# folder there. A Windows program takes its temporary folder from the
# prefix (or from TMP, set by whoever starts it), never from TMPDIR.
unset TMPDIR
# Wine needs the low addresses of a new process free for the Windows
# layout; with the kernel's address randomisation the Linux side now and
# then lands there first. Without it (a personality that the processes Wine
# starts for the program inherit) the layout is the same on every start.
machine="$(uname -m)"
if setarch "$machine" -R true 2>/dev/null; then
    start_wine() { setarch "$machine" -R "$wine" "$@"; }
else
    start_wine() { "$wine" "$@"; }
fi
WINEDEBUG=-all
export WINEDEBUG
start_wine cmd.exe /c exit </dev/null >/dev/null 2>&1

# Wine's defaults (err and fixme on) with the heap warnings added. The
# leading -all keeps Debian's launcher from advising a 32-bit Wine, which it
# does whenever errors are on and it finds none. A terminal (the console
# tests) must stay the program's standard error, so nothing can be filtered
# there: the fixme notes are turned off instead.
if [ -t 2 ]; then
    WINEDEBUG=-all,err+all,warn+heap
    start_wine "$@"
    exit
fi
WINEDEBUG=-all,err+all,fixme+all,warn+heap
export WINEDEBUG

# Lines seen in these runs that tell of nothing the program relies on: the
# device enumeration of a starting Wine; symbolic links, which Wine does not
# make (the test that needs one skips itself); and a prefix with no display,
# where the desktop, its tray and the COM service Wine starts beside a
# program cannot start (the program opens no window and uses no COM); and
# the size of physical memory, asked once per run for the output budget,
# which Wine answers while noting a performance class it does not fill in.
harmless='^[0-9a-f]*:\(fixme:hid:handle_IRP_MN_QUERY_ID\|fixme:file:CreateSymbolicLinkW\|err:winediag:nodrv_CreateWindow\|err:systray:initialize_systray\|err:ole:start_rpcss\|fixme:ntdll:NtQuerySystemInformation info_class SYSTEM_PERFORMANCE_INFORMATION\)\( \|$\)'
# What fails the run: a deadlocked loader lock, or the heap checks.
fatal='loader_section\|:\(err\|warn\|fixme\|trace\):heap:'

# Now and then, on a loaded machine, Wine cannot lay out a new process's
# memory and gives up before the program has run at all ("failed to map the
# shared user data"). When that is all a start said, it is tried again, up
# to three times; the line is shown only when it stands.
cannot_start='failed to map the shared user data'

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
attempt=1
while :; do
    rm -f "$log.status"
    {
        if [ -n "$stdout_open" ]; then
            start_wine "$@" 2>&1 1>&3 3>&-
        else
            start_wine "$@" 2>&1 1>&-
        fi
        echo $? >"$log.status"
    } | tee "$log" 3>&- | LC_ALL=C sed -u -e "/$harmless/d" -e "/$cannot_start/d" >&2 3>&-
    LC_ALL=C grep -q -e "$cannot_start" "$log" || break
    if [ "$attempt" -ge 3 ] ||
        LC_ALL=C grep -v -e "$harmless" -e "$cannot_start" "$log" | grep -q .; then
        LC_ALL=C grep -e "$cannot_start" "$log" >&2
        break
    fi
    attempt=$((attempt + 1))
done
exec 3>&-

if LC_ALL=C grep -q -e "$fatal" "$log"; then
    echo "wine-run.sh: Wine reported a deadlock of the loader lock or a heap error (see above)" >&2
    exit 125
fi
status="$(cat "$log.status" 2>/dev/null)"
exit "${status:-125}"

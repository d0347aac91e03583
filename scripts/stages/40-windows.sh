# The Windows build: cross-built with mingw-w64, its tests run under Wine.
# Skipped, with one line, where the cross tools cannot be had.
windows_stage() {
    local log
    log="$(mktemp)"
    if ! ensure_packages g++-mingw-w64-x86-64:x86_64-w64-mingw32-g++-posix wine:wine >"$log" 2>&1; then
        rm -f "$log"
        echo "[windows] skipped: the cross build needs g++-mingw-w64-x86-64 and wine (apt-get install them, or run ./test as root)" >&2
        return 0
    fi
    cat "$log" >&2
    rm -f "$log"

    if ! { configure build-win --preset build-win && quietly cmake --build build-win; }; then
        stage_failed windows
        return 0
    fi

    # Wine keeps to a prefix of its own inside the build folder, says
    # nothing, needs no display and installs no Mono or Gecko; the tests run
    # under the same settings (see cmake/mingw-w64-x86_64.cmake). Making the
    # prefix takes a few seconds, so it is made here and not by a test on
    # the clock.
    local -x WINEPREFIX="$golden_root/build-win/wineprefix" WINEDEBUG=-all DISPLAY= \
        WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        if ! quietly wineboot -i </dev/null; then
            stage_failed windows
            return 0
        fi
        # The new prefix is complete once its server has saved it and gone.
        wineserver -w
    fi
    # One server and Wine's own background processes for the whole run,
    # started here with no link to CTest's pipes: a background process that
    # a test started would hold the test's output pipe open, and CTest would
    # wait for it. Every test also skips Wine's start-up this way. A server
    # still running from an earlier use of the prefix does as well.
    wineserver -p </dev/null >/dev/null 2>&1
    if ! quietly wine cmd.exe /c exit </dev/null; then
        stage_failed windows
        wineserver -k >/dev/null 2>&1
        return 0
    fi
    run_ctest windows build-win
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
}
windows_stage

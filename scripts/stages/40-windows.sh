# The Windows build: cross-built with mingw-w64 in the release configuration
# that users ship (build-win-release), its tests run under Wine. Skipped,
# with one line, where the cross tools cannot be had.
windows_stage() {
    local log
    log="$(mktemp)"
    if ! ensure_packages g++-mingw-w64-x86-64:x86_64-w64-mingw32-g++-posix wine:wine >"$log" 2>&1; then
        rm -f "$log"
        echo "[windows] skipped: the cross build needs g++-mingw-w64-x86-64 and wine, which are missing and could not be installed (run ./test as root, or apt-get install them)" >&2
        return 0
    fi
    cat "$log" >&2
    rm -f "$log"

    if ! { configure build-win-release --preset release-win && quietly cmake --build --preset release-win; }; then
        stage_failed windows
        return 0
    fi

    # The tests run under Wine in a prefix inside the build folder (see
    # cmake/wine-run.sh). Making a prefix takes several seconds, so a new one
    # is made here rather than by whichever test comes first, on its clock.
    local prefix="$golden_root/build-win-release/wineprefix"
    if [ ! -f "$prefix/system.reg" ]; then
        if ! WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY= \
            quietly wineboot -i </dev/null; then
            stage_failed windows
            return 0
        fi
        # The prefix is complete once its server has saved it and gone.
        WINEPREFIX="$prefix" wineserver -w
    fi
    # With the soak: the direct cases many times over with eight
    # threads under Wine's heap checks.
    run_ctest windows release-win
}
windows_stage

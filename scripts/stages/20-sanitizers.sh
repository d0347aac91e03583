# The unit and whole-program tests again, built with clang's AddressSanitizer
# plus UndefinedBehaviorSanitizer (build-asan) and with its ThreadSanitizer
# (build-tsan), the presets asan and tsan. Every process the tests start, down to the stand-in tool,
# writes its sanitizer reports to files of its own in the build folder, and
# stops at the first one. Any report fails the stage, whatever the test that
# started the process made of its exit status. The thousand repeated runs
# (label soak) stay in the main stage: the test presets leave them out. Skipped, with one line, where clang or
# its runtimes cannot be had.
sanitizer_stage() {
    local log
    log="$(mktemp)"
    if ! ensure_clang_runtimes >"$log" 2>&1; then
        rm -f "$log"
        echo "[sanitizers] skipped: the sanitizer builds need clang and its runtimes (libclang-rt-N-dev), which are missing and could not be installed (run ./test as root, or apt-get install them)" >&2
        return 0
    fi
    cat "$log" >&2
    rm -f "$log"

    local kind stage dir reports count
    for kind in address thread; do
        if [ "$kind" = address ]; then stage=asan; else stage=tsan; fi
        dir="build-$stage"
        if ! { configure "$dir" --preset "$stage" && quietly cmake --build --preset "$stage"; }; then
            stage_failed "$stage"
            continue
        fi
        reports="$golden_root/$dir/sanitizer-reports"
        rm -rf "$reports"
        mkdir -p "$reports"
        ASAN_OPTIONS="log_path=$reports/asan:halt_on_error=1:detect_leaks=1:abort_on_error=0" \
        UBSAN_OPTIONS="log_path=$reports/ubsan:halt_on_error=1:print_stacktrace=1" \
        TSAN_OPTIONS="log_path=$reports/tsan:halt_on_error=1:second_deadlock_stack=1" \
            run_ctest "$stage" "$stage"
        count="$(find "$reports" -type f | wc -l)"
        if [ "$count" -ne 0 ]; then
            echo "[$stage] $count sanitizer report(s):" >&2
            find "$reports" -type f -exec sh -c 'echo "--- $1"; head -n 60 "$1"' _ {} \; >&2
            record "$stage" 0 "$count"
        fi
    done
}
sanitizer_stage

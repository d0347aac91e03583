# Short fuzz runs: every libFuzzer target in fuzz/ for a few seconds
# (FUZZ_SECONDS, default 5), each counted as one test. A run fails on a crash,
# a sanitizer report or a broken property; the input that did it is kept in
# build-fuzz/artifacts. New inputs the runs find collect in build-fuzz/corpus
# beside the seeds in fuzz/corpus. Longer runs: README, "Fuzzing". Skipped,
# with one line, where clang or its runtimes cannot be had.
fuzz_stage() {
    local log
    log="$(mktemp)"
    if ! ensure_clang_runtimes >"$log" 2>&1; then
        rm -f "$log"
        echo "[fuzz] skipped: the fuzz targets need clang and its runtimes (libclang-rt-N-dev), which are missing and could not be installed (run ./test as root, or apt-get install them)" >&2
        return 0
    fi
    cat "$log" >&2

    if ! { configure build-fuzz --preset fuzz && quietly cmake --build --preset fuzz; }; then
        rm -f "$log"
        stage_failed fuzz
        return 0
    fi

    local seconds="${FUZZ_SECONDS:-5}" passed=0 failed=0 source name corpus
    mkdir -p build-fuzz/artifacts
    for source in fuzz/*_fuzz.cpp; do
        name="$(basename "$source" _fuzz.cpp)"
        corpus="build-fuzz/corpus/$name"
        mkdir -p "$corpus"
        if "build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
               -artifact_prefix="build-fuzz/artifacts/$name-" "$corpus" "fuzz/corpus/$name" \
               >"$log" 2>&1; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            echo "[fuzz] $name failed:" >&2
            tail -n 40 "$log" >&2
        fi
    done
    rm -f "$log"
    record fuzz "$passed" "$failed"
}
fuzz_stage

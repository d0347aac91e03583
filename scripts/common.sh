# Shared by ./run and ./test: tool checks and quiet builds.
# Build chatter goes to standard error, or nowhere when all is well.

golden_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# ensure_packages PKG:COMMAND...  installs what is missing when root,
# otherwise says exactly what to install and fails.
ensure_packages() {
    local missing=() wanted pkg cmd
    for wanted in "$@"; do
        pkg="${wanted%%:*}"
        cmd="${wanted#*:}"
        case "$cmd" in
            /*) [ -e "$cmd" ] || missing+=("$pkg") ;;
            *) command -v "$cmd" >/dev/null 2>&1 || missing+=("$pkg") ;;
        esac
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "installing: ${missing[*]}" >&2
        local log
        log="$(mktemp)"
        if ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; } >"$log" 2>&1; then
            cat "$log" >&2
            rm -f "$log"
            echo "error: could not install: ${missing[*]}" >&2
            return 1
        fi
        rm -f "$log"
        return 0
    fi
    echo "error: missing packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
}

ensure_build_tools() {
    ensure_packages cmake:cmake ninja-build:ninja g++:g++ libgtest-dev:/usr/src/googletest/CMakeLists.txt \
        libtomlplusplus-dev:/usr/include/toml++/toml.h
}

# quietly BUILD_DIR COMMAND...: runs a build step, showing its output on
# standard error only when it fails.
quietly() {
    local log status
    log="$(mktemp)"
    "$@" >"$log" 2>&1 && status=0 || status=$?
    if [ $status -ne 0 ]; then
        cat "$log" >&2
    fi
    rm -f "$log"
    return $status
}

# configure BUILD_DIR [CMAKE ARGS...]: configures once.
configure() {
    local dir="$1"
    shift
    if [ ! -f "$dir/build.ninja" ]; then
        quietly cmake -S "$golden_root" -B "$dir" -G Ninja "$@"
    fi
}

# ensure_clang_runtimes: clang with its sanitizer and libFuzzer runtimes
# (Debian: clang and libclang-rt-N-dev for its version N).
ensure_clang_runtimes() {
    ensure_packages clang:clang++ || return 1
    local version runtime_dir
    version="$(clang++ -dumpversion 2>/dev/null)"
    runtime_dir="$(clang++ -print-runtime-dir 2>/dev/null)"
    [ -n "$version" ] && [ -n "$runtime_dir" ] || return 1
    ensure_packages "libclang-rt-${version%%.*}-dev:$runtime_dir/libclang_rt.fuzzer-$(uname -m).a" \
        "libclang-rt-${version%%.*}-dev:$runtime_dir/libclang_rt.tsan-$(uname -m).a"
}

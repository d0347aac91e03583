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
        echo "installing packages with apt-get (a few minutes the first time): ${missing[*]}" >&2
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

# require_usable_tmpdir: the scripts keep their logs in the temporary folder;
# one that TMPDIR names but cannot be used is named here, with the reason,
# before any step fails on it.
require_usable_tmpdir() {
    [ -n "${TMPDIR:-}" ] || return 0
    local why=""
    if [ ! -e "$TMPDIR" ]; then
        why="which does not exist"
    elif [ ! -d "$TMPDIR" ]; then
        why="which is not a folder"
    elif [ ! -w "$TMPDIR" ] || [ ! -x "$TMPDIR" ]; then
        why="which this user cannot write in"
    fi
    [ -z "$why" ] && return 0
    echo "error: TMPDIR names \"$TMPDIR\", $why; set it to a folder you can write in, or unset it" >&2
    return 1
}

# build_with_progress BUILD_DIR TARGET...: builds the targets, showing the
# build's progress on standard error when there is something to build, and
# nothing when all is up to date.
build_with_progress() {
    local dir="$1"
    shift
    # The glob re-check runs every time; it is no sign of work.
    cmake --build "$dir" --target "$@" 2>&1 | awk -v what="$*" -v dir="$dir" '
        /Re-checking globbed directories|ninja: no work to do/ { next }
        !said { print "building " what " in " dir " (a few minutes the first time)"; said = 1 }
        { print; fflush() }' >&2
    return "${PIPESTATUS[0]}"
}

# configure BUILD_DIR [CMAKE ARGS...]: configures a new build folder, and
# configures afresh one whose cache disagrees with what the arguments ask
# for (a changed -D value, another generator or toolchain, a preset's
# variables): CMake reads a toolchain only on a folder's first configure and
# refuses another generator, so a plain re-run would keep the old build. A
# folder that agrees is left alone, which costs one look at its cache.
configure() {
    local dir="$1"
    shift
    if [ -f "$dir/build.ninja" ] && cache_agrees "$dir" "$@"; then
        return 0
    fi
    local fresh=()
    [ -f "$dir/CMakeCache.txt" ] && fresh=(--fresh)
    quietly cmake "${fresh[@]}" -S "$golden_root" -B "$dir" -G Ninja "$@"
}

# wanted_cache CMAKE ARGS...: the cache entries the arguments of configure
# ask for, one NAME=VALUE a line (a preset's through CMake itself). The
# generator is always Ninja.
wanted_cache() {
    echo "CMAKE_GENERATOR=Ninja"
    local arg entry name listed line
    while [ $# -gt 0 ]; do
        arg="$1"
        shift
        case "$arg" in
            -D | --toolchain | --preset)
                [ $# -gt 0 ] || return 1
                arg="$arg=$1"
                shift ;;
        esac
        case "$arg" in
            -D=*) entry="${arg#-D=}" ;;
            -D*) entry="${arg#-D}" ;;
            --toolchain=*) entry="CMAKE_TOOLCHAIN_FILE=${arg#--toolchain=}" ;;
            --preset=*)
                # CMake lists a preset's variables as  NAME[:TYPE]="VALUE".
                listed="$(cmake -S "$golden_root" --preset "${arg#--preset=}" -N 2>/dev/null)" ||
                    return 1
                while IFS= read -r line; do
                    [[ "$line" =~ ^\ \ ([A-Za-z0-9_]+)(:[A-Z]+)?=\"(.*)\"$ ]] &&
                        echo "${BASH_REMATCH[1]}=${BASH_REMATCH[3]}"
                done <<<"$listed"
                continue ;;
            *) continue ;;
        esac
        name="${entry%%=*}"
        echo "${name%%:*}=${entry#*=}"
    done
}

# cache_agrees BUILD_DIR CMAKE ARGS...: whether the folder's cache holds what
# the arguments ask for. A compiler named without a folder is held against
# the path the cache keeps for it.
cache_agrees() {
    local dir="$1" cache="$1/CMakeCache.txt" wanted line name value have
    shift
    [ -f "$cache" ] || return 1
    wanted="$(wanted_cache "$@")" || return 1
    while IFS= read -r line; do
        name="${line%%=*}"
        value="${line#*=}"
        have="$(grep -m1 -E "^$name(:[A-Z]+)?=" "$cache")" || return 1
        have="${have#*=}"
        [ "$have" = "$value" ] && continue
        if [[ "$name" == CMAKE_*_COMPILER && "$value" != */* ]] &&
           [ "$have" = "$(command -v "$value")" ]; then
            continue
        fi
        return 1
    done <<<"$wanted"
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

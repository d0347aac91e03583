# The native build: unit tests and whole-program tests (./test quick sets
# main_ctest_args to leave out the soak label).
ensure_packages python3:python3 libxml2-utils:xmllint ncurses-bin:infocmp ncurses-term:/usr/share/terminfo/m/mintty >&2 || true
if configure build --preset build && quietly cmake --build --preset build; then
    run_ctest main build "${main_ctest_args[@]}"
else
    stage_failed main
fi

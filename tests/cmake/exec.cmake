# Case execution: scenarios whose effects are process-wide run in a probe
# program of their own, checked by a script.
add_executable(exec_probe "${CMAKE_SOURCE_DIR}/tests/exec/exec_probe.cpp")
target_link_libraries(exec_probe PRIVATE runner)

foreach(check IN ITEMS backtrace_note_once backtrace_short backtrace_full uncatchable_failure
              fatal_error would_block_runs_on_main concurrent_reports_stay_whole)
  golden_add_python_test(NAME exec.${check} SCRIPT exec/exec_probe_test.py
                         ARGS ${check} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:exec_probe>)
endforeach()

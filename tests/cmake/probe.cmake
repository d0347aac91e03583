# The probe: a program on the runner with synthetic cases of its own
# (tests/probe/probe_main.cpp), which the runner's whole-program tests drive
# in place of the golden suite (tests/cmake/whole.cmake, and below). Those
# tests run on POSIX systems only, so the probe is built there alone.
if(NOT WIN32)
  add_executable(runner_probe "${CMAKE_SOURCE_DIR}/tests/probe/probe_main.cpp")
  target_link_libraries(runner_probe PRIVATE runner)

  # The runner against hostile surroundings: standard output closed, full
  # or left by its reader, a log file that cannot be made or fills up,
  # extreme stacks, refused worker threads.
  foreach(group IN ITEMS stdout log_file stack threads)
    golden_add_python_test(NAME runner_faults.${group} SCRIPT probe/runner_faults_test.py ARGS ${group}
        "$<TARGET_FILE:runner_probe>")
    # A group whose every test skips itself answers 77.
    set_tests_properties(runner_faults.${group} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
  endforeach()
endif()

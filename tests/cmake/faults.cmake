# Fault tests: the whole program against hostile surroundings, through a copy
# of it whose project root is a folder under the build tree that only these
# tests lay out. The thousand repeated runs go against the stand-in and the
# project's own golden files, and carry the label "soak" so that a quick
# local run can leave them out (ctest -LE soak).
if(NOT WIN32)
  set(GOLDEN_FAULTS_ROOT "${CMAKE_BINARY_DIR}/faults")
  golden_program(golden_murl_faults "${GOLDEN_FAULTS_ROOT}")
  # The runner's own faults run against the probe (tests/cmake/probe.cmake).
  foreach(group IN ITEMS tools golden_files)
    golden_add_python_test(NAME faults.${group} SCRIPT faults/faults_test.py ARGS ${group}
        "$<TARGET_FILE:golden_murl_faults>" "${GOLDEN_FAULTS_ROOT}"
        "$<TARGET_FILE:murl>" "${CMAKE_SOURCE_DIR}/tests/golden/murl")
    # The groups share the fixture root; a group whose every test skips
    # itself answers 77 (tests/support/golden_program.py).
    set_tests_properties(faults.${group} PROPERTIES RESOURCE_LOCK golden_faults_root TIMEOUT 600
      SKIP_RETURN_CODE 77)
  endforeach()

  # Homes: none left by fail-fast runs, and those of failing cases kept on
  # request.
  golden_add_python_test(NAME faults.homes SCRIPT faults/homes_test.py ARGS
      "$<TARGET_FILE:golden_murl_faults>" "${GOLDEN_FAULTS_ROOT}"
      "$<TARGET_FILE:murl>" "${CMAKE_SOURCE_DIR}/tests/golden/murl")
  set_tests_properties(faults.homes PROPERTIES RESOURCE_LOCK golden_faults_root TIMEOUT 600)
  # Misbehaving tools, the time limit and interrupted runs: every run ends,
  # and leaves no tool process and no home.
  foreach(group IN ITEMS tools time_limit interrupts early_end leftovers)
    golden_add_python_test(NAME reliability.${group} SCRIPT faults/reliability_test.py ARGS ${group}
        "$<TARGET_FILE:golden_murl_faults>" "${GOLDEN_FAULTS_ROOT}"
        "$<TARGET_FILE:murl>" "${CMAKE_SOURCE_DIR}/tests/golden/murl")
    set_tests_properties(reliability.${group} PROPERTIES RESOURCE_LOCK golden_faults_root
      TIMEOUT 600 SKIP_RETURN_CODE 77)
  endforeach()

  # What failure reports copy of a tool's output: bounded however much it
  # wrote, and shown to a terminal without the control bytes it wrote.
  foreach(group IN ITEMS bounded terminal)
    golden_add_python_test(NAME reports.${group} SCRIPT faults/reports_test.py ARGS ${group}
        "$<TARGET_FILE:golden_murl_faults>" "${GOLDEN_FAULTS_ROOT}"
        "$<TARGET_FILE:murl>" "${CMAKE_SOURCE_DIR}/tests/golden/murl")
    set_tests_properties(reports.${group} PROPERTIES RESOURCE_LOCK golden_faults_root
      TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()

  golden_add_python_test(NAME faults.repeated_runs SCRIPT faults/faults_test.py ARGS repeated_runs
      "$<TARGET_FILE:golden_murl>" 1000 LABELS soak)
  set_tests_properties(faults.repeated_runs PROPERTIES TIMEOUT 1800
    SKIP_RETURN_CODE 77)
endif()

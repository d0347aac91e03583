# Fault tests: the whole program against hostile surroundings, through a copy
# of it whose project root is a folder under the build tree that only these
# tests lay out. The thousand repeated runs go against the stand-in and the
# project's own golden files, and carry the label "soak" so that a quick
# local run can leave them out (ctest -LE soak).
if(NOT WIN32)
  set(GOLDEN_FAULTS_ROOT "${CMAKE_BINARY_DIR}/faults")
  golden_program(golden_murl_faults "${GOLDEN_FAULTS_ROOT}")

  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  # The runner's own faults run against the probe (tests/cmake/probe.cmake).
  foreach(group IN ITEMS tools golden_files)
    add_test(NAME faults.${group}
      COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/faults/faults_test.py" ${group}
        "$<TARGET_FILE:golden_murl_faults>" "${GOLDEN_FAULTS_ROOT}"
        "$<TARGET_FILE:murl>" "${CMAKE_SOURCE_DIR}/tests/golden/murl")
    # The groups share the fixture root; a group whose every test skips
    # itself answers 77 (tests/support/golden_program.py).
    set_tests_properties(faults.${group} PROPERTIES RESOURCE_LOCK golden_faults_root TIMEOUT 600
      SKIP_RETURN_CODE 77)
  endforeach()

  # Homes: none left by fail-fast runs, and those of failing cases kept on
  # request.
  add_test(NAME faults.homes
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/faults/homes_test.py"
      "$<TARGET_FILE:golden_murl_faults>" "${GOLDEN_FAULTS_ROOT}"
      "$<TARGET_FILE:murl>" "${CMAKE_SOURCE_DIR}/tests/golden/murl")
  set_tests_properties(faults.homes PROPERTIES RESOURCE_LOCK golden_faults_root TIMEOUT 600)
  # Misbehaving tools, the time limit and interrupted runs: every run ends,
  # and leaves no tool process and no home.
  foreach(group IN ITEMS tools time_limit interrupts early_end)
    add_test(NAME reliability.${group}
      COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/faults/reliability_test.py" ${group}
        "$<TARGET_FILE:golden_murl_faults>" "${GOLDEN_FAULTS_ROOT}"
        "$<TARGET_FILE:murl>" "${CMAKE_SOURCE_DIR}/tests/golden/murl")
    set_tests_properties(reliability.${group} PROPERTIES RESOURCE_LOCK golden_faults_root
      TIMEOUT 600 SKIP_RETURN_CODE 77)
  endforeach()

  add_test(NAME faults.repeated_runs
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/faults/faults_test.py" repeated_runs
      "$<TARGET_FILE:golden_murl>" 1000)
  set_tests_properties(faults.repeated_runs PROPERTIES LABELS soak TIMEOUT 1800
    SKIP_RETURN_CODE 77)
endif()

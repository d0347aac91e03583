# Whole-program checks of the runner's reports: every report format, the
# run options and terminal colour, byte for byte, against the probe and its
# synthetic cases (tests/cmake/probe.cmake), not the golden suite.
if(NOT WIN32)
  foreach(group IN ITEMS formats sequential logfile no_capture fail_fast time_limits
                         listing colour junit_schema normalising)
    golden_add_python_test(NAME whole.${group} SCRIPT whole/whole_test.py ARGS ${group}
        "$<TARGET_FILE:runner_probe>" "${GOLDEN_JUNIT_SCHEMA}")
    # A group whose every test skips itself answers 77.
    set_tests_properties(whole.${group} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
endif()

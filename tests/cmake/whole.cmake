# Whole-program checks of the finished program: every report format, the
# run options and terminal colour, byte for byte, against fake tools in a
# fixture root of its own (so these run beside the suite's own checks).
set(WHOLE_FIXTURE_ROOT "${CMAKE_BINARY_DIR}/whole fixture/root")
golden_program(golden_murl_whole "${WHOLE_FIXTURE_ROOT}")

if(NOT WIN32)
  foreach(group IN ITEMS formats sequential logfile no_capture fail_fast time_limits
                         listing colour junit_schema normalising)
    golden_add_python_test(NAME whole.${group} SCRIPT whole/whole_test.py ARGS ${group}
        "$<TARGET_FILE:golden_murl_whole>" "${WHOLE_FIXTURE_ROOT}"
        "$<TARGET_FILE:murl>" "${CMAKE_SOURCE_DIR}/tests/golden/murl"
        "${GOLDEN_JUNIT_SCHEMA}")
    # The groups share the fixture root; the script's own word for a
    # missing tool is a skip.
    set_tests_properties(whole.${group} PROPERTIES
      RESOURCE_LOCK whole_fixture_root TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
endif()

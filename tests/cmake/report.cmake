# The JSON and JUnit reports as the programs that read them see them: a
# sample writer fed hostile texts, checked by Python's json module and
# ElementTree, and by xmllint against the JUnit schema kept beside the clone.
# The schema check is a test of its own: on a clone without the schema it
# is skipped, saying why, and every other check still runs.
add_executable(report_samples "${CMAKE_SOURCE_DIR}/tests/report/report_samples.cpp")
target_link_libraries(report_samples PRIVATE runner)

foreach(group IN ITEMS consumers junit_schema)
  # The first keeps the name it had before the schema check moved out.
  set(name report_consumers.${group})
  if(group STREQUAL "consumers")
    set(name report_consumers)
  endif()
  golden_add_python_test(NAME ${name} SCRIPT report/check_consumers.py
                         ARGS ${group} "${GOLDEN_JUNIT_SCHEMA}"
                              ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:report_samples>)
  # A group whose every test skips answers 77 (tests/support/golden_program.py).
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()

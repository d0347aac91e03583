# The golden suite's own tests: unit tests of its support code, and
# whole-program runs of a second copy of the program whose project root is a
# fixture folder, where the tests put fake tools and golden files.

# Both roots hold a space and a single quote, so that every path the suite
# writes into shell scripts, settings and the environment is tried with them.
set(GOLDEN_UNIT_ROOT "${CMAKE_BINARY_DIR}/golden unit/it's root")
set(GOLDEN_FIXTURE_ROOT "${CMAKE_BINARY_DIR}/golden fixture/it's root")

file(GLOB SUITE_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/suite/*_test.cpp")
list(FILTER SUITE_TESTS EXCLUDE REGEX "${GOLDEN_OTHER_PLATFORM}")
add_executable(suite_tests ${SUITE_TESTS}
  "${CMAKE_SOURCE_DIR}/suite/project_root.cpp")
golden_runtime_path(unit_root_seen "${GOLDEN_UNIT_ROOT}")
string(REPLACE "\\" "\\\\" unit_root_literal "${unit_root_seen}")
target_compile_definitions(suite_tests PRIVATE "GOLDEN_PROJECT_ROOT=\"${unit_root_literal}\"")
target_link_libraries(suite_tests PRIVATE suite GTest::gtest_main)
gtest_discover_tests(suite_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120)

golden_runtime_path(fixture_root_seen "${GOLDEN_FIXTURE_ROOT}")
golden_program(golden_murl_fixture "${fixture_root_seen}")

if(WIN32)
  # The stand-in's own behaviour, started through the emulator where there
  # is one. The other groups are left out on Windows: their fake tools are
  # bash scripts, which a Windows program cannot start as murl.exe, and under
  # Wine a bash's streams do not reach the program's pipes. The program
  # against the stand-in runs as golden_wine.* (tests/cmake/windows.cmake).
  golden_add_python_test(NAME golden_suite.stand_in_tool SCRIPT golden_suite_test.py
    ARGS stand_in_tool ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:murl>")
  set_tests_properties(golden_suite.stand_in_tool PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
else()
  # The program against the stand-in and the golden files of this project.
  golden_add_python_test(NAME golden_suite.real_tool SCRIPT golden_suite_test.py ARGS real
      "$<TARGET_FILE:golden_murl>")
  set_tests_properties(golden_suite.real_tool PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)

  foreach(group IN ITEMS stand_in broken_tools golden_files murl_binary environment streams
      explain replay)
    golden_add_python_test(NAME golden_suite.${group} SCRIPT golden_suite_test.py ARGS ${group}
        "$<TARGET_FILE:golden_murl_fixture>" "${GOLDEN_FIXTURE_ROOT}"
        "$<TARGET_FILE:murl>" "${CMAKE_SOURCE_DIR}/tests/golden/murl")
    # The groups share the fixture root; a group whose every test skips
    # itself answers 77 (tests/support/golden_program.py).
    set_tests_properties(golden_suite.${group} PROPERTIES
      RESOURCE_LOCK golden_fixture_root TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
endif()

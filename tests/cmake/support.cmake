# The support module of the whole-program tests, tested on its own: its
# expectations must reject what differs, or every test built on it passes
# whatever the program does.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND NOT WIN32)
  add_test(NAME support.golden_program
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/support/golden_program_test.py")
  set_tests_properties(support.golden_program PROPERTIES TIMEOUT 60)
endif()

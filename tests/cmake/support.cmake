# The support module of the whole-program tests, tested on its own: its
# expectations must reject what differs, or every test built on it passes
# whatever the program does.
if(NOT WIN32)
  golden_add_python_test(NAME support.golden_program SCRIPT support/golden_program_test.py)
  set_tests_properties(support.golden_program PROPERTIES TIMEOUT 60)
endif()

# Whole-program tests written in Python: one interpreter for all of them, and
# one way to add one. A build with tests needs Python 3; without it the
# configure stops here rather than leave groups of tests out unnoticed.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(FATAL_ERROR "The tests need a Python 3 interpreter, which was not found: install "
    "python3 (or point Python3_EXECUTABLE at one), or configure with -DGOLDEN_BUILD_TESTS=OFF")
endif()

# golden_add_python_test(NAME name SCRIPT script [ARGS arg...] [LABELS label...])
# adds a test that runs the script (a path under tests/) with the arguments.
# Its module path holds tests/support, where the shared helpers live, and it
# carries the label "python" besides its own, so that `ctest -LE python`
# runs the unit tests alone. The interpreter goes by path: as a target it
# would be started through a cross build's emulator too.
function(golden_add_python_test)
  cmake_parse_arguments(PARSE_ARGV 0 test "" "NAME;SCRIPT" "ARGS;LABELS")
  if(NOT test_NAME OR NOT test_SCRIPT OR test_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "golden_add_python_test(NAME name SCRIPT script [ARGS...] [LABELS...]), "
      "got: ${ARGV}")
  endif()
  set(labels python ${test_LABELS})
  add_test(NAME ${test_NAME}
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/${test_SCRIPT}" ${test_ARGS})
  set_tests_properties(${test_NAME} PROPERTIES
    ENVIRONMENT_MODIFICATION "PYTHONPATH=path_list_prepend:${CMAKE_SOURCE_DIR}/tests/support"
    LABELS "${labels}")
endfunction()

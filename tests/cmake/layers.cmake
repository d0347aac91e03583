# The layers of the runner only look down, and only the driver and the entry
# end the process: a check of the #include lines and of the calls.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME layers
           COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/layers/layers_test.py"
                   "${CMAKE_SOURCE_DIR}")
endif()

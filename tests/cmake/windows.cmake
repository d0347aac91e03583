# The Windows build: the child program that the process tests start, and the
# golden run of the program against the stand-in under Wine.
if(WIN32)
  # Built beside runner_tests, where the process tests look for it.
  add_executable(process_child "${CMAKE_SOURCE_DIR}/tests/windows/process_child.cpp")
  target_link_libraries(process_child PRIVATE runner)
  add_dependencies(runner_tests process_child)

  find_package(Python3 COMPONENTS Interpreter)
  if(CMAKE_CROSSCOMPILING AND Python3_Interpreter_FOUND)
    foreach(mode IN ITEMS run list)
      add_test(NAME golden_wine.${mode}
        COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/windows/golden_run_test.py" ${mode}
          ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:golden_murl>")
      set_tests_properties(golden_wine.${mode} PROPERTIES TIMEOUT 240)
    endforeach()
  endif()
endif()

# The Windows build: the child program that the process tests start, and,
# under Wine, the golden run of the program against the stand-in and the
# console colour on a real console.
if(WIN32)
  # Built beside runner_tests and suite_tests, where their process
  # tests look for it.
  add_executable(process_child "${CMAKE_SOURCE_DIR}/tests/windows/process_child.cpp")
  target_link_libraries(process_child PRIVATE runner)
  add_dependencies(runner_tests process_child)
  if(TARGET suite_tests)
    add_dependencies(suite_tests process_child)
  endif()

  find_package(Python3 COMPONENTS Interpreter)
  if(CMAKE_CROSSCOMPILING AND Python3_Interpreter_FOUND)
    foreach(mode IN ITEMS run list)
      add_test(NAME golden_wine.${mode}
        COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/windows/golden_run_test.py" ${mode}
          ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:golden_murl>")
      set_tests_properties(golden_wine.${mode} PROPERTIES TIMEOUT 240)
    endforeach()

    # On a pseudo terminal Wine gives the program a real console: the colour
    # of the console terminal reaches the screen.
    find_program(GOLDEN_SCRIPT_PROGRAM script)
    if(GOLDEN_SCRIPT_PROGRAM)
      add_test(NAME windows_console_colour
        COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/windows/console_test.py"
          ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:front_probe>")
      set_tests_properties(windows_console_colour PROPERTIES TIMEOUT 240)
    endif()
  endif()
endif()

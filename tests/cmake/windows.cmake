# The Windows build: the child program that the process tests start, and,
# under Wine, the golden run of the program against the stand-in (also with
# a long temporary folder, and many times over as a soak) and the console
# colour and text on a real console.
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
    foreach(mode IN ITEMS run list case-files)
      add_test(NAME golden_wine.${mode}
        COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/windows/golden_run_test.py" ${mode}
          ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:golden_murl>")
      set_tests_properties(golden_wine.${mode} PROPERTIES TIMEOUT 240)
    endforeach()
    add_test(NAME golden_wine.long_tmp
      COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/windows/golden_run_test.py" long-tmp
        ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:process_child>" "$<TARGET_FILE:golden_murl>")
    set_tests_properties(golden_wine.long_tmp PROPERTIES TIMEOUT 240)

    # Many runs with many threads under Wine's heap checks: a hang at thread
    # start or exit, or memory used after it was freed, shows in a few of
    # them. Forty runs take a minute or two.
    add_test(NAME golden_wine.soak
      COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/windows/wine_soak.py" 40 60
        ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:process_child>" "$<TARGET_FILE:golden_murl>")
    set_tests_properties(golden_wine.soak PROPERTIES TIMEOUT 1200 LABELS soak)

    # On a pseudo terminal Wine gives the program a real console: the colour
    # of the console terminal reaches the screen.
    find_program(GOLDEN_SCRIPT_PROGRAM script)
    if(GOLDEN_SCRIPT_PROGRAM)
      add_test(NAME windows_console_colour
        COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/windows/console_test.py"
          ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:front_probe>")
      set_tests_properties(windows_console_colour PROPERTIES TIMEOUT 240)
      add_test(NAME windows_console_text
        COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/windows/console_text_test.py"
          ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:golden_murl>")
      set_tests_properties(windows_console_text PROPERTIES TIMEOUT 240)
    endif()
  endif()
endif()

# The Windows build: the child program that the process tests start, and,
# under Wine, the golden run of the program against the stand-in (also with
# a long temporary folder, and many times over as a soak), the replay
# script's run in a UTF-8 locale, and the console colour and text on a real
# console.
if(WIN32)
  # Built beside runner_tests and suite_tests, where their process
  # tests look for it.
  add_executable(process_child "${CMAKE_SOURCE_DIR}/tests/windows/process_child.cpp")
  target_link_libraries(process_child PRIVATE runner)
  add_dependencies(runner_tests process_child)
  if(TARGET suite_tests)
    add_dependencies(suite_tests process_child)
  endif()

  if(CMAKE_CROSSCOMPILING)
    foreach(mode IN ITEMS run list case-files case-folders)
      golden_add_python_test(NAME golden_wine.${mode} SCRIPT windows/golden_run_test.py ARGS ${mode}
          ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:golden_murl>")
      set_tests_properties(golden_wine.${mode} PROPERTIES TIMEOUT 240)
    endforeach()
    golden_add_python_test(NAME golden_wine.long_tmp SCRIPT windows/golden_run_test.py ARGS long-tmp
        ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:process_child>" "$<TARGET_FILE:golden_murl>")
    set_tests_properties(golden_wine.long_tmp PROPERTIES TIMEOUT 240)

    # The replay script's run test with its non-ASCII words, which Wine's
    # cmd reads right only where the system's code page is UTF-8.
    golden_add_python_test(NAME replay_cmd_utf8 SCRIPT windows/replay_utf8_test.py
        ARGS ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:suite_tests>")
    set_tests_properties(replay_cmd_utf8 PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)

    # Many runs with many threads under Wine's heap checks: a hang at thread
    # start or exit, or memory used after it was freed, shows in a few of
    # them. Forty runs take a minute or two.
    golden_add_python_test(NAME golden_wine.soak SCRIPT windows/wine_soak.py ARGS 40 60
        ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:process_child>" "$<TARGET_FILE:golden_murl>"
        LABELS soak)
    set_tests_properties(golden_wine.soak PROPERTIES TIMEOUT 1200)

    # On a pseudo terminal Wine gives the program a real console: the colour
    # of the console terminal reaches the screen.
    find_program(GOLDEN_SCRIPT_PROGRAM script)
    if(GOLDEN_SCRIPT_PROGRAM)
      golden_add_python_test(NAME windows_console_colour SCRIPT windows/console_test.py
        ARGS ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:front_probe>")
      set_tests_properties(windows_console_colour PROPERTIES TIMEOUT 240)
      golden_add_python_test(NAME windows_console_text SCRIPT windows/console_text_test.py
        ARGS ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:golden_murl>")
      set_tests_properties(windows_console_text PROPERTIES TIMEOUT 240)
    endif()
  endif()
endif()

# Terminal colour: the compiled-description reader and the capability
# expansion held against the system's terminfo tools and database.
if(NOT WIN32)
  add_executable(terminfo_probe "${CMAKE_SOURCE_DIR}/tests/colour/terminfo_probe.cpp")
  target_link_libraries(terminfo_probe PRIVATE runner)

  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    foreach(check IN ITEMS name_tables system_descriptions)
      add_test(NAME colour_terminfo_${check}
               COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tests/colour/terminfo_oracle.py"
                       ${check} $<TARGET_FILE:terminfo_probe>)
      # The script's own word for a missing tool.
      set_tests_properties(colour_terminfo_${check} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
    endforeach()
    add_test(NAME colour_stdout_terminal
             COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tests/colour/stdout_terminal_test.py"
                     $<TARGET_FILE:terminfo_probe>)
  endif()
endif()

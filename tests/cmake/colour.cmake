# Terminal colour: the compiled-description reader and the capability
# expansion held against the system's terminfo tools and database.
if(NOT WIN32)
  add_executable(terminfo_probe "${CMAKE_SOURCE_DIR}/tests/colour/terminfo_probe.cpp")
  target_link_libraries(terminfo_probe PRIVATE runner)

  foreach(check IN ITEMS name_tables system_descriptions)
    golden_add_python_test(NAME colour_terminfo_${check} SCRIPT colour/terminfo_oracle.py
                           ARGS ${check} $<TARGET_FILE:terminfo_probe>)
    # The script's own word for a missing tool.
    set_tests_properties(colour_terminfo_${check} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
  endforeach()
  golden_add_python_test(NAME colour_stdout_terminal SCRIPT colour/stdout_terminal_test.py
                         ARGS $<TARGET_FILE:terminfo_probe>)
endif()
